// vantrel-db, run as a program: golden dumps of small files, check against
// indexes with exactly one kind of damage each, the script runner, read-only
// files, and hostile files that must end in a status, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "dos/dos.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "tests/support/cli.h"
#include "tests/support/ndx_image.h"
#ifndef _WIN32
#include "tests/support/fs.h"
#endif

using namespace vtest;
using namespace vantrel;

namespace {

// File names in args and scripts are bare, such as T.DBF, and are looked up in dir.path, so tests
// see the same names in messages wherever the temporary directory lies. input is the text a run
// subcommand without a script file reads.
RunResult db(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(VANTREL_DB_BIN, dir.path, args, input);
}

#ifndef _WIN32
// Runs vantrel-db in dir as the unprivileged user NOBODY, so that the
// permission bits of the files count.
RunResult db_as_nobody(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run_program_as_nobody(VANTREL_DB_BIN, dir.path, args, input);
}
#endif

// The lines of text that contain any of the words, in order.
std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& words) {
    std::vector<std::string> found;
    std::size_t start = 0;
    // The loop ends by start passing the end of text: for a last line without a newline, end
    // becomes text.size() and start one more than that. Empty text gives an empty list.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        for (const std::string& w : words)
            if (line.find(w) != std::string::npos) {
                // Leaving at the first word found lists a line once even when it contains several
                // of the words, so callers can compare counts exactly.
                found.push_back(line);
                break;
            }
        start = end + 1;
    }
    return found;
}

// ---- fixtures ---------------------------------------------------------------

// A table with one field ID C <width>, one record per entry, made by the
// engine; entries beginning with '*' are marked deleted. The header date is
// set to 1999-12-31 afterwards so that dumps are stable.
void make_table(const TempDir& dir, const std::string& name, const std::vector<std::string>& records,
                int width = 1) {
    // ASSERT_EQ returns from the function it stands in, which therefore has to be void. A failed
    // step here ends this helper and marks the test failed, but does not by itself stop the test
    // that called it.
    FieldDescriptor f = {};
    std::strcpy(f.name, "ID");
    f.type = 'C';
    f.length = static_cast<uint8_t>(width);
    std::string path = dir.at(name);
    ASSERT_EQ(dbf_create(path.c_str(), 1, &f), DBC_OK);
    DbfHandle* t = nullptr;
    ASSERT_EQ(dbf_open(path.c_str(), &t), DBC_OK);
    int32_t n = 0;
    // Each entry is copied because the mark is cut off and the rest padded below.
    for (std::string r : records) {
        bool del = !r.empty() && r[0] == '*';
        // The star has to go before the padding: for width 2, "*c\" becomes "c\" and fills the
        // field exactly. With the star still in front, resize would cut the backslash off.
        if (del) r.erase(0, 1);
        r.resize(static_cast<std::size_t>(width), ' ');
        // Record numbers start at 1 and follow the order of the entries, so the n-th entry is
        // record n. The index fixtures rely on this when they pair key "c" with record 3.
        ASSERT_EQ(dbf_add(t, ++n, reinterpret_cast<const uint8_t*>(r.data())), DBC_OK);
        if (del) {
            ASSERT_EQ(dbf_delete(t, n), DBC_OK);
        }
    }
    // The table must be closed before its bytes are read back and patched, so that nothing the
    // engine still has to write is missed or overwrites the date.
    ASSERT_EQ(dbf_close(t), DBC_OK);
    std::string bytes = read_file(path);
    // The year is stored as the years since 1900, so 99 is dumped as 1999.
    bytes[DBF_HDR_YEAR] = 99;
    bytes[DBF_HDR_MONTH] = 12;
    bytes[DBF_HDR_DAY] = 31;
    write_file(path, bytes);
}

using Item = IndexItem;  // key bytes, padded with zeros
using Page = IndexNode;  // in memory form: an interior page lists its rightmost item

// An index image of character keys of key_length bytes, written byte by
// byte: the header, then every page (pages not given stay zero).
std::string index_image(uint32_t root, uint32_t next, int keys_per_page, const std::vector<Page>& pages,
                        int key_length = 1) {
    // An item is two four-byte numbers, the lower page and the record, followed by the key, hence
    // key_length + 8. One-byte keys give items of 9 bytes, as the dump in IndexTree shows.
    NdxImage img;
    img.key_length = key_length;
    img.item_size = key_length + 8;
    // This is the limit the header states. The pages are taken as given, so a damage case can put
    // five items on a page under a limit of 4.
    img.keys_per_page = keys_per_page;
    img.root = root;
    img.next = next;
    for (const Page& p : pages) img.node(p);
    Bytes image = img.bytes();
    return std::string(image.begin(), image.end());
}

// The sound pair the damage cases start from: records a..f, two leaves
// under one root.
const std::vector<std::string> base_records = {"a", "b", "c", "d", "e", "f"};
// An item is lower page, record number, key. Lower page 0 is what leaf items carry, since they
// have no child.
const Page base_leaf1 = {1, {{0, 1, "a"}, {0, 2, "b"}, {0, 3, "c"}}};
const Page base_leaf2 = {2, {{0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}}};
// An interior item repeats the largest key and record of the child it names: page 1 ends in "c"
// record 3, page 2 in "f" record 6. A change to a leaf's last item needs the same change here, or
// the pair is no longer sound.
const Page base_root = {3, {{1, 3, "c"}, {2, 6, "f"}}};

// ---- dumps ------------------------------------------------------------------

