// vantrel-db repair, run as a program on real menu files: each kind of damage
// it mends, reported without --write and mended with it, after which vantrel
// -r packs the table with every whole live record; each kind it refuses,
// with the file left byte for byte; and the files around the repair (the
// .BAD copy, another folder, the letter case, links, owners, the lock).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "table/dbf_format.h"
#include "tests/support/cli.h"
#include "tests/support/le.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#ifndef _WIN32
#include "tests/support/fs.h"
#endif

using namespace vtest;
using namespace vantrel;

namespace {

// Runs the repair program on menu tables with chosen bytes changed and compares its exit status,
// its output and the bytes of the files it leaves. The tests build a menu in a temporary folder,
// edit the table in memory, write it back and start the program through one helper. Status 0 means
// sound or mended, 1 means a plain run found changes to make, and 2 means a refusal, a failure or
// a wrong command line. Where both modes are tried, the plain run comes first, because --write
// would mend the damage it has to report.
RunResult db(const std::string& dir, const std::vector<std::string>& args) {
    return run_program(VANTREL_DB_BIN, dir, args, "");
}

// The menu every case starts from: 40 records of 30 bytes behind a header
// of 98 (two fields), GAMES deleted; 98 + 40 * 30 + 1 = 1299 bytes.
std::vector<MenuRecord> menu_records() {
    // The order of the submenus fixes the record numbers the cases rely on. Each gives ten
    // records, so MAIN holds 1 to 10, GAMES 11 to 20, NET 21 to 30 and TOOLS 31 to 40. Expected
    // messages quote these places: the "M" at the start of record 1's ID, the "T" of record 31 and
    // the ID "TOOLS9   " of record 40. Reordering the submenus means rewriting those strings.
    return concat({submenu("MAIN"), submenu("GAMES", true), submenu("NET"), submenu("TOOLS")});
}
// The fixed part takes bytes 0 to 31 and the two field descriptors bytes 32 to 95. The terminator
// 0x0d is at 96 and a 0x00 at 97, so the first record starts at 98. Without that 0x00 the records
// would start at 97, which is why the messages speak of two admitted lengths, 97 and 98.
constexpr std::size_t HEADER = 98;  // 32 * 2 + 34
// Within a record the deletion byte is at offset 0, the ID at 1 to 9 and the title at 10 to 29. A
// torn record therefore needs 10 bytes before it holds a whole ID.
constexpr std::size_t RECORD = 30;  // 1 + 9 + 20

// Record numbers start at 1. record_at(1) is 98 and record_at(40) is 98 + 39 * 30 = 1268;
// record_at(41), one past the last record, is 1298, the place of the end-of-file byte.
std::size_t record_at(int recno) { return HEADER + static_cast<std::size_t>(recno - 1) * RECORD; }

void put_count(std::string& b, uint32_t count) {
    // Changes the four little-endian bytes of the count and nothing else, so the header disagrees
    // with the records really in the file.
    le_put(&b[DBF_HDR_COUNT], 4, count);
}
void put_header_length(std::string& b, uint16_t length) {
    // Moves the place where a reader looks for record 1 while the records stay where they are.
    le_put(&b[DBF_HDR_HEADER_LENGTH], 2, length);
}

// Each line of the report, after the table's name.
std::string report(const std::vector<std::string>& lines, const std::string& name = "MENU.DBF") {
    // The name must be spelled as it was given on the command line, because the program repeats it
    // that way; the tests in a subfolder pass their own. Most cases compare the joined text as a
    // whole, so a line that is missing, added or out of order fails them.
    std::string out;
    for (const std::string& line : lines) out += name + ": " + line + "\n";
    return out;
}

// The last line of a plain run that found something to mend in MENU.DBF. Cases with stray deletion
// bytes or with a table in another folder expect other wording and spell it out themselves.
const std::string WRITE_HINT =
    "vantrel-db repair --write MENU.DBF makes these changes and keeps the damaged file as MENU.BAD";
// This line and NEXT close the output of a --write run that succeeded, in this order.
const std::string REPAIRED = "repaired; the damaged file is kept as MENU.BAD";
const std::string NEXT =
    "run vantrel -r next: the index need not fit the repaired table's records, and the pack builds it anew";

// The live records of the first `whole` records: what a pack keeps of a
// table whose records after them are torn or gone.
std::vector<MenuRecord> live_of_first(std::size_t whole) {
    // The cut comes before the filter because `whole` counts deleted records too. For 39, record
    // 40 goes first, then the ten deleted GAMES records, which leaves 29. `whole` must not exceed
    // 40, since resize would then add empty records to the expectation.
    std::vector<MenuRecord> all = menu_records();
    all.resize(whole);
    return live(all);
}

// After a repair, the table is sound to the repair and to vantrel -r, which
// keeps every live record of the first `whole`.
void expect_packs(const TempDir& dir, std::size_t whole) {
    // This check has to run before the pack. The pack drops the deleted records, so afterwards the
    // table would report 30 records where `whole` says 40.
    RunResult again = db(dir.path, {"repair", "MENU.DBF"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out, "MENU.DBF is sound: " + std::to_string(whole) + " records; nothing to repair\n");
    RunResult pack = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(pack.status, 0) << pack.out;
    std::vector<MenuRecord> want = live_of_first(whole);
    std::vector<MenuRecord> got = read_menu_table(dir.at("MENU.DBF"));
    // The loop below indexes `got` by the size of `want`, so a difference in size must stop here.
    // The assertion leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].title, want[i].title) << i;
        EXPECT_FALSE(got[i].deleted) << i;
    }
    RunResult list = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(list.status, 0) << list.out;
    // GAMES is missing from the listing because its records were deleted. The expectation also
    // holds for 39 whole records, as TOOLS still has nine of its ten.
    EXPECT_EQ(list.out, listing_of({"MAIN", "NET", "TOOLS"}));
}

// ---- what the repair mends ---------------------------------------------------------

struct Mend {
    const char* what;
    std::function<void(std::string&)> damage;  // edits the sound table's bytes
    std::vector<std::string> found;            // the report's findings
    std::vector<std::string> would;            // and the changes it would make
    // Counts deleted records too. It is 39 where the torn piece of record 40 is dropped and 40
    // where no record is lost.
    std::size_t whole;                         // whole records the repaired table keeps
};

TEST(DbRepair, MendsEachKindOfDamageAndThePackKeepsEveryLiveRecord) {
    // The header cases rest on where the wrong length points. A length of 99 makes the program
    // look for record 1's deletion byte at offset 99, which holds the "M" of its ID. Erasing the
    // 0x00 at offset 97 has the same effect from the other side: the records now start at 97, so
    // the unchanged length 98 points at the "M", and the right length becomes 97.
    const Mend cases[] = {
        {"a count above the records held", [](std::string& b) { put_count(b, 50); },
         {"the header counts 50 records but the file holds only 40 whole records"},
         {"would set the record count to 40"}, 40},
        {"a count below the records held", [](std::string& b) { put_count(b, 35); },
         {"the header counts 35 records but the file holds 40 whole records"},
         {"would set the record count to 40"}, 40},
        {"a count above the records held, and padding behind the end-of-file byte",
         [](std::string& b) {
             // Padding alone is no damage and leaves the table untouched, as a later test shows.
             // Here the wrong count forces a rewrite, and the rewritten table ends at its
             // end-of-file byte without the padding.
             put_count(b, 50);
             b.append(511, '\x1a');
         },
         {"the header counts 50 records but the file holds only 40 whole records",
          "the 511 bytes behind the end-of-file byte are padding, the file's end and no records"},
         {"would set the record count to 40", "would drop the 511 bytes behind the end-of-file byte"}, 40},
        {"a torn last record that is no record", [](std::string& b) { b.resize(record_at(40) + 6); },
         {"the header counts 40 records but the file holds only 39 whole records and 6 bytes of a torn one"},
         {"would set the record count to 39", "would drop the 6 bytes of the torn record, which MENU.BAD keeps",
          "would end the file with the end-of-file byte"},
         39},
        {"a torn record behind the counted ones that is no record",
         [](std::string& b) {
             // 1268 + 6 = 1274 bytes leave the deletion byte and five characters of the ID. That
             // is less than the ten bytes a record needs to be kept, so the piece is dropped. The
             // count of 39 is then already right, and no line about the count is expected.
             b.resize(record_at(40) + 6);
             put_count(b, 39);
         },
         {"the file holds the 39 records the header counts and 6 bytes of a torn one"},
         {"would drop the 6 bytes of the torn record, which MENU.BAD keeps",
          "would end the file with the end-of-file byte"},
         39},
        {"a missing end-of-file byte", [](std::string& b) { b.pop_back(); },
         {"the end-of-file byte 0x1a behind the last record is missing"},
         {"would end the file with the end-of-file byte"}, 40},
        {"a missing header terminator", [](std::string& b) { b[HEADER - 2] = 0; },
         {"the header terminator 0x0d behind its 2 field descriptors is missing"},
         {"would set the header terminator at offset 96"}, 40},
        {"a header length one byte too long", [](std::string& b) { put_header_length(b, HEADER + 1); },
         {"with the header length 99 the deletion byte of record 1 is \"M\", neither a space nor *"},
         {"would set the header length to 98, with which every deletion byte is a space or *"}, 40},
        {"a header length that cuts into the descriptors", [](std::string& b) { put_header_length(b, 40); },
         {"the header length 40 cuts into the field descriptors, which need 97 bytes"},
         {"would set the header length to 98, with which every deletion byte is a space or *"}, 40},
        {"records behind the terminator alone, a header length that counts a 0x00",
         [](std::string& b) { b.erase(HEADER - 1, 1); },
         {"with the header length 98 the deletion byte of record 1 is \"M\", neither a space nor *"},
         {"would set the header length to 97, with which every deletion byte is a space or *"}, 40},
        {"a header length too long, a count above and a missing terminator",
         [](std::string& b) {
             // Three kinds of damage at once, to fix the order of the report: terminator, header
             // length, count. With the length back at 98, the 1299 - 98 = 1201 bytes behind the
             // header are 40 whole records and the end-of-file byte.
             put_header_length(b, HEADER + 1);
             put_count(b, 41);
             b[HEADER - 2] = ' ';
         },
         {"the header terminator 0x0d behind its 2 field descriptors is missing",
          "with the header length 99 the deletion byte of record 1 is \"M\", neither a space nor *",
          "the header counts 41 records but the file holds only 40 whole records"},
         {"would set the header terminator at offset 96",
          "would set the header length to 98, with which every deletion byte is a space or *",
          "would set the record count to 40"},
         40},
    };
    for (const Mend& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_menu(dir.path, "MENU", menu_records());
        std::string damaged = read_file(dir.at("MENU.DBF"));
        // The edits use fixed offsets, so they hit the intended bytes only if the sound table is
        // laid out as expected: 1298 + 1 = 1299 bytes. A different layout stops the test here and
        // not in a puzzling mismatch further down.
        ASSERT_EQ(damaged.size(), record_at(41) + 1);
        c.damage(damaged);
        write_file(dir.at("MENU.DBF"), damaged);

        // A plain run prints what it found, then what it would change, then how to make the
        // changes.
        std::vector<std::string> lines = c.found;
        lines.insert(lines.end(), c.would.begin(), c.would.end());
        lines.push_back(WRITE_HINT);
        RunResult r = db(dir.path, {"repair", "MENU.DBF"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, report(lines));
        EXPECT_EQ(r.err, "");
        // Without --write the table must keep its bytes and no copy may appear. The second run
        // below depends on this, since it has to meet the same damage.
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
        EXPECT_FALSE(file_present(dir.at("MENU.BAD")));

        r = db(dir.path, {"repair", "--write", "MENU.DBF"});
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 matches only at the start, so this asks whether the output begins
        // with the findings. The lines naming the changes made are not compared here; only the
        // start and the two closing lines are.
        EXPECT_EQ(r.out.rfind(report(c.found), 0), 0u) << r.out;
        EXPECT_NE(r.out.find(report({REPAIRED, NEXT})), std::string::npos) << r.out;
        // The copy must hold the damaged bytes exactly, since it is the one place where dropped
        // bytes survive. MENU.$$$ is the name the repaired table is first written under, and it
        // must be gone once the repair is done.
        EXPECT_EQ(read_file(dir.at("MENU.BAD")), damaged);
        EXPECT_FALSE(file_present(dir.at("MENU.$$$")));
        expect_packs(dir, c.whole);
    }
}

// A last record that lost only its tail is kept, its missing bytes spaces,
// and named; bytes that are no record (less than the mark and the ID, or a
// first byte that is no mark) are left out. MENU.BAD keeps them as they were.
struct Torn {
    const char* what;
    std::function<void(std::string&)> damage;  // edits the sound table's bytes
    std::vector<std::string> lines;            // the report, the hint left out
    // An empty string and twenty spaces mean different things here: empty says record 40 is gone,
    // twenty spaces say it was kept with its title lost.
    std::string last_title;                    // the title record 40 keeps; empty when it is left out
};

TEST(DbRepair, KeepsATornLastRecordThatLostOnlyItsTail) {
    // Cutting 5 bytes from 1299 leaves 1294, and 1294 - 1268 = 26 bytes of record 40. The fifth
    // byte cut is the end-of-file byte, so only four characters of the title are missing.
    const std::string held26 = "the header counts 40 records but the file holds only 39 whole records and 26 bytes of "
                               "a torn one";
    const std::string complete = "would complete record 40 (ID \"TOOLS9   \"), of which the file holds ";
    const std::string end = "would end the file with the end-of-file byte";
    const std::vector<std::string> dropped = {"would set the record count to 39"};
    // What decides is whether the piece begins with a space or * and holds the whole ID, ten bytes
    // in all. With 10 bytes the record is completed, with 9 it is dropped, even though the ninth
    // ID character of "TOOLS9   " is only a space. In the second case the end-of-file byte follows
    // the ten bytes directly; it counts as the end and not as the title's first character, so 10
    // bytes are reported and no line about adding the end is expected.
    const Torn cases[] = {
        {"the end-of-file byte and four spaces of its last field", [](std::string& b) { b.resize(b.size() - 5); },
         {held26, complete + "26 of 30 bytes, with 4 spaces: check it, or delete it", end},
         "TOOLS entry 9       "},
        {"its title, the end-of-file byte behind it", [](std::string& b) { b.erase(record_at(40) + 10, 20); },
         {"the header counts 40 records but the file holds only 39 whole records and 10 bytes of a torn one",
          complete + "10 of 30 bytes, with 20 spaces: check it, or delete it"},
         std::string(20, ' ')},
        {"its title, and a count without it",
         [](std::string& b) {
             // Ten bytes are just enough to keep the record. As the header counts 39, completing
             // record 40 raises the count to 40; a piece that is dropped would leave 39 as it is.
             b.resize(record_at(40) + 10);
             put_count(b, 39);
         },
         {"the file holds the 39 records the header counts and 10 bytes of a torn one",
          "would set the record count to 40", complete + "10 of 30 bytes, with 20 spaces: check it, or delete it",
          end},
         std::string(20, ' ')},
        {"the last character of its ID", [](std::string& b) { b.resize(record_at(40) + 9); },
         {"the header counts 40 records but the file holds only 39 whole records and 9 bytes of a torn one",
          "would set the record count to 39", "would drop the 9 bytes of the torn record, which MENU.BAD keeps", end},
         ""},
        {"a deletion byte alone", [](std::string& b) { b.resize(record_at(40) + 1); },
         {"the header counts 40 records but the file holds only 39 whole records and 1 bytes of a torn one",
          "would set the record count to 39", "would drop the 1 bytes of the torn record, which MENU.BAD keeps", end},
         ""},
        {"a first byte that is no mark",
         [](std::string& b) {
             // The 26 bytes left are long enough to be kept, so the first byte alone decides this
             // case. The cut matches the first case, which makes the two differ in that byte only.
             b.resize(b.size() - 5);
             b[record_at(40)] = 'x';
         },
         {held26, "would set the record count to 39",
          "would drop the 26 bytes of the torn record, which MENU.BAD keeps", end},
         ""},
    };
    for (const Torn& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_menu(dir.path, "MENU", menu_records());
        std::string damaged = read_file(dir.at("MENU.DBF"));
        c.damage(damaged);
        write_file(dir.at("MENU.DBF"), damaged);

        std::vector<std::string> lines = c.lines;
        lines.push_back(WRITE_HINT);
        RunResult r = db(dir.path, {"repair", "MENU.DBF"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, report(lines));

        r = db(dir.path, {"repair", "--write", "MENU.DBF"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(report({REPAIRED, NEXT})), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir.at("MENU.BAD")), damaged);
        std::vector<MenuRecord> want = menu_records();
        // Only the last record may differ from the sound menu. It is either missing or carries the
        // title the case names, while its ID and mark stay as they were.
        if (c.last_title.empty())
            want.pop_back();
        else
            want.back().title = c.last_title;
        EXPECT_EQ(record_lines(read_menu_table(dir.at("MENU.DBF"))), record_lines(want));
        // The repaired table must satisfy the program itself. A second run that still found
        // something would mean the first left the work half done.
        EXPECT_EQ(db(dir.path, {"repair", "MENU.DBF"}).status, 0);
    }
}

// Deletion bytes that are no mark behind a header that is right: each
// record is named (the first ten; the rest are counted), and mended only as
// --marks says. A record that begins with the end-of-file byte is no end.
TEST(DbRepair, MendsStrayDeletionBytesOnlyAsTold) {
    struct Marks {
        const char* what;
        // Record numbers start at 1, so they are lowered by one wherever they index the vector of
        // records.
        std::vector<int> records;  // the records whose deletion byte becomes the byte
        char byte;
    };
    // None of the cases touches record 1, and the largest has 15 of 40 records. Stray bytes in
    // record 1 or in more than half the records are refused as a sign of a shifted header, so
    // larger lists here would test another path.
    const Marks cases[] = {
        {"one", {5}, 'x'},
        {"an end-of-file byte", {5}, '\x1a'},
        {"more than are named", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, '\0'},
    };
    for (const Marks& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> found;
        // With 15 records the report names records 2 to 11 and then says "and 5 more".
        for (std::size_t k = 0; k < c.records.size() && k < 10; ++k) {
            std::string id = menu_records()[static_cast<std::size_t>(c.records[k] - 1)].id;
            // The program prints bytes that are not printable as an escape. The doubled backslash
            // in the source is the single one in its output.
            std::string byte = c.byte == 'x' ? "x" : c.byte == '\x1a' ? "\\x1a" : "\\x00";
            found.push_back("record " + std::to_string(c.records[k]) + " (ID \"" + id + "\") has the deletion byte \"" +
                            byte + "\", neither a space nor *");
        }
        if (c.records.size() > 10)
            found.push_back("and " + std::to_string(c.records.size() - 10) +
                            " more records have a deletion byte that is neither a space nor *");
        // Each answer needs a fresh folder, because the repair before it has already changed the
        // table and left a MENU.BAD.
        for (const char* become : {"live", "deleted"}) {
            SCOPED_TRACE(become);
            TempDir dir;
            make_menu(dir.path, "MENU", menu_records());
            std::string damaged = read_file(dir.at("MENU.DBF"));
            for (int recno : c.records) damaged[record_at(recno)] = c.byte;
            write_file(dir.at("MENU.DBF"), damaged);

            std::vector<std::string> lines = found;
            lines.push_back("would set each such deletion byte only as told: --marks live makes it a space, "
                            "--marks deleted makes it *");
            lines.push_back("vantrel-db repair --write --marks live MENU.DBF (or --marks deleted) makes these "
                            "changes and keeps the damaged file as MENU.BAD");
            RunResult r = db(dir.path, {"repair", "MENU.DBF"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, report(lines));

            r = db(dir.path, {"repair", "--write", "MENU.DBF"});
            // The plain run returned 1 for the same table. Status 2 says that --write was asked
            // for and nothing was written, as the program will not choose between live and deleted
            // by itself. The findings are still printed, and the reason goes to the error output.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, report(found));
            EXPECT_EQ(r.err, "vantrel-db: MENU.DBF: deletion bytes that are neither a space nor * (in " +
                                 std::to_string(c.records.size()) +
                                 " records) need --marks live or --marks deleted to say what they become; the "
                                 "table is as it was\n");
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
            EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
            EXPECT_FALSE(file_present(dir.at("MENU.$$$")));

            r = db(dir.path, {"repair", "--write", "--marks", become, "MENU.DBF"});
            EXPECT_EQ(r.status, 0) << r.err;
            bool deleted = std::string(become) == "deleted";
            // The number covers all the stray records, also those beyond the ten that are named.
            std::string made = deleted ? "set each such deletion byte to * (" + std::to_string(c.records.size()) +
                                             " in all): the records are deleted"
                                       : "set each such deletion byte to a space (" +
                                             std::to_string(c.records.size()) + " in all): the records are live";
            lines = found;
            lines.insert(lines.end(), {made, REPAIRED, NEXT});
            EXPECT_EQ(r.out, report(lines));
            EXPECT_EQ(read_file(dir.at("MENU.BAD")), damaged);
            std::vector<MenuRecord> want = menu_records();
            // The records get the state that was asked for, whatever they were before. In the case
            // of fifteen, records 11 to 16 belong to the deleted GAMES: --marks live brings them
            // back, and --marks deleted removes the live records 2 to 10. Their old state cannot
            // be read from the overwritten byte.
            for (int recno : c.records) want[static_cast<std::size_t>(recno - 1)].deleted = deleted;
            EXPECT_EQ(record_lines(read_menu_table(dir.at("MENU.DBF"))), record_lines(want));
            EXPECT_EQ(db(dir.path, {"repair", "MENU.DBF"}).status, 0);
        }
    }
}

// End-of-file bytes behind the one that ends the records, as a transfer
// program fills a block: the file's end, reported, and changed by nothing.
TEST(DbRepair, PaddingBehindTheEndOfFileByteIsTheFilesEnd) {
    // The table without records shows that the first end-of-file byte is found directly behind the
    // header, too; none of the 100 bytes after it may be taken for a record.
    const struct {
        std::vector<MenuRecord> records;
        std::size_t padding;
    } cases[] = {{menu_records(), 511}, {menu_records(), 1}, {{}, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        TempDir dir;
        make_menu(dir.path, "MENU", c.records);
        std::string padded = read_file(dir.at("MENU.DBF")) + std::string(c.padding, '\x1a');
        write_file(dir.at("MENU.DBF"), padded);
        // An empty string stands for the plain run. Otherwise the option goes to position 1,
        // between the command and the file name.
        for (const char* write : {"", "--write"}) {
            std::vector<std::string> args{"repair", "MENU.DBF"};
            if (*write) args.insert(args.begin() + 1, write);
            RunResult r = db(dir.path, args);
            // The padding is mentioned, yet the status stays 0 and --write changes nothing, not
            // even by trimming it. Only a table that needs another change loses its padding.
            EXPECT_EQ(r.status, 0) << write << r.err;
            EXPECT_EQ(r.out, report({"the " + std::to_string(c.padding) +
                                     " bytes behind the end-of-file byte are padding, the file's end and no records"}) +
                                 "MENU.DBF is sound: " + std::to_string(c.records.size()) +
                                 " records; nothing to repair\n");
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), padded);
            EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
        }
    }
}

// ---- what it refuses ----------------------------------------------------------------

struct Refusal {
    const char* what;
    std::vector<MenuRecord> records;           // the table before the damage
    std::function<void(std::string&)> damage;  // edits its bytes
    std::string why;                           // after "cannot be repaired: "
};

TEST(DbRepair, RefusesWhatItCannotTellAndLeavesTheFileAsItWas) {
    // In the case of the lost byte, records 1 to 30 still have their marks in place, and from
    // record 31 on each mark is read one byte late, which shows the "T" of "TOOLS0". That is ten
    // stray marks, fewer than the fifteen another test has mended, so the number alone does not
    // decide. In the empty table both lengths pass because there is no deletion byte to contradict
    // either, and the program does not pick one.
    const Refusal cases[] = {
        // Stray deletion bytes where a shifted header would put them: in
        // record 1, or in more than half the records.
        {"a stray deletion byte in record 1", menu_records(), [](std::string& b) { b[record_at(1)] = 'x'; },
         "with the header length 98 the deletion byte of record 1 is \"x\", neither a space nor *, and neither "
         "of the header lengths its fields admit, 97 and 98, makes every deletion byte a space or *"},
        {"a byte lost inside the file, which shifts the records behind it", menu_records(),
         [](std::string& b) { b.erase(record_at(30) + 15, 1); },
         "with the header length 98 the deletion byte of record 31 is \"T\", neither a space nor *, and neither "
         "of the header lengths its fields admit, 97 and 98, makes every deletion byte a space or *"},
        {"stray deletion bytes in more than half the records", menu_records(),
         [](std::string& b) {
             // Records 2 to 22 are 21 of 40, just over half. Record 1 keeps its mark, so the share
             // of stray bytes alone causes the refusal.
             for (int recno = 2; recno <= 22; ++recno) b[record_at(recno)] = 'x';
         },
         "with the header length 98 the deletion byte of record 2 is \"x\", neither a space nor *, and neither "
         "of the header lengths its fields admit, 97 and 98, makes every deletion byte a space or *"},
        {"a header length that no admitted length mends", menu_records(),
         [](std::string& b) {
             // Offset 103 falls on the "0" of "MAIN0", the fifth byte behind record 1's mark. The
             // header length alone could be mended to 98; the stray byte in record 2 rules that
             // out, and 97 fails because it points at the header's 0x00.
             put_header_length(b, HEADER + 5);
             b[record_at(2)] = 'x';
         },
         "with the header length 103 the deletion byte of record 1 is \"0\", neither a space nor *, and neither "
         "of the header lengths its fields admit, 97 and 98, makes every deletion byte a space or *"},
        {"two admitted lengths, no record to choose by", {},
         [](std::string& b) { put_header_length(b, 40); },
         "the header length 40 cuts into the field descriptors, which need 97 bytes, and both header lengths its "
         "fields admit, 97 and 98, make every deletion byte a space or *: which is right cannot be told"},
        {"field lengths that never add up to the record length", menu_records(),
         [](std::string& b) { b[DBF_HDR_RECORD_LENGTH] = 25; },
         "the header cannot be read field by field: no terminator 0x0d follows field descriptors whose lengths "
         "and the deletion byte add up to its record length 25"},
        {"a version byte the engine does not open", menu_records(),
         [](std::string& b) { b[DBF_HDR_VERSION] = 0x30; },
         "the version byte 0x30 is neither 0x03 nor 0x83"},
        {"a file that ends inside its header", menu_records(), [](std::string& b) { b.resize(HEADER - 1); },
         "the file ends at byte 97, inside its header of 98 bytes"},
        {"a file shorter than any table", menu_records(), [](std::string& b) { b.resize(40); },
         "the file is only 40 bytes long, shorter than the smallest table (66 bytes)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_menu(dir.path, "MENU", c.records);
        std::string damaged = read_file(dir.at("MENU.DBF"));
        c.damage(damaged);
        write_file(dir.at("MENU.DBF"), damaged);
        for (const char* write : {"", "--write"}) {
            std::vector<std::string> args{"repair", "MENU.DBF"};
            if (*write) args.insert(args.begin() + 1, write);
            RunResult r = db(dir.path, args);
            // Damage that cannot be mended gives 2 with and without --write, unlike mendable
            // damage, where a plain run gives 1. The text is the same in both modes, as the
            // refusal comes before anything is written.
            EXPECT_EQ(r.status, 2) << write;
            EXPECT_EQ(r.out, report({"cannot be repaired: " + c.why, "nothing was changed"})) << write;
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged) << write;
            EXPECT_FALSE(file_present(dir.at("MENU.BAD"))) << write;
            EXPECT_FALSE(file_present(dir.at("MENU.$$$"))) << write;
        }
    }
}

TEST(DbRepair, SoundTablesAndMissingFiles) {
    TempDir dir;
    make_menu(dir.path, "MENU", menu_records());
    const std::string sound = read_file(dir.at("MENU.DBF"));
    // On a sound table --write has to be harmless: the same answer, the same bytes and no
    // MENU.BAD.
    for (const char* write : {"", "--write"}) {
        std::vector<std::string> args{"repair", "MENU.DBF"};
        if (*write) args.insert(args.begin() + 1, write);
        RunResult r = db(dir.path, args);
        EXPECT_EQ(r.status, 0) << write;
        EXPECT_EQ(r.out, "MENU.DBF is sound: 40 records; nothing to repair\n");
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), sound);
        EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
    }
    RunResult r = db(dir.path, {"repair", "--write", "NONE.DBF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Only the start of the message is compared, because the reason behind it comes from the
    // system and its wording differs.
    EXPECT_EQ(r.err.rfind("vantrel-db: NONE.DBF: cannot be opened for reading", 0), 0u) << r.err;
    // A wrong command line: one line of why, and where the usage is.
    struct Usage {
        // The words as they follow the program's name. Some cases name tables that do not exist or
        // a sound one, and still the complaint is about the words, so the command line is judged
        // before a table is opened.
        std::vector<std::string> args;
        std::string why;
    } usages[] = {
        {{"repair"}, "repair: missing FILE.DBF"},
        {{"repair", "--write"}, "repair: missing FILE.DBF"},
        {{"repair", "A.DBF", "B.DBF"}, "repair: one word too many: B.DBF"},
        {{"repair", "--csv", "MENU.DBF"}, "repair: unknown option: --csv"},
        {{"repair", "--dry-run", "MENU.DBF"}, "repair: unknown option: --dry-run"},
        {{"repair", "--marks", "live", "MENU.DBF"}, "repair: --marks goes with --write"},
        {{"repair", "--write", "--marks", "gone", "MENU.DBF"}, "repair: --marks takes live or deleted, not gone"},
        {{"repair", "--write", "MENU.DBF", "--marks"}, "repair: --marks needs live or deleted"},
        {{"repair", "--write", "--write", "MENU.DBF"}, "repair: --write given twice"},
    };
    for (const Usage& u : usages) {
        r = db(dir.path, u.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vantrel-db: " + u.why + "\nTry 'vantrel-db --help'.\n");
    }
    // "--" ends the options: a table named like one is repaired by name.
    write_file(dir.at("--write"), sound);
    // Without the "--" the name would be taken for the option and the file would be reported as
    // missing, as in the list above.
    r = db(dir.path, {"repair", "--", "--write"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "--write is sound: 40 records; nothing to repair\n");
}

// ---- the files around it ----------------------------------------------------------------

// A table in another folder, under a name in lower case: the repair works in
// the table's folder, keeps the case of its name for the .BAD (and never
// replaces an older one, which may be the only copy of an earlier table)
// and names the files as they were given.
TEST(DbRepair, AnotherFolderAndTheLetterCase) {
    TempDir dir;
    std::filesystem::create_directory(dir.at("sub"));
    make_menu(dir.at("sub"), "MENU", menu_records());
    // Only the table is renamed; the index keeps its name in upper case. The commands below still
    // say sub/MENU.DBF, so the program has to find the file whatever the case of its letters.
    std::filesystem::rename(dir.at("sub/MENU.DBF"), dir.at("sub/menu.dbf"));
    std::string damaged = read_file(dir.at("sub/menu.dbf"));
    put_count(damaged, 44);
    write_file(dir.at("sub/menu.dbf"), damaged);
    // The older copy is in lower case as well and must be recognised as the place of the new .BAD,
    // although the messages call it sub/MENU.BAD.
    write_file(dir.at("sub/menu.bad"), "an older copy");
    const std::string found = report({"the header counts 44 records but the file holds only 40 whole records"}, "sub/MENU.DBF");

    // The same table goes through three runs: a report that warns of the older copy, a --write
    // refused because of it, and a --write that succeeds once it is gone. The order matters, since
    // the last run mends the damage the first two need.
    RunResult r = db(dir.path, {"repair", "sub/MENU.DBF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, found + report({"would set the record count to 40",
                                     "vantrel-db repair --write sub/MENU.DBF makes these changes and keeps the "
                                     "damaged file as sub/MENU.BAD",
                                     "sub/MENU.BAD is there already, and --write will not replace it: move it away "
                                     "first"},
                                    "sub/MENU.DBF"));
    r = db(dir.path, {"repair", "--write", "sub/MENU.DBF"});
    EXPECT_EQ(r.status, 2);
    // The findings are printed before the refusal, but no change is listed, as none was made.
    EXPECT_EQ(r.out, found);
    EXPECT_EQ(r.err, "vantrel-db: sub/MENU.DBF: sub/MENU.BAD is there already and may be the only copy of an "
                     "earlier damaged table: move it away, then repair again; the table is as it was\n");
    EXPECT_EQ(read_file(dir.at("sub/menu.dbf")), damaged);
    EXPECT_EQ(read_file(dir.at("sub/menu.bad")), "an older copy");
    EXPECT_FALSE(file_present(dir.at("sub/menu.$$$")));
    std::filesystem::remove(dir.at("sub/menu.bad"));

    r = db(dir.path, {"repair", "--write", "sub/MENU.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, found + report({"set the record count to 40", "repaired; the damaged file is kept as sub/MENU.BAD",
                                     NEXT},
                                    "sub/MENU.DBF"));
    // The messages use the case given on the command line, while the file on disk follows the
    // table's own name: menu.bad beside menu.dbf.
    EXPECT_EQ(read_file(dir.at("sub/menu.bad")), damaged);
    std::vector<std::string> names;
    // Listing the whole folder catches anything the repair leaves behind, under whatever name,
    // which checks for single files would miss.
    for (const auto& e : std::filesystem::directory_iterator(dir.at("sub"))) {
        std::string name = e.path().filename().string();
#ifdef _WIN32
        // Windows finds names whatever their case, and a rename over one may
        // give it the case of the new file's.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#endif
        names.push_back(name);
    }
    // A folder is listed in no fixed order. Sorting by bytes puts upper case before lower case,
    // hence MENU.NDX in front of menu.bad.
    std::sort(names.begin(), names.end());
#ifdef _WIN32
    std::vector<std::string> want{"MENU.BAD", "MENU.DBF", "MENU.NDX", "VANTREL.LCK"};  // and the lock's file
#else
    std::vector<std::string> want{"MENU.NDX", "menu.bad", "menu.dbf"};
#endif
    EXPECT_EQ(names, want);
    EXPECT_EQ(db(dir.at("sub"), {"repair", "menu.dbf"}).status, 0);
}

#ifndef _WIN32
// The lock of a pack: a repair that would write waits for no other run and
// changes nothing while one holds the folder; one that only reports goes on.
TEST(DbRepair, RefusesToWriteWhileAnotherRunHoldsTheFolder) {
    TempDir dir;
    make_menu(dir.path, "MENU", menu_records());
    std::string damaged = read_file(dir.at("MENU.DBF"));
    put_count(damaged, 60);
    write_file(dir.at("MENU.DBF"), damaged);
    // The lock is taken on the folder itself, so the test needs no lock file and leaves none
    // behind.
    int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // A shared lock is enough to stop the writer, which therefore needs the folder for itself.
    // Testing only the exclusive one would not show this.
    for (int held : {LOCK_SH, LOCK_EX}) {
        // LOCK_NB makes the test fail at once, and not hang, if the lock cannot be had.
        ASSERT_EQ(::flock(folder, held | LOCK_NB), 0);
        RunResult r = db(dir.path, {"repair", "--write", "MENU.DBF"});
        EXPECT_EQ(r.status, 2);
        // Unlike the other refusals, this one prints no findings: the lock is asked for before the
        // report is given.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "vantrel-db: MENU.DBF: another vantrel run holds its folder; nothing was changed. Try again when "
                  "it has finished.\n");
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
        EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
        // The plain run must work even beside an exclusive lock. Status 1 shows that it read the
        // table and found the wrong count.
        EXPECT_EQ(db(dir.path, {"repair", "MENU.DBF"}).status, 1);
        ::flock(folder, LOCK_UN);
    }
    ::close(folder);
    // The same command succeeds once the lock is gone, which proves that the lock alone caused the
    // refusals above.
    EXPECT_EQ(db(dir.path, {"repair", "--write", "MENU.DBF"}).status, 0);
}

// A table that is a link is repaired where the link leads, and the link
// stays; the repaired table keeps the owner, group and permissions of the
// damaged one.
TEST(DbRepair, LinksOwnersAndPermissions) {
    TempDir dir;
    std::filesystem::create_directory(dir.at("data"));
    make_menu(dir.at("data"), "REAL", menu_records());
    std::string damaged = read_file(dir.at("data/REAL.DBF"));
    // Dropping the end-of-file byte is the smallest damage. The repaired bytes are then simply the
    // damaged ones with 0x1a added, which is compared below.
    damaged.pop_back();
    write_file(dir.at("data/REAL.DBF"), damaged);
    ASSERT_EQ(::symlink("data/REAL.DBF", dir.at("MENU.DBF").c_str()), 0);
    // The index moves beside the link and takes its name, because the pack at the end runs in this
    // folder on MENU.DBF.
    std::filesystem::rename(dir.at("data/REAL.NDX"), dir.at("MENU.NDX"));
    bool root = running_as_root();
    if (root)
        ASSERT_TRUE(give_to_nobody(dir.at("data/REAL.DBF"), 0640));
    else
        ASSERT_EQ(::chmod(dir.at("data/REAL.DBF").c_str(), 0640), 0);

    RunResult r = db(dir.path, {"repair", "--write", "MENU.DBF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::read_symlink(dir.at("MENU.DBF")).string(), "data/REAL.DBF");
    // The copy is named after the link and lies beside it, while the mended bytes go into the data
    // folder. A repair that replaced the link with a plain file would fail the checks around this
    // one.
    EXPECT_EQ(read_file(dir.at("MENU.BAD")), damaged);
    EXPECT_EQ(read_file(dir.at("data/REAL.DBF")), damaged + "\x1a");
    EXPECT_FALSE(file_present(dir.at("data/REAL.$$$")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.at("data/REAL.DBF").c_str(), &st), 0);
    // The mask leaves out the file type and keeps the permission bits. 0640 differs from what a
    // new file usually gets, so the mode must have been carried over on purpose.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only root can give a file away, so the owner and group can be tested only then; other users
    // check the permissions alone.
    if (root) {
        EXPECT_EQ(st.st_uid, NOBODY);
        EXPECT_EQ(st.st_gid, NOBODY);
    }
    expect_packs(dir, 40);
}

// A table that is, by a link of either kind, one of the files the repair
// makes or removes: refused before anything changes, naming both.
TEST(DbRepair, RefusesATableThatIsOneOfItsOwnFiles) {
    const struct {
        const char* other;  // where the table's bytes are
        bool symbolic;      // MENU.DBF is a symbolic link to it, else a hard link
    } cases[] = {{"MENU.BAD", true}, {"MENU.BAD", false}, {"MENU.$$$", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.other) + (c.symbolic ? " symbolic" : " hard"));
        TempDir dir;
        make_menu(dir.path, "MENU", menu_records());
        std::string damaged = read_file(dir.at("MENU.DBF"));
        put_count(damaged, 45);
        // The damaged bytes are stored under the other name first, and MENU.DBF is then made anew
        // as a link to them. Both names lead to one file from the start of the run.
        write_file(dir.at(c.other), damaged);
        std::filesystem::remove(dir.at("MENU.DBF"));
        if (c.symbolic)
            ASSERT_EQ(::symlink(c.other, dir.at("MENU.DBF").c_str()), 0);
        else
            ASSERT_EQ(::link(dir.at(c.other).c_str(), dir.at("MENU.DBF").c_str()), 0);
        RunResult r = db(dir.path, {"repair", "--write", "MENU.DBF"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, report({"the header counts 45 records but the file holds only 40 whole records"}));
        // For MENU.BAD the message must be this one and not the advice to move an older copy away:
        // following that advice would move the table itself.
        EXPECT_EQ(r.err, "vantrel-db: MENU.DBF: MENU.DBF and " + std::string(c.other) +
                             " are one file (a link leads from one to the other), which the repair would lose; the "
                             "table is as it was\n");
        EXPECT_EQ(read_file(dir.at(c.other)), damaged);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
        // The link must still be what it was. Reading the bytes alone would not show a symbolic
        // link replaced by a plain file with the same content.
        EXPECT_EQ(std::filesystem::is_symlink(dir.at("MENU.DBF")), c.symbolic);
    }
}

// A folder the user may write and a table they may not change, or one they
// may change but whose owner, group and permissions a file of theirs cannot
// keep: refused before the table changes, and nothing is left behind.
TEST(DbRepair, ATableTheUserMayNotChangeOrWhoseOwnerCannotBeKept) {
    VTEST_REQUIRE_ROOT();
    // With 0644 the user cannot write to root's table at all. With 0666 they can, but a new file
    // made by them would belong to them and not to root, so the repaired table could not take the
    // old one's place unchanged.
    const struct {
        unsigned mode;    // of the table, root's
        std::string why;  // the refusal
    } cases[] = {
        {0644, "no permission to change it (Permission denied)"},
        {0666, "the repaired table cannot have the owner, group and permissions of the damaged one (user 0, "
               "group 0, mode 0666): run the repair as its owner or as root"},
    };
    for (const auto& c : cases) {
        // The trace prints the mode as a decimal number: 420 stands for 0644 and 438 for 0666.
        SCOPED_TRACE(c.mode);
        TempDir dir;
        make_menu(dir.path, "MENU", menu_records());
        std::string damaged = read_file(dir.at("MENU.DBF"));
        put_count(damaged, 45);
        write_file(dir.at("MENU.DBF"), damaged);
        ASSERT_EQ(::chmod(dir.at("MENU.DBF").c_str(), c.mode), 0);
        // The folder goes to the user the program runs as, so that it can create files there. A
        // refusal must then come from the table's own rights or owner.
        ASSERT_TRUE(give_to_nobody(dir.path, 0755));
        RunResult r = run_program_as_nobody(VANTREL_DB_BIN, dir.path, {"repair", "--write", "MENU.DBF"});
        VTEST_REQUIRE_RAN_AS_NOBODY(r);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, report({"the header counts 45 records but the file holds only 40 whole records"}));
        EXPECT_EQ(r.err, "vantrel-db: MENU.DBF: " + c.why + "; the table is as it was\n");
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
        struct stat st {};
        ASSERT_EQ(::stat(dir.at("MENU.DBF").c_str(), &st), 0);
        // The owner is checked besides the bytes, because a replaced table could have the same
        // content and belong to another user.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
        EXPECT_FALSE(file_present(dir.at("MENU.$$$")));
    }
}

// A file-size limit below the repaired table fails the write as a full disk
// would: a message, status 2, and no temporary file.
TEST(DbRepair, AFileSizeLimitFailsTheWriteAsAFullDiskDoes) {
    TempDir dir;
    make_menu(dir.path, "MENU", menu_records());
    std::string damaged = read_file(dir.at("MENU.DBF"));
    put_count(damaged, 45);
    write_file(dir.at("MENU.DBF"), damaged);
    RunResult r = run_program_prepared(VANTREL_DB_BIN, dir.path, {"repair", "--write", "MENU.DBF"}, "", [] {
        // The default action of this signal ends the process, and an ignored signal would stay
        // ignored in a started program. With the default set, the expected message and status 2
        // show that the program itself withstands the signal and handles the failed write.
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {};
        // 1024 bytes are less than the 1299 of the repaired table, so it cannot be written whole.
        // Setting the hard limit too keeps an ordinary user's process from raising it again.
        limit.rlim_cur = limit.rlim_max = 1024;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 125;
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vantrel-db: MENU.DBF: the repaired table cannot be written to MENU.$$$ (File too large); the "
                     "table is as it was\n");
    EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
    // The write fails before the damaged table has been moved to its .BAD name, so neither that
    // copy nor a partial MENU.$$$ may remain.
    EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
    EXPECT_FALSE(file_present(dir.at("MENU.$$$")));
}

// A folder the user may not write: the report goes on, the change fails
// before anything is changed and names why.
TEST(DbRepair, AFolderTheUserMayNotWrite) {
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    make_menu(dir.path, "MENU", menu_records());
    std::string damaged = read_file(dir.at("MENU.DBF"));
    put_count(damaged, 45);
    write_file(dir.at("MENU.DBF"), damaged);
    // The table belongs to the user and may be changed by them. The refusal can then only come
    // from the folder, where the temporary file has to be made.
    ASSERT_TRUE(give_to_nobody(dir.at("MENU.DBF"), 0644));
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);  // root's, and not the user's to write
    auto as_nobody = [&](const std::vector<std::string>& args) {
        return run_program_as_nobody(VANTREL_DB_BIN, dir.path, args);
    };
    RunResult r = as_nobody({"repair", "MENU.DBF"});
    VTEST_REQUIRE_RAN_AS_NOBODY(r);
    // Reporting needs no new file, so the plain run finds the wrong count as usual and returns 1.
    EXPECT_EQ(r.status, 1);
    r = as_nobody({"repair", "--write", "MENU.DBF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, report({"the header counts 45 records but the file holds only 40 whole records"}));
    // The message names MENU.$$$ because creating it is the step that fails, before the table or a
    // .BAD is touched.
    EXPECT_EQ(r.err,
              "vantrel-db: MENU.DBF: the repaired table cannot be written to MENU.$$$ (Permission denied); the "
              "table is as it was\n");
    EXPECT_EQ(read_file(dir.at("MENU.DBF")), damaged);
    EXPECT_FALSE(file_present(dir.at("MENU.BAD")));
    EXPECT_FALSE(file_present(dir.at("MENU.$$$")));
}
#endif

}  // namespace