TEST(DbDump, TableTextAndCsv) {
    TempDir dir;
    // The values are picked for what they do to output: a backslash, a control byte, and a quote
    // with a comma. The explicit length 2 keeps "d\x01" exactly as wide as the field.
    make_table(dir, "T.DBF", {"ab", "*c\\", std::string("d\x01", 2), "\","}, 2);
    RunResult r = db(dir, {"dump-table", "T.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The record length is 3, the deletion mark and two data bytes. The ID column is five wide,
    // the length of the longest escaped value, d\x01. The others are padded after escaping, so the
    // bars stay in line.
    EXPECT_EQ(r.out,
              "table          T.DBF\n"
              "version        0x03\n"
              "last update    1999-12-31\n"
              "records        4\n"
              "header length  66\n"
              "record length  3\n"
              "fields         1\n"
              "    #  name        type  length  decimals  offset\n"
              "    1  ID          C          2         0       1\n"
              "\n"
              "  record  del  |ID   |\n"
              "       1       |ab   |\n"
              "       2  *    |c\\\\  |\n"
              "       3       |d\\x01|\n"
              "       4       |\\\",  |\n");
    r = db(dir, {"dump-table", "--csv", "T.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    // CSV escapes differently from the text dump. Backslash and control byte go out raw, lines end
    // in CR LF, and the value made of a quote and a comma is enclosed in quotes with its own quote
    // doubled, giving ""","  in the file.
    EXPECT_EQ(r.out, std::string("record,deleted,ID\r\n1,0,ab\r\n2,1,c\\\r\n3,0,d\x01\r\n4,0,\"\"\",\"\r\n"));
}

TEST(DbDump, IndexTree) {
    TempDir dir;
    // Three pages are in use, so the next page is 4. The root is page 3, which makes the dump's
    // order, root first and then its children by item, differ from the page order in the file.
    write_file(dir.at("T.NDX"), index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root}));
    RunResult r = db(dir, {"dump-index", "T.NDX"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "index          T.NDX\n"
              "root page      3\n"
              "next page      4\n"
              "key length     1\n"
              "key type       0 (character)\n"
              "keys per page  4\n"
              "item size      9\n"
              "key expression \"ID\"\n"
              "\n"
              "page 3  interior  depth 0  items 2\n"
              "   item      lower     record  key\n"
              "      1          1          3  \"c\"\n"
              "      2          2          6  \"f\"  (rightmost)\n"
              "\n"
              "page 1  leaf  depth 1  items 3\n"
              "   item      lower     record  key\n"
              "      1          0          1  \"a\"\n"
              "      2          0          2  \"b\"\n"
              "      3          0          3  \"c\"\n"
              "\n"
              "page 2  leaf  depth 1  items 3\n"
              "   item      lower     record  key\n"
              "      1          0          4  \"d\"\n"
              "      2          0          5  \"e\"\n"
              "      3          0          6  \"f\"\n");
}

TEST(DbDump, NumericKeysAndEscapedExpression) {
    TempDir dir;
    std::string path = dir.at("N.NDX");
    // The expression ends in a control byte to make the dump escape it. Numeric keys are eight
    // bytes long, and the key length is passed as 0 for them here.
    ASSERT_EQ(ndx_create(path.c_str(), "A\x01", 0, 'N'), DBC_OK);
    NdxHandle* x = nullptr;
    ASSERT_EQ(ndx_open(path.c_str(), &x), DBC_OK);
    uint8_t key[8];
    double values[] = {0.5, -1.0};
    for (int i = 0; i < 2; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        // The double is laid out low byte first by shifting, so the key bytes are the same on a
        // host of either byte order.
        for (int b = 0; b < 8; ++b) key[b] = static_cast<uint8_t>(bits >> (8 * b));
        ASSERT_EQ(ndx_add(x, key, i + 1), DBC_OK);
    }
    ASSERT_EQ(ndx_close(x), DBC_OK);
    RunResult r = db(dir, {"dump-index", "N.NDX"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("key type       1 (numeric)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key expression \"A\\x01\"\n"), std::string::npos) << r.out;
    // Record 2 comes first because -1 is less than 0.5. Comparing the raw bytes from either end
    // would put 0.5 first, since -1.0 is 0xBFF0... and 0.5 is 0x3FE0..., so this proves the keys
    // are ordered as numbers.
    EXPECT_NE(r.out.find("      1          0          2  n:-1\n      2          0          1  n:0.5\n"),
              std::string::npos)
        << r.out;
}

// ---- check ------------------------------------------------------------------

TEST(DbCheck, PassesIndexBuiltByTheEngine) {
    TempDir dir;
    std::vector<std::string> ids;
    // mt19937 with a fixed seed gives the same sequence on every standard library, so the tree
    // built here is the same from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string id(9, ' ');
        // Three letters out of six allow 216 different keys, so 400 records must contain
        // duplicates. The index then has to keep equal keys in record order to pass the check.
        for (int c = 0; c < 3; ++c) id[static_cast<std::size_t>(c)] = static_cast<char>('A' + rng() % 6);
        ids.push_back(id);
    }
    // The field is as wide as the key, 9 bytes, and the ids are already blank padded, so the bytes
    // in the table equal the key bytes added below.
    make_table(dir, "M.DBF", ids, 9);
    std::string path = dir.at("M.NDX");
    ASSERT_EQ(ndx_create(path.c_str(), "ID", 9, 'C'), DBC_OK);
    NdxHandle* x = nullptr;
    ASSERT_EQ(ndx_open(path.c_str(), &x), DBC_OK);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ndx_add(x, reinterpret_cast<const uint8_t*>(ids[i].data()), static_cast<int32_t>(i + 1)),
                  DBC_OK);
    ASSERT_EQ(ndx_close(x), DBC_OK);
    RunResult r = db(dir, {"check", "M.DBF", "M.NDX"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The page count is left out of the expected text because it depends on how the engine splits
    // its pages.
    EXPECT_NE(r.out.find("M.DBF and M.NDX are sound: 400 keys in "), std::string::npos) << r.out;
}

struct DamageCase {
    // Besides labelling the trace, this decides the expected status: the entry called "sound" must
    // exit with 0, the others with 1. Renaming that entry breaks the test.
    const char* what;                  // the one damage
    std::vector<std::string> records;  // the table
    // One more than the highest page used: 4 for three pages, 6 for the case with five. A lower
    // page at or above it is reported as damage.
    uint32_t next;                     // header's next page
    std::vector<Page> pages;           // the index, root page 3
    // Sought as part of the output, not compared with the whole. One damage can bring further
    // lines, as when an unreached leaf leaves its records without keys.
    const char* expected;              // a line the check prints
};

TEST(DbCheck, FindsEachKindOfDamage) {
    // In the unequal depth case root 3 names leaf 1 and interior page 4, which names leaves 2 and
    // 5, so leaf 1 lies at depth 1 and leaf 2 at depth 2. Where a case changes a leaf's last item,
    // the root's separator must follow, or a second damage creeps in. The five-item case does so
    // by listing "a" record 1 and "f" record 6. The last two cases keep the index sound and change
    // the table instead.
    const DamageCase cases[] = {
        {"sound", base_records, 4, {base_leaf1, base_leaf2, base_root}, "are sound: 6 keys in 3 pages, depth 2"},
        {"page beyond next", base_records, 4, {base_leaf1, base_leaf2, {3, {{1, 3, "c"}, {7, 6, "f"}}}},
         "page 3 item 2: lower page 7 is not below the next page 4\n"},
        {"page reached twice", base_records, 4, {base_leaf1, base_leaf2, {3, {{1, 3, "c"}, {1, 6, "f"}}}},
         "page 3 item 2: page 1 is reached a second time\n"},
        {"unequal leaf depth", base_records, 6,
         {base_leaf1, {2, {{0, 4, "d"}, {0, 5, "e"}}}, {3, {{1, 3, "c"}, {4, 6, "f"}}},
          {4, {{2, 5, "e"}, {5, 6, "f"}}}, {5, {{0, 6, "f"}}}},
         "page 2: leaf at depth 2, but leaf page 1 is at depth 1\n"},
        {"count above keys per page", base_records, 4,
         {{1, {{0, 1, "a"}}}, {2, {{0, 2, "b"}, {0, 3, "c"}, {0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}}},
          {3, {{1, 1, "a"}, {2, 6, "f"}}}},
         "page 3 item 2: page 2 holds 5 items, more than keys per page 4\n"},
        {"keys out of order", base_records, 4, {{1, {{0, 2, "b"}, {0, 1, "a"}, {0, 3, "c"}}}, base_leaf2, base_root},
         "page 1 item 2: key \"a\" record 1 is out of order after page 1 item 1 key \"b\" record 2\n"},
        {"equal keys out of record order", {"a", "a", "c", "d", "e", "f"}, 4,
         {{1, {{0, 2, "a"}, {0, 1, "a"}, {0, 3, "c"}}}, base_leaf2, base_root},
         "page 1 item 2: key \"a\" record 1 is out of order after page 1 item 1 key \"a\" record 2\n"},
        {"separator not the subtree's largest", base_records, 4,
         {base_leaf1, base_leaf2, {3, {{1, 2, "b"}, {2, 6, "f"}}}},
         "page 3 item 1: key \"b\" record 2 differs from the largest item of its subtree, key \"c\" record 3\n"},
        {"record without a key", base_records, 4, {base_leaf1, {2, {{0, 4, "d"}, {0, 5, "e"}}}, base_root},
         "record 6: has no key\n"},
        {"record with two keys", base_records, 4,
         {base_leaf1, {2, {{0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}, {0, 6, "f"}}}, base_root},
         "page 2 item 4: record 6 has a second key\n"},
        {"key unlike its record", {"a", "b", "c", "d", "e", "g"}, 4, {base_leaf1, base_leaf2, base_root},
         "page 2 item 3: key \"f\" differs from record 6's first 1 bytes \"g\"\n"},
        {"record beyond the table", {"a", "b", "c", "d", "e"}, 4, {base_leaf1, base_leaf2, base_root},
         "page 2 item 3: record number 6 is beyond the table's 5 records\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps a file of the previous one from being checked by
        // mistake.
        TempDir dir;
        make_table(dir, "T.DBF", c.records);
        write_file(dir.at("T.NDX"), index_image(3, c.next, 4, c.pages));
        RunResult r = db(dir, {"check", "T.DBF", "T.NDX"});
        EXPECT_EQ(r.status, std::string(c.what) == "sound" ? 0 : 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

// A header that counts fewer records than the file holds, whose header
// length cuts into the field descriptors or puts the deletion marks on
// other bytes, is damage to check and to dump-table alike, in one wording; the end-of-file byte of a table with record length 1
// is not a record.
TEST(DbCheck, ReportsAHeaderThatDisagreesWithItsFile) {
    TempDir dir;
    make_table(dir, "BASE.DBF", base_records);  // 66 + 6 * 2 + 1 = 79 bytes
    const std::string base = read_file(dir.at("BASE.DBF"));
    // Replaces one byte of a copy. The counts and lengths in the header are stored low byte first
    // and stay below 256 here, so setting the byte at the field's offset sets the whole value.
    auto with = [&](int at, uint8_t value) {
        std::string b = base;
        b[static_cast<std::size_t>(at)] = static_cast<char>(value);
        return b;
    };
    std::string lone = with(DBF_HDR_HEADER_LENGTH, 65);  // the terminator alone, records from 65
    // The header takes 66 bytes: 32, one descriptor of 32, the terminator at offset 64 and one
    // more byte at 65. Erasing that byte moves record 1 to offset 65, which agrees with the header
    // length just set.
    lone.erase(65, 1);
    std::string marks(66, '\0');  // no field: record length 1, three marks and 0x1A
    marks[DBF_HDR_VERSION] = 0x03;
    marks[DBF_HDR_COUNT] = 3;
    marks[DBF_HDR_HEADER_LENGTH] = 66;
    marks[DBF_HDR_RECORD_LENGTH] = 1;
    // With no descriptors the terminator directly follows the fixed part of the header, at offset
    // 32. The zero bytes after it up to 66 are padding that the header length covers.
    marks[DBF_HDR_SIZE] = 0x0D;
    // The marks are blank, star, blank, and then the end-of-file byte. With record length 1 that
    // byte is as long as a record, so the file size alone would suggest four records.
    marks += std::string(" * \x1a");
    std::string marks_short = marks;
    // Count 2 leaves a blank and 0x1A after the counted records. The blank is a third record and
    // 0x1A is not, so 3 whole records are expected.
    marks_short[DBF_HDR_COUNT] = 2;
    // Without the 0x1A the file ends in the third mark, and the answer must still be 3. A rule
    // that simply took one byte off the size would say 2.
    std::string marks_no_eof = marks_short.substr(0, marks_short.size() - 1);
    // Header length 67 is the case that sizes cannot reveal: 67 + 6 * 2 = 79 is exactly the file's
    // size, so six whole records still fit. The first mark would then be read at offset 67, which
    // holds the data byte "a" of record 1, and this is what gives the damage away.
    struct Case {
        const char* what;
        std::string table;                   // T.DBF; T.NDX is the sound index of base_records
        std::vector<std::string> check;      // check's lines about the header, in order
        std::vector<std::string> dump;       // dump-table's lines on standard error
    } cases[] = {
        {"sound", base, {}, {}},
        {"count 0 with six records", with(DBF_HDR_COUNT, 0),
         {"table: T.DBF: the header counts 0 records but the file holds 6 whole records"},
         {"vantrel-db: T.DBF: the header counts 0 records but the file holds 6 whole records"}},
        {"count 4 of six", with(DBF_HDR_COUNT, 4),
         {"table: T.DBF: the header counts 4 records but the file holds 6 whole records"},
         {"vantrel-db: T.DBF: the header counts 4 records but the file holds 6 whole records"}},
        {"header length 40: record 1 inside the descriptors", with(DBF_HDR_HEADER_LENGTH, 40),
         {"table: T.DBF: the header length 40 cuts into the field descriptors, which need 65 bytes"},
         {"vantrel-db: T.DBF: the header length 40 cuts into the field descriptors, which need 65 bytes",
          // The first record read there has a letter for its deletion mark.
          "vantrel-db: T.DBF: record 1 cannot be read (status 1, _dbcerr 404)"}},
        {"header length 65: the terminator alone", lone, {}, {}},
        {"count 8 of six: shorter than its count", with(DBF_HDR_COUNT, 8),
         {"table: T.DBF: the header counts 8 records but the file holds only 6 whole records"},
         {"vantrel-db: T.DBF: the header counts 8 records but the file holds only 6 whole records"}},
        {"header length 67: the marks on data bytes", with(DBF_HDR_HEADER_LENGTH, 67),
         {"table: T.DBF: the first or last record has no deletion mark where the header length 67 puts it"},
         {"vantrel-db: T.DBF: the first or last record has no deletion mark where the header length 67 puts it",
          "vantrel-db: T.DBF: record 1 cannot be read (status 1, _dbcerr 404)"}},
        {"record length 1, ended by the EOF byte", marks, {}, {}},
        {"record length 1, count 2 of three", marks_short,
         {"table: T.DBF: the header counts 2 records but the file holds 3 whole records"},
         {"vantrel-db: T.DBF: the header counts 2 records but the file holds 3 whole records"}},
        {"record length 1, count 2 of three, no EOF byte", marks_no_eof,
         {"table: T.DBF: the header counts 2 records but the file holds 3 whole records"},
         {"vantrel-db: T.DBF: the header counts 2 records but the file holds 3 whole records"}},
    };
    write_file(dir.at("T.NDX"), index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root}));
    // One phrase from each of the three header messages. They filter out check's other lines, such
    // as those about keys, which a damaged header may also bring. A new header message needs its
    // phrase here, or the comparison will not see it.
    const std::vector<std::string> header_words = {"whole records", "cuts into", "deletion mark"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.at("T.DBF"), c.table);
        RunResult r = db(dir, {"check", "T.DBF", "T.NDX"});
        EXPECT_EQ(lines_with(r.out, header_words), c.check) << r.out;
        // The tables made of bare marks are left out of this test although their header is sound:
        // they have no ID field and three records, so they cannot match an index of six keys.
        if (c.table == base || c.table == lone) {
            EXPECT_EQ(r.status, 0) << r.out;
        }
        if (!c.check.empty()) {
            EXPECT_EQ(r.status, 1) << r.out;
        }
        r = db(dir, {"dump-table", "T.DBF"});
        std::string err;
        for (const std::string& line : c.dump) err += line + "\n";
        // Standard error is compared whole, so an additional complaint from dump-table fails the
        // case as well as a missing one.
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, c.dump.empty() ? 0 : 1);
        EXPECT_EQ(r.out.rfind("table          T.DBF\n", 0), 0u) << r.out;  // the dump itself goes on
    }
}

TEST(DbCheck, UnreadableFilesAnswerTwoAndNameTheFile) {
    TempDir dir;
    make_table(dir, "T.DBF", base_records);
    // An index begins with a header page of 512 bytes, so 100 bytes must be refused for their
    // length before a field is looked at.
    write_file(dir.at("SHORT.NDX"), std::string(100, '\0'));
    std::string bad_type = index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root});
    // Key type 0 is character and 1 numeric. The rest of the image is sound, so this byte is the
    // sole reason to refuse it.
    bad_type[NDX_HDR_KEY_TYPE] = 2;
    write_file(dir.at("TYPE.NDX"), bad_type);
    // Seventy bytes are enough for the smallest header, so the refusal comes from the version byte
    // "x" and not from the length.
    write_file(dir.at("NOT.DBF"), std::string(70, 'x'));
    // The last entry is the text expected on standard error, those before it are the arguments.
    // T.NDX is not written in this test, so the first two runs need check to name the table even
    // though the index is missing too.
    const std::vector<std::vector<std::string>> runs = {
        {"check", "MISSING.DBF", "T.NDX", "MISSING.DBF: cannot be opened"},
        {"check", "NOT.DBF", "T.NDX", "NOT.DBF: not a table"},
        {"check", "T.DBF", "SHORT.NDX", "SHORT.NDX: shorter than one header page"},
        {"check", "T.DBF", "TYPE.NDX", "TYPE.NDX: not an index: the key type"},
        {"dump-index", "TYPE.NDX", "", "TYPE.NDX: not an index"},
        {"dump-table", "NOT.DBF", "", "NOT.DBF: not a table"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run[1]);
        std::vector<std::string> args(run.begin(), run.end() - 1);
        // An empty entry fills the place of the second file for subcommands that take one, and
        // must not reach the program as an argument.
        if (args.back().empty()) args.pop_back();
        RunResult r = db(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(run.back()), std::string::npos) << r.err;
    }
}

// A table that cannot be opened is named with the engine's text of the
// code, word for word, by dump-table and check alike; a file missing for
// the read-only open adds the system's reason.
TEST(DbCheck, TablesThatDoNotOpenAreNamedByTheEnginesText) {
    TempDir dir;
    make_table(dir, "BASE.DBF", base_records);
    const std::string base = read_file(dir.at("BASE.DBF"));
    std::string version = base;
    version[DBF_HDR_VERSION] = static_cast<char>(0x8B);
    std::string length = base;
    // The field is one byte wide, so the correct record length is 2 with the deletion mark. 3
    // disagrees with the descriptors.
    short_put(3, reinterpret_cast<uint8_t*>(&length[DBF_HDR_RECORD_LENGTH]));
    // 64 fields of 255 bytes and one of 64: a record of 16385 bytes.
    std::string wide(DBF_HDR_SIZE + 65 * DBF_DESC_SIZE + 2, '\0');
    uint8_t* w = reinterpret_cast<uint8_t*>(&wide[0]);
    w[DBF_HDR_VERSION] = DBF_VERSION_PLAIN;
    // The size is 32 + 65 * 32 + 2 = 2114 bytes. The header covers the whole file, and the record
    // count stays 0.
    short_put(static_cast<uint16_t>(wide.size()), w + DBF_HDR_HEADER_LENGTH);
    // 1 + 64 * 255 + 64 = 16385, with 1 for the deletion mark. The sum has to agree with the
    // descriptors below, otherwise the table would be refused for the disagreement before its
    // length matters.
    short_put(16385, w + DBF_HDR_RECORD_LENGTH);
    for (int k = 1; k <= 65; ++k) {
        // Descriptor k begins at 32 * k because the fixed header is as long as one descriptor.
        // That is why k counts from 1.
        uint8_t* d = w + DBF_DESC_SIZE * k;
        d[DBF_DESC_NAME] = 'F';
        d[DBF_DESC_TYPE] = 'C';
        d[DBF_DESC_LENGTH] = k < 65 ? 255 : 64;
    }
    // The byte after the last descriptor, at offset 32 * 66 = 2112.
    w[DBF_DESC_SIZE * 66] = DBF_TERMINATOR;
    // Two statuses meet in a line: the one in brackets is the engine's, 1 or 2 depending on the
    // error, while the program itself exits with 2 in all these cases.
    struct Case {
        const char* what;
        std::string table;  // T.DBF, or no file when empty
        int16_t code;       // the engine's code
        std::string line;   // the whole message
    } cases[] = {
        {"missing", "", DBF_ERR_OPEN,
         "vantrel-db: T.DBF: cannot be opened for reading (No such file or directory) (status 1, _dbcerr 202)\n"},
        {"ten bytes", base.substr(0, 10), DBF_ERR_HEADER_SHORT,
         "vantrel-db: T.DBF: not a table: shorter than the smallest table header (status 1, _dbcerr 203)\n"},
        {"version 0x8B", version, DBF_ERR_VERSION,
         "vantrel-db: T.DBF: not a table: the version byte is neither 0x03 nor 0x83 (status 2, _dbcerr 204)\n"},
        {"record length 3", length, DBF_ERR_RECORD_LENGTH,
         "vantrel-db: T.DBF: not a table: the record length disagrees with the field lengths (status 2, _dbcerr "
         "205)\n"},
        {"record of 16385 bytes", wide, DBF_ERR_RECORD_LONG,
         "vantrel-db: T.DBF: records longer than the engine's largest block (status 2, _dbcerr 206)\n"},
    };
    write_file(dir.at("T.NDX"), index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case has to go first, since the "missing" case writes none and
        // must find none.
        std::remove(dir.at("T.DBF").c_str());
        if (!c.table.empty()) write_file(dir.at("T.DBF"), c.table);
        // Ties the literal message to the engine's own text for the code. If that text is
        // reworded, this fails and points at the literals above.
        EXPECT_NE(c.line.find(dbf_code_text(c.code)), std::string::npos);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"dump-table", "T.DBF"}, std::vector<std::string>{"check", "T.DBF", "T.NDX"}}) {
            RunResult r = db(dir, args);
            EXPECT_EQ(r.status, 2) << args[0];
            EXPECT_EQ(r.err, c.line) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
        }
    }
}

// ---- files the user may not write ---------------------------------------------

#ifndef _WIN32
// check and the dumps open their files for reading only, so the unprivileged
// user gets from files it may not write exactly what root gets; run opens
// for reading and writing and is refused them.
TEST(DbReadOnly, ChecksAndDumpsFilesTheUserMayNotWrite) {
    // The runs are compared between root and the unprivileged user, so the test process has to be
    // root to start both.
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    make_table(dir, "T.DBF", base_records);
    write_file(dir.at("T.NDX"), index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root}));
    write_file(dir.at("LONG.DBF"), [&] {  // damage is reported as it is to root
        std::string t = read_file(dir.at("T.DBF"));
        // Nine records counted, six in the file: damage that leaves the table readable, with exit
        // status 1.
        t[DBF_HDR_COUNT] = 9;
        return t;
    }());
    for (const char* name : {"T.DBF", "T.NDX", "LONG.DBF"}) ASSERT_TRUE(give_to_nobody(dir.at(name), 0444));
    // 0555 on the directory still lets the user enter it and read, but not create files, so a
    // subcommand that wanted a scratch file there would show a difference.
    ASSERT_TRUE(give_to_nobody(dir.path, 0555));
    const std::vector<std::vector<std::string>> runs = {
        {"check", "T.DBF", "T.NDX"},    {"dump-table", "T.DBF"}, {"dump-table", "--csv", "T.DBF"},
        {"dump-index", "T.NDX"},        {"dump-table", "LONG.DBF"}, {"check", "LONG.DBF", "T.NDX"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        RunResult root = db(dir, args);
        RunResult nobody = db_as_nobody(dir, args);
        VTEST_REQUIRE_RAN_AS_NOBODY(nobody);
        EXPECT_EQ(nobody.status, root.status) << nobody.err;
        EXPECT_EQ(nobody.out, root.out);
        EXPECT_EQ(nobody.err, root.err);
        // LONG.DBF is the last argument for dump-table but the second for check, so both places
        // are looked at.
        EXPECT_EQ(root.status, args.back() == "LONG.DBF" || args[1] == "LONG.DBF" ? 1 : 0) << root.err;
    }
    // The files are indeed closed to the user's writes.
    RunResult r = db_as_nobody(dir, {"run"}, "dbf_open T.DBF\nndx_open T.NDX\n");
    // 202 is also the code for a missing file. Here it can only mean a refusal, because the same
    // user has just dumped both files.
    EXPECT_EQ(r.out, "dbf_open 1 202 -\nndx_open 1 1402 -\n");
    r = db_as_nobody(dir, {"dump-table", "NONE.DBF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("NONE.DBF: cannot be opened for reading (No such file or directory)"), std::string::npos)
        << r.err;
}
#endif

// ---- hostile files ------------------------------------------------------------

// Interior pages whose every item names the same child, 30 levels above
// one leaf: walked item by item that is 56^30 visits. The walk enters each
// page once and reports every further item that reaches it.
TEST(DbHostile, SharedSubtreesAreWalkedOnce) {
    constexpr uint32_t LEVELS = 30;      // interior pages 2..31 above leaf page 1
    constexpr int KEYS_PER_PAGE = 56;    // 4 + 56 * 9 = 508 bytes of a page
    std::vector<Page> pages = {{1, {{0, 1, "a"}}}};
    for (uint32_t p = 2; p <= LEVELS + 1; ++p)
        pages.push_back({p, std::vector<Item>(KEYS_PER_PAGE, Item{p - 1, 1, "a"})});
    TempDir dir;
    make_table(dir, "T.DBF", {"a"});
    std::string image = index_image(LEVELS + 1, LEVELS + 2, KEYS_PER_PAGE, pages);
    // The header page and 31 tree pages of 512 bytes make 32 * 512 = 16384, so a few kilobytes are
    // enough to describe the huge walk.
    ASSERT_EQ(image.size(), 16384u);
    write_file(dir.at("T.NDX"), image);
    // In each interior page the first item enters the child and the other 55 reach it again: 30 *
    // 55 = 1650 reports.
    const std::size_t repeats = LEVELS * (KEYS_PER_PAGE - 1);

    RunResult r = db(dir, {"check", "T.DBF", "T.NDX"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.out, {"is reached a second time"}).size(), repeats);
    EXPECT_NE(r.out.find("page 31 item 56: page 30 is reached a second time\n"), std::string::npos);
    // The total equals the number of repeats, so check must not count other problems, such as a
    // second key for record 1, on account of the shared pages.
    EXPECT_NE(r.out.find("T.DBF and T.NDX: " + std::to_string(repeats) + " problems found\n"), std::string::npos)
        << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);

    r = db(dir, {"dump-index", "T.NDX"});
    EXPECT_EQ(r.status, 1);
    // dump-index keeps the tree on standard output and sends its complaints to standard error,
    // unlike check, whose findings are on standard output.
    EXPECT_EQ(lines_with(r.err, {"is reached a second time"}).size(), repeats);
    std::vector<std::string> shown = lines_with(r.out, {"  interior  depth ", "  leaf  depth "});
    std::set<std::string> distinct(shown.begin(), shown.end());
    EXPECT_EQ(shown.size(), LEVELS + 1);
    // A heading contains its page number, so 31 headings without a duplicate mean that the 31
    // pages are shown once each.
    EXPECT_EQ(distinct.size(), shown.size());
    EXPECT_NE(r.out.find("\npage 1  leaf  depth 30  items 1\n"), std::string::npos);
}

TEST(DbHostile, DamagedFilesEndInAStatus) {
    TempDir dir;
    make_table(dir, "T.DBF", base_records);
    // A header that counts a billion records the file does not hold.
    std::string table = read_file(dir.at("T.DBF"));
    // The count takes four bytes, so it is stored with long_put. A reader that trusted it would go
    // on for a billion records after the sixth.
    long_put(1000000000u, reinterpret_cast<uint8_t*>(&table[DBF_HDR_COUNT]));
    write_file(dir.at("LONG.DBF"), table);
    RunResult r = db(dir, {"dump-table", "LONG.DBF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LONG.DBF: the header counts 1000000000 records but the file holds only 6"),
              std::string::npos)
        << r.err;
    // A root that is its own child.
    write_file(dir.at("LOOP.NDX"), index_image(3, 4, 4, {base_leaf1, base_leaf2, {3, {{1, 3, "c"}, {3, 6, "f"}}}}));
    r = db(dir, {"dump-index", "LOOP.NDX"});
    EXPECT_EQ(r.status, 1);
    // The root counts as reached from the start, so item 2 naming page 3 is already the second
    // time and the walk ends there.
    EXPECT_NE(r.err.find("LOOP.NDX: page 3 item 2: page 3 is reached a second time"), std::string::npos) << r.err;

    // Random bytes over a sound pair: whatever they hold, every subcommand
    // answers a status and reads nothing outside its buffers.
    std::string sound_index = index_image(3, 4, 4, {base_leaf1, base_leaf2, base_root});
    std::string sound_table = read_file(dir.at("T.DBF"));
    // The fixed seed makes a failing round repeatable. The round number in the message below tells
    // which one to look at.
    std::mt19937 rng(1);
    for (int round = 0; round < 60; ++round) {
        // Each round starts again from the sound pair, so damage does not pile up from round to
        // round.
        std::string t = sound_table, x = sound_index;
        for (int n = 0; n < 4; ++n) {
            t[rng() % t.size()] = static_cast<char>(rng());
            // The index is hit in two places separately. A draw over the whole 2048 bytes would
            // seldom fall into the first 48, where the header's fields are, while the next line
            // stays in the pages after the header.
            x[rng() % 48] = static_cast<char>(rng());
            x[512 + rng() % (x.size() - 512)] = static_cast<char>(rng());
        }
        // Cutting comes after the random bytes because the new length may be 0, and rng() %
        // t.size() would then divide by zero. The table is cut in every fifth round and the index
        // in every seventh, both together in rounds 0 and 35.
        if (round % 5 == 0) t.resize(rng() % t.size());
        if (round % 7 == 0) x.resize(rng() % x.size());
        write_file(dir.at("R.DBF"), t);
        write_file(dir.at("R.NDX"), x);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"check", "R.DBF", "R.NDX"}, {"dump-index", "R.NDX"}, {"dump-table", "R.DBF"}}) {
            r = db(dir, args);
            EXPECT_TRUE(r.status >= 0 && r.status <= 2)
                << args[0] << " round " << round << ": " << r.status << " " << r.err;
            // The status alone does not show a sanitizer's finding: by default AddressSanitizer
            // exits with 1, which is in the accepted range, and the undefined behaviour checks
            // print "runtime error" and go on.
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        }
    }
}

// ---- run ----------------------------------------------------------------------

TEST(DbRun, EveryCallWithItsFills) {
    TempDir dir;
    write_file(dir.at("NOT.DBF"), std::string(70, 'x'));
    // No pages are given because the key type must stop ndx_open before the tree matters.
    std::string bad_type = index_image(1, 2, 4, {});
    bad_type[NDX_HDR_KEY_TYPE] = 2;
    write_file(dir.at("BAD.NDX"), bad_type);
    uint8_t month, day, year;
    get_today(&month, &day, &year);
    // dbf_info prints the date as month, day and year, separated by blanks, with the numbers as
    // get_today returns them.
    std::string today = std::to_string(month) + " " + std::to_string(day) + " " + std::to_string(year);
    // The first three lines must produce no output. The script then leads each call through
    // success and failure in an order that matters, since slots and the last error code carry over
    // from line to line. Types may be in lower case, and D,D,3 becomes a date field of length 8
    // whatever length is given.
    const std::string script =
        "# comment\n"
        "\n"
        "   \n"
        "dbf_create T.DBF ID,C,3 AMT,n,5,2 D,D,3\n"
        "dbf_open T.DBF\n"
        "dbf_info T0\n"
        "dbf_add T0 1 \"ab\\x01\\\"\\\\\"\n"
        "dbf_add T0 2  \"xyz\"\n"
        "dbf_read T0 1\n"
        "dbf_read T0 3\n"
        "dbf_delete T0 2\n"
        "dbf_read T0 2\n"
        "dbf_recall T0 2\n"
        "dbf_write T0 1 \"q\"\n"
        "dbf_read T0 -1\n"
        "dbf_close T0\n"
        "dbf_read T0 1\n"
        "dbf_info T0\n"
        "dbf_open NOT.DBF\n"
        "dbf_create E.DBF\n"
        "dbf_create E.DBF ELEVENCHARS,C,1\n"
        "ndx_create T.NDX \"ID\" 3 c\n"
        "ndx_create L.NDX \"ID\" 3 L\n"
        "ndx_open BAD.NDX\n"
        "ndx_open T.NDX\n"
        "ndx_find X0 \"a\"\n"
        "ndx_key X0\n"
        "ndx_first X0\n"
        "ndx_key X0\n"
        "ndx_add X0 \"b\" 2\n"
        "ndx_add X0 \"a\\xff\" 1\n"
        "ndx_add X0 \"a\" 0\n"
        "ndx_first X0\n"
        "ndx_next X0\n"
        "ndx_next X0\n"
        "ndx_next X0\n"
        "ndx_find X0 \"a\\xfe\"\n"
        "ndx_key X0\n"
        "ndx_close X0\n"
        "ndx_next X1\n"
        "ndx_create N.NDX \"AMT\" 0 N\n"
        "ndx_open N.NDX\n"
        "ndx_add X0 n:-1.5 1\n"
        "ndx_add X0 n:2e3 2\n"
        "ndx_find X0 n:0\n"
        "ndx_key X0\n";
    RunResult r = db(dir, {"run"}, script);
    // Engine calls that fail are results to print, not errors of the script, so the run still ends
    // with 0 and an empty standard error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // After the call's name come its status and _dbcerr. A successful call leaves _dbcerr as it
    // was, hence "dbf_delete 0 401" after the failed read. The record length 16 is 3 + 5 + 8,
    // without the deletion mark. Failed reads show the fills: 255 for the mark, \xff for the
    // bytes, 4294967295 for a record number, and empty bytes when the slot is closed. Finding
    // "a\xfe" answers 8 and lands on the next larger key, "a\xff", record 1. Closing X0 frees it,
    // so N.NDX gets X0 again.
    EXPECT_EQ(r.out,
              "dbf_create 0 0\n"
              "dbf_open 0 0 T0\n"
              "dbf_info 0 0 16 " + today + " 3 ID,C,3,0 AMT,N,5,2 D,D,8,0\n"
              "dbf_add 0 0\n"
              "dbf_add 0 0\n"
              "dbf_read 0 0 0 \"ab\\x01\\\"\\\\           \"\n"
              "dbf_read 3 401 255 \"\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\"\n"
              "dbf_delete 0 401\n"
              "dbf_read 0 401 1 \"xyz             \"\n"
              "dbf_recall 0 401\n"
              "dbf_write 0 401\n"
              "dbf_read 3 401 255 \"\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\"\n"
              "dbf_close 0 401\n"
              "dbf_read 1 390 255 \"\"\n"
              "dbf_info 1 390 0 0 0 0 0\n"
              "dbf_open 2 204 -\n"
              "dbf_create 1 101\n"
              "dbf_create 1 103\n"
              "ndx_create 0 103\n"
              "ndx_create 1 1301\n"
              "ndx_open 5 1405 -\n"
              "ndx_open 0 1405 X0\n"
              "ndx_find 7 2601 4294967295\n"
              "ndx_key 0 2601 \"\\x00\\x00\\x00\" 0\n"
              "ndx_first 0 2601\n"
              "ndx_key 11 1901 \"\\xff\\xff\\xff\" 4294967295\n"
              "ndx_add 0 1901\n"
              "ndx_add 0 1901\n"
              "ndx_add 3 1601\n"
              "ndx_first 0 1601\n"
              "ndx_next 0 1601 \"a\\xff\\x00\" 1\n"
              "ndx_next 0 1601 \"b\\x00\\x00\" 2\n"
              "ndx_next 9 2010 \"\\xff\\xff\\xff\" 4294967295\n"
              "ndx_find 8 2602 1\n"
              "ndx_key 0 2602 \"a\\xff\\x00\" 1\n"
              "ndx_close 0 2602\n"
              "ndx_next 1 1590 \"\" 4294967295\n"
              "ndx_create 0 1590\n"
              "ndx_open 0 1590 X0\n"
              "ndx_add 0 1590\n"
              "ndx_add 0 1590\n"
              "ndx_find 8 2602 2\n"
              "ndx_key 0 2602 n:2000 2\n");
}

TEST(DbRun, BadLinesEndTheRunWithTheirNumber) {
    // Each pair is a script line and a part of the message it must bring. Several sit just past a
    // limit: 2147483648 is one more than the largest int32_t, 256 one more than a length byte can
    // hold. A tab does not separate words, so "dbf_read<tab>T0" is taken as one unknown call.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dbf_frob T0", "unknown call"},
        {"dbf_read T10 1", "not a slot"},
        {"dbf_read X0 1", "not a slot"},
        {"dbf_read T0 1x", "record number"},
        {"dbf_read T0 2147483648", "record number"},
        {"dbf_read T0", "expected 2 arguments"},
        {"dbf_read\tT0 1", "unknown call"},
        {"dbf_add T0 1 \"abcd", "not closed"},
        {"dbf_add T0 1 \"a\\q\"", "bad escape"},
        {"dbf_add T0 1 \"\\x4\"", "bad escape"},
        {"dbf_add T0 1 \"a\"b", "no space after"},
        {"dbf_add T0 1 abc", "not a quoted word"},
        {"dbf_add T0 1 \"abcdefghijk\"", "longer than the table's 10"},
        {"dbf_create F.DBF ID,C,256", "not a field"},
        {"dbf_create F.DBF ID,CC,2", "not a field"},
        {"ndx_create F.NDX ID 9 C", "not a quoted word"},
        {"ndx_create F.NDX \"ID\" 256 C", "key length"},
        {"ndx_find X0 \"ABCDEFGHIJ\"", "longer than the index's 9"},
        {"ndx_find X0 n:1z", "not a number"},
        {"ndx_find X0 abc", "neither a quoted word"},
    };
    TempDir dir;
    // Width 10 here and key length 9 below are what the messages about too long words quote:
    // eleven letters are one too many for the table, ten for the index.
    make_table(dir, "T.DBF", {"a"}, 10);
    ASSERT_EQ(ndx_create(dir.at("T.NDX").c_str(), "ID", 9, 'C'), DBC_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The empty third line is counted, so the bad line is number 4. The dbf_close after it
        // shows whether the run really stops.
        RunResult r = db(dir, {"run"}, "dbf_open T.DBF\nndx_open T.NDX\n\n" + c.first + "\ndbf_close T0\n");
        EXPECT_EQ(r.status, 2);
        // The two opens have run and printed before the bad line is met, so a script is carried
        // out line by line and not checked as a whole first. No line for dbf_close may follow.
        EXPECT_EQ(r.out, "dbf_open 0 0 T0\nndx_open 0 0 X0\n");
        EXPECT_EQ(r.err.rfind("error 4: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    }
}

TEST(DbRun, ScriptFileAndUsage) {
    TempDir dir;
    // The script's only line has no newline at its end and must run all the same.
    write_file(dir.at("s.txt"), "dbf_open NONE.DBF");
    RunResult r = db(dir, {"run", "s.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dbf_open 1 202 -\n");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"frob"}, {"check", "A.DBF"}, {"dump-table"}, {"run", "a", "b"}}) {
        r = db(dir, args);
        EXPECT_EQ(r.status, 2);
        // A wrong command line, whether a missing or unknown subcommand or too few or too many
        // arguments, leaves standard output empty, so a caller that captures it does not take the
        // hint for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("\nTry 'vantrel-db --help'.\n"), std::string::npos) << r.err;
    }
    r = db(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    // Help that was asked for is a result: it goes to standard output with status 0, unlike the
    // usage errors above.
    EXPECT_EQ(r.out.rfind("usage: vantrel-db", 0), 0u);
}

}  // namespace
