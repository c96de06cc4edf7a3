// The table engine: file layout, handles, record access through the block
// buffer, and every failure path through the file and memory seams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/le.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "table/dbf.h"
#include "table/dbf_int.h"

namespace vantrel {
namespace {

using vtest::Bytes;
using vtest::le_get;
using vtest::le_put;
using vtest::read_bytes;
using vtest::write_bytes;

// ---- helpers ---------------------------------------------------------------

FieldDescriptor field(const char* name, char type, uint8_t length, uint8_t decimals = 0) {
    // memcpy below copies no NUL, so the zeroed array is what ends a name shorter than 11
    // characters.
    FieldDescriptor f{};
    // An 11-character name fills the array and leaves no NUL, on purpose.
    std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name));
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

// get_today hands back month, day, year, while the header keeps the year first, so the order is
// turned here.
Bytes today_bytes() {  // year - 1900, month, day: header bytes 1-3
    uint8_t m, d, y;
    get_today(&m, &d, &y);
    return {y, m, d};
}

// The header of a table as this engine writes it: version, date, count,
// header length 32 * fields + 34, record length, descriptors, 0x0D 0x00.
Bytes header_image(const std::vector<FieldDescriptor>& fields, uint32_t count, uint8_t version = 0x03,
                   Bytes date = {}) {
    if (date.empty()) date = today_bytes();
    Bytes h(32 * fields.size() + 34, 0);
    h[0] = version;
    h[1] = date[0];
    h[2] = date[1];
    h[3] = date[2];
    le_put(&h[4], 4, count);
    uint32_t sum = 0;
    for (const FieldDescriptor& f : fields) sum += f.length;
    h[8] = static_cast<uint8_t>(h.size());
    h[9] = static_cast<uint8_t>(h.size() >> 8);
    h[10] = static_cast<uint8_t>(sum + 1);
    h[11] = static_cast<uint8_t>((sum + 1) >> 8);
    for (size_t k = 0; k < fields.size(); ++k) {
        uint8_t* d = &h[32 * (k + 1)];
        std::memcpy(d, fields[k].name, strnlen(fields[k].name, 10));
        d[11] = static_cast<uint8_t>(fields[k].type);
        d[16] = fields[k].length;
        d[17] = fields[k].decimals;
    }
    h[h.size() - 2] = 0x0D;
    return h;
}

// A whole table file: header, records (mark byte first), 0x1A.
Bytes table_image(const std::vector<FieldDescriptor>& fields, const std::vector<std::string>& records,
                  Bytes date = {}) {
    // The record strings bring their mark byte with them, so they must be one byte longer than the
    // sum of the field lengths; nothing here checks that.
    Bytes b = header_image(fields, static_cast<uint32_t>(records.size()), 0x03, date);
    for (const std::string& r : records) b.insert(b.end(), r.begin(), r.end());
    b.push_back(0x1A);
    return b;
}

// Record data of the one-field test tables ("ID", C, 9): 9 bytes.
std::string data9(int n, char tag = 'R') {
    // One tag character and eight digits fill the field exactly: data9(7) is "R00000007". The
    // number must have at most 8 digits, or the cut to 9 bytes would drop its end.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%08d", tag, n);
    return std::string(buf, 9);
}
// A space in front marks a record that is not deleted; the tests put '*' there for a deleted one.
std::string live(const std::string& data) { return " " + data; }
// The pointer lives as long as the string. In dbf_add(h, i, bytes_of(data9(i))) the temporary
// lasts until the call has returned, but the pointer must not be kept beyond that statement.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// This table gives the numbers used throughout the tests: header 66 bytes, record 10 bytes, so
// record n starts at 66 + (n - 1) * 10 and an empty table is 67 bytes long.
const std::vector<FieldDescriptor> kId = {field("ID", 'C', 9)};

// The two ways to open a table; they share every check, status and code.
struct Opener {
    const char* name;                                  // for the trace
    int16_t (*open)(const char* name, DbfHandle** h);  // dbf_open or dbf_open_read
};
// The tests on accepted headers and failed opens loop over this list, so a check added to one way
// of opening has to hold for the other as well.
const Opener kOpeners[] = {{"dbf_open", dbf_open}, {"dbf_open_read", dbf_open_read}};

class TableTest : public vtest::EngineTest {
protected:
    void close_left_open() override {
        for (DbfHandle& slot : dbf_tables) {
            if (slot.state != 0) dbf_close(&slot);
        }
    }

    // Creates a one-field table holding records data9(1..n) through the engine.
    std::string make_id_table(int n, const char* name = "T.DBF") {
        std::string p = path(name);
        EXPECT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_OK);
        DbfHandle* h = nullptr;
        EXPECT_EQ(dbf_open(p.c_str(), &h), DBC_OK);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(dbf_add(h, i, bytes_of(data9(i))), DBC_OK);
        EXPECT_EQ(dbf_close(h), DBC_OK);
        return p;
    }
    // The same table with a header that claims count records.
    std::string make_id_table_claiming(int n, uint32_t count) {
        std::string p = make_id_table(n);
        Bytes b = read_bytes(p);
        le_put(&b[4], 4, count);
        write_bytes(p, b);
        return p;
    }
    std::vector<std::string> id_records(int n) {
        std::vector<std::string> r;
        for (int i = 1; i <= n; ++i) r.push_back(live(data9(i)));
        return r;
    }
    DbfHandle* open(const std::string& p) {
        DbfHandle* h = nullptr;
        EXPECT_EQ(dbf_open(p.c_str(), &h), DBC_OK);
        return h;
    }
    // Reads a record's data as a string, with its deletion flag appended.
    std::string read(DbfHandle* h, int32_t recno) {
        uint8_t data[9] = {};
        uint8_t deleted = 9;
        int16_t s = dbf_read(h, recno, data, &deleted);
        if (s != DBC_OK) return "status " + std::to_string(s);
        return std::string(reinterpret_cast<char*>(data), 9) + (deleted ? "*" : "");
    }
};

// ---- file layout -----------------------------------------------------------

TEST_F(TableTest, CreateWritesTheOneFieldImageInOneWrite) {
    std::string p = path("T.DBF");
    ASSERT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_OK);
    // Header and end byte must leave together; two writes would let a failure between them leave a
    // header without its end byte.
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    Bytes b = read_bytes(p);
    ASSERT_EQ(b.size(), 67u);
    EXPECT_EQ(b, table_image(kId, {}));
    // The landmarks of the layout, spelled out.
    EXPECT_EQ(b[0], 0x03);
    // Offsets 43 and 48 are bytes 11 and 16 of the first descriptor, which starts at 32. Byte 10
    // is the record length, 9 data bytes plus the mark.
    EXPECT_EQ(b[8], 66);
    EXPECT_EQ(b[10], 10);
    EXPECT_EQ(b[43], 'C');
    EXPECT_EQ(b[48], 9);
    EXPECT_EQ(b[64], 0x0D);
    EXPECT_EQ(b[65], 0x00);
    EXPECT_EQ(b[66], 0x1A);
}

TEST_F(TableTest, TwoRecordsEndInTheEofByte) {
    std::string p = make_id_table(2);
    Bytes b = read_bytes(p);
    ASSERT_EQ(b.size(), 66u + 2 * 10 + 1);
    // 66 + 2 * 10 = 86, the first byte behind the second record. The end byte moves on as records
    // are added, and a single one remains.
    EXPECT_EQ(b[86], 0x1A);
    EXPECT_EQ(b, table_image(kId, id_records(2)));
}

TEST_F(TableTest, CreateNormalisesTypesLengthsAndDecimals) {
    // Each input field has something to correct: a lower-case letter, a wrong length for D, L and
    // M, decimals on a C field, and a type letter with its top bit set.
    std::vector<FieldDescriptor> in = {field("AMOUNT", 'n', 7, 2), field("WHEN", 'D', 3),
                                       field("NAME", 'C', 5, 4), field("OK", 'l', 9),
                                       field("NOTE", static_cast<char>('M' | 0x80), 1)};
    std::string p = path("N.DBF");
    ASSERT_EQ(dbf_create(p.c_str(), 5, in.data()), DBC_OK);
    std::vector<FieldDescriptor> stored = {field("AMOUNT", 'N', 7, 2), field("WHEN", 'D', 8),
                                           field("NAME", 'C', 5), field("OK", 'L', 1),
                                           field("NOTE", 'M', 10)};
    // The memo field changes the version byte from 0x03 to 0x83.
    Bytes expect = header_image(stored, 0, 0x83);
    expect.push_back(0x1A);
    EXPECT_EQ(read_bytes(p), expect);

    DbfHandle* h = open(p);
    ASSERT_NE(h, nullptr);
    uint16_t length = 0;
    uint8_t m, d, y, count = 0;
    FieldDescriptor got[DBF_MAX_FIELDS];
    ASSERT_EQ(dbf_info(h, &length, &m, &d, &y, &count, got), DBC_OK);
    // dbf_info reports the data bytes alone, 31 here; the length stored in the header is one more
    // because of the mark.
    EXPECT_EQ(length, 7 + 8 + 5 + 1 + 10);
    EXPECT_EQ((Bytes{y, m, d}), today_bytes());
    ASSERT_EQ(count, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(got[k].name, stored[k].name);
        EXPECT_EQ(got[k].type, stored[k].type);
        EXPECT_EQ(got[k].length, stored[k].length);
        EXPECT_EQ(got[k].decimals, stored[k].decimals);
    }
    EXPECT_EQ(dbf_close(h), DBC_OK);
}

TEST_F(TableTest, CreateRefusesBadDescriptionsInOrderAndLeavesNoFile) {
    // Several rows break two rules at once to pin the order of the checks: the count comes before
    // any name, and the first field's name comes before the second field's type.
    std::vector<FieldDescriptor> many(129, field("F", 'C', 1));
    many[0] = field("ELEVENCHARS", 'C', 1);  // 102 comes before any field check
    // 15 fields of 254 bytes make 3810, still within the limit of 4000; the 16th brings the sum to
    // 4064.
    std::vector<FieldDescriptor> sixteen(16, field("F", 'C', 254));
    struct Case {
        const char* what;
        std::vector<FieldDescriptor> fields;
        int count;
        int16_t code;
    } cases[] = {
        {"no fields", kId, 0, 101},
        {"129 fields", many, 129, 102},
        {"11-character name", {field("ELEVENCHARS", 'C', 1), field("B", 'X', 1)}, 2, 103},
        {"type X", {field("A", 'C', 1), field("B", 'X', 1)}, 2, 104},
        {"C of 255", {field("A", 'C', 255)}, 1, 105},
        {"N of 0", {field("A", 'N', 0)}, 1, 105},
        {"sum above 4000 at the 16th field", sixteen, 16, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = path("BAD.DBF");
        _dbcerr = 0;
        EXPECT_EQ(dbf_create(p.c_str(), static_cast<uint8_t>(c.count), c.fields.data()), DBC_FAILED);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_FALSE(std::filesystem::exists(p));
        // The descriptions are checked before anything is created. A refusal after that point
        // would already have emptied an existing table of this name.
        EXPECT_EQ(seam_calls(SEAM_CREATE), 0);
    }
    // 15 fields of 254 and one of 190 add up to exactly 4000: accepted.
    sixteen[15] = field("F", 'C', 190);
    EXPECT_EQ(dbf_create(path("MAX.DBF").c_str(), 16, sixteen.data()), DBC_OK);
}

TEST_F(TableTest, CreateFailuresThroughTheSeams) {
    std::string p = path("F.DBF");
    // The image buffer is obtained before the file is created, so running out of memory leaves no
    // file behind. The second argument of seam_fail picks the call that fails, counted from here
    // on.
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 3301);
    EXPECT_FALSE(std::filesystem::exists(p));

    seam_fail(SEAM_CREATE, 1);
    EXPECT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 107);

    // Resetting here lets the close count at the end belong to the last create alone: even after a
    // short write the file must be closed once.
    seam_reset();
    seam_fail(SEAM_WRITE, 1, 20);  // the short header stays on disk
    EXPECT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 108);
    EXPECT_EQ(read_bytes(p).size(), 20u);
    EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
}

TEST_F(TableTest, CreateReplacesAnExistingFile) {
    // The five records must vanish completely; bytes left behind the new 67-byte image would make
    // the comparison fail.
    std::string p = make_id_table(5);
    ASSERT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_OK);
    EXPECT_EQ(read_bytes(p), table_image(kId, {}));
}

// The language driver is header byte 29 and nothing else: the bytes around
// it stay zero.
TEST_F(TableTest, CreateWithALanguageDriverSetsByte29Only) {
    std::string p = path("L.DBF");
    ASSERT_EQ(dbf_create(p.c_str(), 1, kId.data(), 0x57), DBC_OK);
    Bytes expected = table_image(kId, {});
    expected[29] = 0x57;
    EXPECT_EQ(read_bytes(p), expected);
}

// ---- opening damaged and foreign headers -------------------------------------

TEST_F(TableTest, OpenAcceptsAndRefusesHeaders) {
    Bytes good = table_image(kId, id_records(2));
    // Each call changes one byte in a fresh copy, so a row differs from the good file in that byte
    // alone. Offset 0 is the version, 4 the low byte of the count, 10 the record length and 43 the
    // type.
    auto with = [&](int at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Byte 65, the zero behind 0x0D, is taken out and the header length lowered to match. Record 2
    // is still read correctly below, so the data start follows the length in the header, not the
    // field count.
    Bytes lone = good;  // terminator standing alone: header length 65
    lone.erase(lone.begin() + 65);
    lone[8] = 65;
    // Without a descriptor the record is the mark alone, so the length 1 agrees with an empty
    // field list and the table opens.
    Bytes no_fields(66, 0);  // terminator at 32: no descriptor at all
    no_fields[0] = 0x03;
    no_fields[8] = 66;
    no_fields[10] = 1;
    no_fields[32] = 0x0D;
    // The rows also tell what opening leaves unchecked: a count larger than the file and an
    // unknown type letter pass. The record length must equal the sum of the fields plus 1, so 9
    // and 11 both fail where 10 is right.
    struct Case {
        const char* what;
        Bytes file;
        int16_t status;
        int16_t code;
        uint32_t count;
    } cases[] = {
        {"65 bytes", Bytes(good.begin(), good.begin() + 65), DBC_FAILED, 203, 0},
        {"66 bytes, no EOF byte, count says 3", with(4, 3), DBC_OK, 0, 3},
        {"exactly 66 bytes", [&] { Bytes b = with(4, 7); b.resize(66); return b; }(), DBC_OK, 0, 7},
        {"version 0x83", with(0, 0x83), DBC_OK, 0, 2},
        {"version 0x8B", with(0, 0x8B), DBC_NOT_TABLE, 204, 0},
        {"version 0x00", with(0, 0x00), DBC_NOT_TABLE, 204, 0},
        {"record length one more", with(10, 11), DBC_NOT_TABLE, 205, 0},
        {"record length one less", with(10, 9), DBC_NOT_TABLE, 205, 0},
        {"any type letter", with(43, 'Z'), DBC_OK, 0, 2},
        {"terminator alone", lone, DBC_OK, 0, 2},
        {"no descriptors", no_fields, DBC_OK, 0, 0},
    };
    for (const Opener& o : kOpeners) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.what);
            std::string p = path("H.DBF");
            write_bytes(p, c.file);
            seam_reset();
            DbfHandle* h = nullptr;
            _dbcerr = 0;
            ASSERT_EQ(o.open(p.c_str(), &h), c.status);
            EXPECT_EQ(seam_calls(SEAM_OPEN), 1);
            // One read has to bring the whole header, which is why a file of 65 bytes fails at
            // once with 203.
            EXPECT_EQ(seam_calls(SEAM_READ), 1);
            if (c.status != DBC_OK) {
                EXPECT_EQ(_dbcerr, c.code);
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
                // A refused open must give its slot back, or ten damaged files would use up the
                // slot table.
                for (const DbfHandle& slot : dbf_tables) EXPECT_EQ(slot.state, 0);
                continue;
            }
            uint32_t count = 99;
            EXPECT_EQ(dbf_count(h, &count), DBC_OK);
            EXPECT_EQ(count, c.count);
            // The rows whose count is 2 kept their records, so they also prove that the data is
            // found where the header puts it.
            if (c.count == 2) {
                EXPECT_EQ(read(h, 2), data9(2));
            }
            EXPECT_EQ(dbf_close(h), DBC_OK);
            // A table that was opened and read but not changed is closed without a write.
            EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
        }
    }
}

TEST_F(TableTest, OpenCountsAtMost128DescriptorsWithoutTerminator) {
    std::vector<FieldDescriptor> f(128, field("F", 'C', 1));
    Bytes b = header_image(f, 0);
    // The descriptor scan finds no 0x0D and has to stop by itself at 128, the most fields a table
    // may have; going on would take the bytes behind the header for fields.
    b[b.size() - 2] = 'X';  // no terminator in reach
    b.push_back(0x1A);
    write_bytes(path("W.DBF"), b);
    DbfHandle* h = open(path("W.DBF"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->field_count, 128);
    EXPECT_EQ(h->record_length, 129);
}

// A record longer than the largest block can hold with the end-of-file
// byte is refused; the longest that fits opens with a capacity of 1.
TEST_F(TableTest, OpenRefusesRecordsTheBlockCannotHold) {
    // The table is built as an image because dbf_create refuses C fields of 255 and more than 4000
    // data bytes; opening has wider limits.
    std::vector<FieldDescriptor> f(64, field("F", 'C', 255));
    f.push_back(field("G", 'C', 62));  // 64 * 255 + 62 = 16382 data bytes
    Bytes b = header_image(f, 0);
    b.push_back(0x1A);
    write_bytes(path("L.DBF"), b);
    DbfHandle* h = open(path("L.DBF"));
    ASSERT_NE(h, nullptr);
    // 16382 data bytes and the mark make 16383, and the end-of-file byte fills the 16384-byte
    // block to the last byte.
    EXPECT_EQ(h->record_length, 16383);
    EXPECT_EQ(h->block_size, 16384);
    EXPECT_EQ(h->block_capacity, 1);
    EXPECT_EQ(dbf_close(h), DBC_OK);

    // A record of 16384 bytes would fill the block alone and leave no room for the end-of-file
    // byte.
    f.back() = field("G", 'C', 63);  // one byte more
    b = header_image(f, 0);
    write_bytes(path("L.DBF"), b);
    seam_reset();
    h = nullptr;
    EXPECT_EQ(dbf_open(path("L.DBF").c_str(), &h), DBC_NOT_TABLE);
    EXPECT_EQ(_dbcerr, 206);
    EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
    for (const DbfHandle& slot : dbf_tables) EXPECT_EQ(slot.state, 0);
}

TEST_F(TableTest, OpenFailuresReleaseEverything) {
    std::string p = make_id_table(3);
    struct Case {
        const char* what;
        SeamKind kind;
        long nth;
        int16_t code;
        long closes;
    } cases[] = {
        {"missing file", SEAM_OPEN, 1, 202, 0},
        {"header buffer", SEAM_ALLOC, 1, 3301, 1},
        {"read error", SEAM_READ, 1, 203, 1},
        {"field array", SEAM_ALLOC, 2, 3401, 1},
        {"block", SEAM_ALLOC, 3, 3301, 1},
    };
    for (const Opener& o : kOpeners) {
        SCOPED_TRACE(o.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            seam_reset();
            seam_fail(c.kind, c.nth);
            DbfHandle* h = nullptr;
            EXPECT_EQ(o.open(p.c_str(), &h), DBC_FAILED);
            EXPECT_EQ(_dbcerr, c.code);
            EXPECT_EQ(seam_calls(SEAM_CLOSE), c.closes);
            for (const DbfHandle& slot : dbf_tables) {
                EXPECT_EQ(slot.state, 0);
                EXPECT_EQ(slot.block, nullptr);
                EXPECT_EQ(slot.fields, nullptr);
            }
        }
        // A file that cannot be opened leaves the system's reason.
        expect_open_keeps_reason(o.open, path("NONE.DBF"), p, 202);
    }
}

// ---- header against file -----------------------------------------------------

// dbf_layout sets the header beside the file for the damage a pack must
// refuse, and touches no counter of the seams, so that calling it moves no
// armed fault.
TEST_F(TableTest, LayoutSetsTheHeaderBesideTheFile) {
    Bytes sound = table_image(kId, id_records(3));  // 66 + 3 * 10 + 1 = 97 bytes
    auto with = [&](int at, uint8_t value) {
        Bytes b = sound;
        b[at] = value;
        return b;
    };
    // The terminator sits right behind the fixed 32 bytes, so the header needs 33 bytes though it
    // claims 66.
    Bytes marks(66, 0);  // no field: record length 1, three marks and 0x1A
    marks[0] = 0x03;
    marks[4] = 3;
    marks[8] = 66;
    marks[10] = 1;
    marks[32] = 0x0D;
    marks.insert(marks.end(), {' ', '*', ' ', 0x1A});
    Bytes two = table_image({field("A", 'C', 3), field("B", 'C', 4)}, {" abcdefg"});
    // records_in_file is the file size less the header length, divided by the record length and
    // rounded down. A header length of 40 gives (97 - 40) / 10 = 5, the cut file (95 - 66) / 10 =
    // 2, and a header length past the end gives 0. header_needed reaches up to and including the
    // 0x0D: 32 + 32 + 1 = 65 for one field.
    struct Case {
        const char* what;
        Bytes file;
        DbfLayout expect;  // record_count, header_length, header_needed, record_length, file_size, records_in_file
    } cases[] = {
        {"sound", sound, {3, 66, 65, 10, 97, 3}},
        {"count 0 with records", with(4, 0), {0, 66, 65, 10, 97, 3}},
        {"count above the records", with(4, 5), {5, 66, 65, 10, 97, 3}},
        {"header length inside the descriptors", with(8, 40), {3, 40, 65, 10, 97, 5}},
        {"header length at the terminator", with(8, 64), {3, 64, 65, 10, 97, 3}},
        {"header length past the end", with(8, 200), {3, 200, 65, 10, 97, 0}},
        {"the EOF byte alone", table_image(kId, {}), {0, 66, 65, 10, 67, 0}},
        {"last record cut short", Bytes(sound.begin(), sound.end() - 2), {3, 66, 65, 10, 95, 2}},
        {"record length 1: the EOF byte reads as a record", marks, {3, 66, 33, 1, 70, 4}},
        {"two fields", two, {1, 98, 97, 8, 107, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path("L.DBF"), c.file);
        DbfHandle* h = open(path("L.DBF"));
        ASSERT_NE(h, nullptr);
        // Opening has used the seams, so they are cleared just before the call under test; the
        // loop below then expects zero calls of every kind.
        seam_reset();
        DbfLayout got{};
        ASSERT_EQ(dbf_layout(h, &got), DBC_OK);
        for (int k = 0; k < SEAM_KINDS; ++k) EXPECT_EQ(seam_calls(static_cast<SeamKind>(k)), 0) << "kind " << k;
        EXPECT_EQ(got.record_count, c.expect.record_count);
        EXPECT_EQ(got.header_length, c.expect.header_length);
        EXPECT_EQ(got.header_needed, c.expect.header_needed);
        EXPECT_EQ(got.record_length, c.expect.record_length);
        EXPECT_EQ(got.file_size, c.expect.file_size);
        EXPECT_EQ(got.records_in_file, c.expect.records_in_file);
        EXPECT_EQ(dbf_close(h), DBC_OK);
    }
}

// Records waiting in the block are not in the file; a failure leaves the
// caller's layout as it was.
TEST_F(TableTest, LayoutCountsOnlyWhatIsInTheFile) {
    std::string p = make_id_table(3);
    DbfHandle* h = open(p);
    // The new record lies in the block, so both numbers stay at 3 and the file at 97 bytes until
    // the flush adds 10.
    ASSERT_EQ(dbf_add(h, 4, bytes_of(data9(4))), DBC_OK);
    DbfLayout got{};
    ASSERT_EQ(dbf_layout(h, &got), DBC_OK);
    EXPECT_EQ(got.record_count, 3u);
    EXPECT_EQ(got.records_in_file, 3u);
    EXPECT_EQ(got.file_size, 97u);
    ASSERT_EQ(dbf_flush(h), DBC_OK);
    ASSERT_EQ(dbf_layout(h, &got), DBC_OK);
    EXPECT_EQ(got.record_count, 4u);  // the slot's count, ahead of the header on disk
    EXPECT_EQ(got.records_in_file, 4u);
    EXPECT_EQ(got.file_size, 107u);

    DbfLayout kept;
    // A pattern unlikely to be a result fills the structure, so any byte written on a failing path
    // shows in the memcmp.
    std::memset(&kept, 0xA5, sizeof kept);
    DbfLayout before = kept;
    // The size of a file whose handle went from under the slot cannot be had.
    int saved = dup(h->os_handle);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(close(h->os_handle), 0);
    _dbcerr = 0;
    EXPECT_EQ(dbf_layout(h, &kept), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1002);
    ASSERT_NE(dup2(saved, h->os_handle), -1);  // the number on POSIX, 0 on Windows
    close(saved);
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof kept), 0);
    EXPECT_EQ(dbf_close(h), DBC_OK);

    _dbcerr = 0;
    EXPECT_EQ(dbf_layout(h, &kept), DBC_FAILED);  // closed
    EXPECT_EQ(_dbcerr, 390);
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof kept), 0);
}

// ---- handles -------------------------------------------------------------------

TEST_F(TableTest, TenSlotsThenRefusalAndReuse) {
    std::string p = make_id_table(1);
    DbfHandle* h[DBF_MAX_OPEN];
    for (int i = 0; i < DBF_MAX_OPEN; ++i) {
        h[i] = open(p);
        // An open takes the lowest free slot, so ten opens of one file fill the array in order.
        // SetUp and TearDown keep the array empty between tests, which this relies on.
        EXPECT_EQ(h[i], &dbf_tables[i]);
    }
    DbfHandle* extra = nullptr;
    EXPECT_EQ(dbf_open(p.c_str(), &extra), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 201);
    EXPECT_EQ(extra, nullptr);
    for (DbfHandle* x : h) EXPECT_EQ(dbf_validate(x), DBC_OK);
    // Closing from the middle shows that the search starts at the front again: slot 4 is then the
    // one free slot and is handed out next.
    EXPECT_EQ(dbf_close(h[4]), DBC_OK);
    EXPECT_EQ(dbf_open(p.c_str(), &extra), DBC_OK);
    EXPECT_EQ(extra, h[4]);
}

TEST_F(TableTest, ClosedAndForeignHandlesAreRefused) {
    DbfHandle* h = open(make_id_table(1));
    EXPECT_EQ(dbf_close(h), DBC_OK);
    _dbcerr = 0;
    EXPECT_EQ(dbf_close(h), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 390);

    // The stranger has a state that a real slot could have but lies outside dbf_tables, so a check
    // of the state alone would accept it.
    DbfHandle stranger{};
    stranger.state = DBF_CLEAN;
    uint8_t data[9] = {}, deleted = 0;
    uint16_t length;
    uint8_t m, d, y, n;
    FieldDescriptor f[1];
    uint32_t count;
    // Three kinds of bad handle: a slot that is closed, a structure that is no slot, and null.
    // They must be refused before any field is used, since the null pointer has none.
    for (DbfHandle* bad : {h, &stranger, static_cast<DbfHandle*>(nullptr)}) {
        _dbcerr = 0;
        EXPECT_EQ(dbf_validate(bad), DBC_FAILED);
        EXPECT_EQ(dbf_read(bad, 1, data, &deleted), DBC_FAILED);
        EXPECT_EQ(dbf_add(bad, 1, data), DBC_FAILED);
        EXPECT_EQ(dbf_write(bad, 1, data), DBC_FAILED);
        EXPECT_EQ(dbf_delete(bad, 1), DBC_FAILED);
        EXPECT_EQ(dbf_recall(bad, 1), DBC_FAILED);
        EXPECT_EQ(dbf_info(bad, &length, &m, &d, &y, &n, f), DBC_FAILED);
        EXPECT_EQ(dbf_count(bad, &count), DBC_FAILED);
        EXPECT_EQ(dbf_flush(bad), DBC_FAILED);
        EXPECT_EQ(_dbcerr, 390);
    }
}

// A caller names a slot by number and asks whether a handle is in use
// without disturbing _dbcerr; only the slots' own addresses are handles.
TEST_F(TableTest, SlotsByNumber) {
    for (int n = 0; n < DBF_MAX_OPEN; ++n) {
        EXPECT_EQ(dbf_slot(n), &dbf_tables[n]);
        EXPECT_EQ(dbf_slot_number(dbf_slot(n)), n);
    }
    DbfHandle stranger{};
    stranger.state = DBF_CLEAN;
    // The third address is one past the array's end: it may be formed and compared, but reading
    // through it is not allowed, so the test for a slot must go by address.
    const DbfHandle* others[] = {nullptr, &stranger, &dbf_tables[0] + DBF_MAX_OPEN};
    for (const DbfHandle* other : others) {
        EXPECT_EQ(dbf_slot_number(other), -1);
        EXPECT_FALSE(dbf_slot_used(other));
    }
    for (int bad : {-1, DBF_MAX_OPEN, INT_MIN, INT_MAX}) EXPECT_EQ(dbf_slot(bad), nullptr) << bad;

    std::string p = make_id_table(1);
    // This value is set after the table has been built and must survive the queries as well as a
    // successful open and close; success leaves _dbcerr as it was, so it means something only
    // after a failure.
    _dbcerr = 1234;
    EXPECT_FALSE(dbf_slot_used(dbf_slot(0)));
    DbfHandle* h = open(p);
    ASSERT_EQ(h, dbf_slot(0));
    EXPECT_TRUE(dbf_slot_used(h));
    EXPECT_FALSE(dbf_slot_used(dbf_slot(1)));
    EXPECT_EQ(_dbcerr, 1234);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_FALSE(dbf_slot_used(h));
    EXPECT_EQ(_dbcerr, 1234);
}

// Every code of the list has a text of its own, not empty; no other value
// has one.
TEST(TableCodes, EveryCodeHasATextOfItsOwn) {
#define LISTED(name, number, text) name,
    const std::vector<int16_t> listed = {VANTREL_DBF_CODES(LISTED)};
#undef LISTED
    std::vector<int16_t> with_text;
    std::map<std::string, int> seen;
    for (int code = INT16_MIN; code <= INT16_MAX; ++code) {
        const char* text = dbf_code_text(static_cast<int16_t>(code));
        if (text == nullptr) continue;
        with_text.push_back(static_cast<int16_t>(code));
        EXPECT_NE(std::string(text), "") << code;
        EXPECT_TRUE(seen.emplace(text, code).second) << code << " and " << seen[text] << ": " << text;
    }
    EXPECT_EQ(with_text, listed);  // the list is in code order
}

TEST_F(TableTest, BlockLadderAndCapacity) {
    // The rows come in pairs on both sides of a step: 64 data bytes still take a 512-byte block,
    // 65 take 1024. The next steps lie at 128, 256, 512 and 1024 data bytes. The capacity is
    // (block size - 1) / (data + 1), where the 1 taken off is the end-of-file byte: 511 / 65 = 7
    // and 1023 / 66 = 15.
    struct Case {
        std::vector<int> lengths;  // C fields
        uint16_t block_size;
        uint16_t capacity;
    } cases[] = {
        {{9}, 512, 51},          {{64}, 512, 7},           {{65}, 1024, 15},
        {{128}, 1024, 7},        {{129}, 2048, 15},        {{254, 2}, 2048, 7},
        {{254, 3}, 4096, 15},    {{254, 254, 4}, 4096, 7}, {{254, 254, 5}, 8192, 15},
        {{254, 254, 254, 254, 8}, 8192, 7},
        {{254, 254, 254, 254, 9}, 16384, 15},
    };
    for (const Case& c : cases) {
        std::vector<FieldDescriptor> f;
        for (int len : c.lengths) f.push_back(field("F", 'C', static_cast<uint8_t>(len)));
        SCOPED_TRACE(c.lengths.size());
        std::string p = path("B.DBF");
        ASSERT_EQ(dbf_create(p.c_str(), static_cast<uint8_t>(f.size()), f.data()), DBC_OK);
        DbfHandle* h = open(p);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->block_size, c.block_size);
        EXPECT_EQ(h->block_capacity, c.capacity);
        EXPECT_EQ(dbf_close(h), DBC_OK);
    }
    // The longest record dbf_create allows: 4000 data bytes.
    std::vector<FieldDescriptor> f(15, field("F", 'C', 254));
    f.push_back(field("G", 'C', 190));
    ASSERT_EQ(dbf_create(path("M.DBF").c_str(), 16, f.data()), DBC_OK);
    DbfHandle* h = open(path("M.DBF"));
    // Anything above 1024 data bytes gets 16384, however long it is: 16383 / 4001 leaves room for
    // 4 records.
    EXPECT_EQ(h->block_size, 16384);
    EXPECT_EQ(h->block_capacity, 4);
}

// The bulk block moves the same bytes in windows and batches of its size:
// as many whole records of 10 bytes as it holds.
TEST_F(TableTest, BulkBlockMovesTheSameBytesInLargeWindowsAndBatches) {
    const int n = 8000;
    std::string general = make_id_table(n, "G.DBF");
    std::string p = path("B.DBF");
    ASSERT_EQ(dbf_create(p.c_str(), 1, kId.data()), DBC_OK);
    DbfHandle* h = open(p);
    // One record waits in the small block when the bulk call comes. Exchanging the block without
    // writing it back would lose that record.
    ASSERT_EQ(dbf_add(h, 1, bytes_of(data9(1))), DBC_OK);
    seam_reset();
    ASSERT_EQ(dbf_bulk(h), DBC_OK);  // the waiting record goes back first
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(h->block_size, DBF_BULK_BLOCK);
    // One byte is kept for the 0x1A that goes out behind a batch.
    const int capacity = (DBF_BULK_BLOCK - 1) / 10;  // whole records of 10 bytes
    EXPECT_EQ(h->block_capacity, capacity);
    for (int i = 2; i <= n; ++i) ASSERT_EQ(dbf_add(h, i, bytes_of(data9(i))), DBC_OK);
    ASSERT_EQ(dbf_close(h), DBC_OK);
    // Full batches, the rest at close, the header.
    const int batches = (n - 2) / capacity + 1;
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1 + batches + 1);
    // The other table went through the small block, so equal bytes show that the block size
    // affects the number of calls and not the file.
    EXPECT_EQ(read_bytes(p), read_bytes(general));

    h = open(general);
    ASSERT_EQ(dbf_bulk(h), DBC_OK);
    seam_reset();
    for (int i = 1; i <= n; ++i) ASSERT_EQ(read(h, i), data9(i));
    const int windows = (n - 1) / capacity + 1;
    EXPECT_EQ(seam_calls(SEAM_READ), windows);
    EXPECT_EQ(seam_calls(SEAM_SEEK), windows);
    // With a single window the counts above would hold for nearly any block size; this makes sure
    // that the table is larger than one block.
    EXPECT_GT(windows, 1);
    EXPECT_EQ(read(h, n + 1), "status 3");
    EXPECT_EQ(dbf_close(h), DBC_OK);
}

TEST_F(TableTest, BulkBlockRefusedKeepsTheTableWorking) {
    std::string p = make_id_table(5);
    DbfHandle* h = open(p);
    // The larger block must be obtained before the old one is given up. The block size of 512 and
    // the read of record 5 show that the table goes on with what it had.
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(dbf_bulk(h), DBC_FAILED);
    EXPECT_EQ(_dbcerr, DBF_ERR_MEMORY);
    EXPECT_EQ(h->block_size, 512);
    EXPECT_EQ(read(h, 5), data9(5));
    EXPECT_EQ(dbf_bulk(nullptr), DBC_FAILED);
    EXPECT_EQ(_dbcerr, DBF_ERR_HANDLE);
    // A write-back that fails is the bulk call's failure, with its code.
    ASSERT_EQ(dbf_add(h, 6, bytes_of(data9(6))), DBC_OK);
    seam_fail(SEAM_WRITE, 1);
    EXPECT_EQ(dbf_bulk(h), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, DBF_ERR_WRITE);
    // The failed write-back dropped record 6 and changed nothing in the file, so the close has
    // nothing to write and succeeds.
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), read_bytes(make_id_table(5, "F.DBF")));
}

// ---- close ---------------------------------------------------------------------

TEST_F(TableTest, ReadOnlyRunLeavesTheFileUntouched) {
    std::string p = make_id_table(25);
    Bytes b = read_bytes(p);
    // The old date is a tracer: a close that rewrote the header would put today's date over it.
    b[1] = 99, b[2] = 12, b[3] = 31;  // an old update date
    write_bytes(p, b);
    seam_reset();
    DbfHandle* h = open(p);
    for (int i = 1; i <= 25; ++i) EXPECT_EQ(read(h, i), data9(i));
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    EXPECT_EQ(read_bytes(p), b);
}

TEST_F(TableTest, CloseAfterDeleteRewritesDateAndCountOnly) {
    std::string p = make_id_table(12);
    Bytes b = read_bytes(p);
    b[1] = 99, b[2] = 12, b[3] = 31;
    write_bytes(p, b);
    DbfHandle* h = open(p);
    ASSERT_EQ(dbf_delete(h, 7), DBC_OK);
    seam_reset();
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 2);  // the window, then 7 header bytes
    Bytes after = read_bytes(p);
    Bytes t = today_bytes();
    EXPECT_EQ(Bytes(after.begin() + 1, after.begin() + 4), t);
    EXPECT_EQ(le_get(&after[4], 4), 12u);
    b[1] = t[0], b[2] = t[1], b[3] = t[2];
    b[66 + 6 * 10] = '*';
    EXPECT_EQ(after, b);
}

TEST_F(TableTest, CloseFailuresAndTheFirstOneStands) {
    // A close with a changed window seeks and writes twice, for the window and then for the
    // header, so the second seek or write is the header's. A limit of 6 cuts the 7 header bytes by
    // one.
    struct Case {
        const char* what;
        SeamKind kind;
        long nth;
        long limit;
        int16_t status;
        int16_t code;
    } cases[] = {
        {"header seek", SEAM_SEEK, 2, -1, DBC_FAILED, 301},
        {"header write short", SEAM_WRITE, 2, 6, DBC_SHORT_WRITE, 302},
        {"file close", SEAM_CLOSE, 1, -1, DBC_FAILED, 303},
        {"write-back, then close fails too", SEAM_WRITE, 1, 5, DBC_SHORT_WRITE, 1206},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = make_id_table(3);
        DbfHandle* h = open(p);
        ASSERT_EQ(dbf_delete(h, 2), DBC_OK);
        seam_reset();
        seam_fail(c.kind, c.nth, c.limit);
        // Both faults strike in this row. The code of the write-back has to stay, as it names the
        // loss of data that the later close failure would hide.
        if (c.code == 1206) seam_fail(SEAM_CLOSE, 1);
        EXPECT_EQ(dbf_close(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        // A failed close frees the slot all the same, so a caller must not try the close again:
        // the handle is no longer valid.
        EXPECT_EQ(h->state, 0);
        EXPECT_EQ(dbf_validate(h), DBC_FAILED);
    }
}

// A failed write-back at close still updates the header when an earlier
// write-back changed the file, and still frees the slot.
TEST_F(TableTest, CloseKeepsTheCountOfWhatReachedTheFile) {
    std::string p = make_id_table(0);
    DbfHandle* h = open(p);
    for (int i = 1; i <= 52; ++i) ASSERT_EQ(dbf_add(h, i, bytes_of(data9(i))), DBC_OK);
    seam_reset();
    seam_fail(SEAM_WRITE, 1, -1);
    EXPECT_EQ(dbf_close(h), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 1206);
    Bytes b = read_bytes(p);
    EXPECT_EQ(le_get(&b[4], 4), 51u);
    EXPECT_EQ(b.size(), 66u + 51 * 10 + 1);
}

// A read-only handle reads as any other; what is changed through it waits
// in memory and its write-back fails, so the file keeps every byte and the
// header is not rewritten.
TEST_F(TableTest, ReadOnlyHandleNeverChangesTheFile) {
    // The changes are lambdas without captures, so they turn into plain function pointers. Each
    // makes one change in memory and then takes the step that has to send it to the file.
    struct Case {
        const char* what;
        int16_t (*change)(DbfHandle* h);  // answers the status of the step that sends the block back
        int16_t status;                   // that status
        int16_t code;                     // and its code
    } cases[] = {
        {"rewrite, at close",
         [](DbfHandle* h) {
             EXPECT_EQ(dbf_write(h, 2, bytes_of(data9(2, 'W'))), DBC_OK);
             return dbf_close(h);
         },
         DBC_SHORT_WRITE, 1206},
        {"delete, then a read elsewhere",
         [](DbfHandle* h) {
             EXPECT_EQ(dbf_delete(h, 1), DBC_OK);
             uint8_t data[9], deleted;
             return dbf_read(h, 55, data, &deleted);
         },
         DBC_SHORT_WRITE, 1206},
        {"append, at close",
         [](DbfHandle* h) {
             EXPECT_EQ(dbf_add(h, 61, bytes_of(data9(61))), DBC_OK);
             return dbf_close(h);
         },
         DBC_SHORT_WRITE, 1206},
        {"a full batch, in the add that fills it",
         [](DbfHandle* h) {
             // 61 to 110 are 50 waiting records; the 51st, number 111, fills the block and starts
             // the write-back inside dbf_add.
             for (int i = 61; i < 61 + 50; ++i) EXPECT_EQ(dbf_add(h, i, bytes_of(data9(i))), DBC_OK);
             return dbf_add(h, 111, bytes_of(data9(111)));
         },
         DBC_SHORT_WRITE, 1206},
        {"insert, at close",
         [](DbfHandle* h) {
             EXPECT_EQ(dbf_add(h, 1, bytes_of(data9(1, 'I'))), DBC_OK);
             return dbf_close(h);
         },
         DBC_SHORT_WRITE, 1214},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = make_id_table(60);
        Bytes b = read_bytes(p);
        b[1] = 99, b[2] = 12, b[3] = 31;  // an old date, which a header rewrite would change
        write_bytes(p, b);
        DbfHandle* h = nullptr;
        ASSERT_EQ(dbf_open_read(p.c_str(), &h), DBC_OK);
        // Record 60 is read before record 1 so that the window ends up on records 1 to 51. The
        // rewrite and the delete find their record there, and the read of 55 lies outside.
        EXPECT_EQ(read(h, 60), data9(60));
        EXPECT_EQ(read(h, 1), data9(1));
        _dbcerr = 0;
        EXPECT_EQ(c.change(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        // The rows that end in a close have freed the slot already. In the others the failed
        // write-back has dropped the change, so this close succeeds.
        if (h->state != 0) {
            EXPECT_EQ(dbf_close(h), DBC_OK);  // nothing waits any more
        }
        EXPECT_EQ(dbf_validate(h), DBC_FAILED);
        EXPECT_EQ(read_bytes(p), b);
    }
}

// ---- reading -------------------------------------------------------------------

TEST_F(TableTest, ReadWalksOneWindowPerBlock) {
    DbfHandle* h = open(make_id_table(25));
    // The reset comes after the open because reading the header uses the read seam too. The 25
    // records are 250 bytes and fit into one 512-byte block.
    seam_reset();
    for (int i = 1; i <= 25; ++i) EXPECT_EQ(read(h, i), data9(i));
    EXPECT_EQ(seam_calls(SEAM_SEEK), 1);
    EXPECT_EQ(seam_calls(SEAM_READ), 1);
    // One past the count, zero, and the ends of the integer type: a check that computed recno - 1
    // before comparing could overflow at INT32_MIN.
    for (int32_t bad : {26, 0, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(bad);
        _dbcerr = 0;
        EXPECT_EQ(read(h, bad), "status 3");
        EXPECT_EQ(_dbcerr, 401);
    }
}

TEST_F(TableTest, AWindowStartsAtTheRequestedRecord) {
    DbfHandle* h = open(make_id_table(60));
    seam_reset();
    EXPECT_EQ(read(h, 55), data9(55));
    // The table ends at record 60, so a window from 55 holds 6 records. It is not moved back to
    // fill the block.
    EXPECT_EQ(h->block_first, 55u);
    EXPECT_EQ(h->block_used, 6);
    EXPECT_EQ(read(h, 3), data9(3));
    // Going backwards needs a new window, since record 3 lies in front of the first one; this
    // window reaches from 3 to 53.
    EXPECT_EQ(h->block_first, 3u);
    EXPECT_EQ(h->block_used, 51);  // 512 / 10
    EXPECT_EQ(seam_calls(SEAM_READ), 2);
    EXPECT_EQ(seam_calls(SEAM_SEEK), 2);
}

// A mark other than " " and "*" is damage (a header length that shifts
// every record makes letters of them): the record is not handed back as a
// deleted one, and the records beside it read as they are.
TEST_F(TableTest, AMarkNeitherSpaceNorStarIsDamage) {
    std::string p = make_id_table(4);
    Bytes b = read_bytes(p);
    b[66 + 10] = '*';
    b[66 + 20] = 'X';
    b[66 + 30] = 0;
    write_bytes(p, b);
    DbfHandle* h = open(p);
    EXPECT_EQ(read(h, 1), data9(1));
    EXPECT_EQ(read(h, 2), data9(2) + "*");
    uint8_t data[9] = {'k', 'e', 'p', 't'}, deleted = 7;
    for (int32_t recno : {3, 4}) {
        _dbcerr = 0;
        EXPECT_EQ(dbf_read(h, recno, data, &deleted), DBC_FAILED);
        EXPECT_EQ(_dbcerr, DBF_ERR_MARK_BYTE);
        EXPECT_EQ(data[0], 'k');  // nothing handed back
        EXPECT_EQ(deleted, 7);
    }
    EXPECT_EQ(read(h, 1), data9(1));
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), b);
}

// The one soundness check: every way a header can disagree with its file,
// the end-of-file byte of one-byte records, and a longer header that is
// no damage.
TEST_F(TableTest, CheckTellsWhereTheHeaderDisagreesWithItsFile) {
    const Bytes sound = read_bytes(make_id_table(3));  // header 66, records of 10, 0x1A
    auto with = [&](std::size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = sound;
        for (uint8_t v : bytes) b[at++] = v;
        return b;
    };
    auto marks = [](std::initializer_list<uint8_t> tail) {  // no field: record length 1
        Bytes b(66, 0);
        b[0] = 0x03;
        b[4] = 3;
        b[8] = 66;
        b[10] = 1;
        b[32] = 0x0D;
        b.insert(b.end(), tail);
        return b;
    };
    Bytes longer = sound;  // a header of one more byte, records behind it
    longer[8] = 67;
    longer.insert(longer.begin() + 66, 0);
    Bytes uncut = sound;
    uncut.pop_back();  // no end-of-file byte
    Bytes padded = sound;  // the file's end is end-of-file bytes, two records' worth and more
    padded.insert(padded.end(), 24, 0x1A);
    struct Case {
        const char* what;
        Bytes file;
        int16_t status, code;
        uint64_t held;
    } cases[] = {
        {"sound", sound, DBC_OK, 0, 3},
        {"no end-of-file byte", uncut, DBC_OK, 0, 3},
        {"a longer header", longer, DBC_OK, 0, 3},
        {"header length at the terminator", with(8, {64}), DBC_NOT_TABLE, DBF_ERR_HEADER_CUT, 3},
        {"count below the records", with(4, {2}), DBC_NOT_TABLE, DBF_ERR_RECORDS_UNCOUNTED, 3},
        {"count above the records", with(4, {5}), DBC_NOT_TABLE, DBF_ERR_RECORDS_MISSING, 3},
        {"last record torn", Bytes(sound.begin(), sound.end() - 3), DBC_NOT_TABLE, DBF_ERR_RECORDS_MISSING, 2},
        {"one-byte records, end-of-file byte", marks({' ', '*', ' ', 0x1A}), DBC_OK, 0, 3},
        {"one-byte records, none", marks({' ', '*', ' '}), DBC_OK, 0, 3},
        {"one-byte records, one uncounted", marks({' ', '*', ' ', ' '}), DBC_NOT_TABLE,
         DBF_ERR_RECORDS_UNCOUNTED, 4},
        {"padded to a block with end-of-file bytes", padded, DBC_OK, 0, 3},
        {"header length a byte short", with(8, {65}), DBC_NOT_TABLE, DBF_ERR_MARKS_ASIDE, 3},
        {"first record's mark a letter", with(66, {'X'}), DBC_NOT_TABLE, DBF_ERR_MARKS_ASIDE, 3},
        {"last record's mark a letter", with(86, {'X'}), DBC_NOT_TABLE, DBF_ERR_MARKS_ASIDE, 3},
        {"a middle record's mark is read with the record", with(76, {'X'}), DBC_OK, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path("C.DBF"), c.file);
        DbfHandle* h = open(path("C.DBF"));
        ASSERT_NE(h, nullptr);
        DbfLayout layout{};
        uint64_t held = 99;
        _dbcerr = 0;
        EXPECT_EQ(dbf_check(h, &layout, &held), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(dbf_close(h), DBC_OK);
    }
    EXPECT_EQ(dbf_check(nullptr, nullptr, nullptr), DBC_FAILED);
    EXPECT_EQ(_dbcerr, DBF_ERR_HANDLE);
    // A mark that cannot be read leaves the table unjudged.
    write_bytes(path("C.DBF"), sound);
    DbfHandle* h = open(path("C.DBF"));
    ASSERT_NE(h, nullptr);
    DbfLayout layout{};
    uint64_t held = 0;
    seam_fail(SEAM_READ, 2);
    EXPECT_EQ(dbf_check(h, &layout, &held), DBC_FAILED);
    EXPECT_EQ(_dbcerr, DBF_ERR_READ);
    seam_reset();
    EXPECT_EQ(dbf_close(h), DBC_OK);
}

// What a header's bytes say of its descriptors, without the file: where
// the list ends, whether the terminator ends it, and the fewest fields
// whose lengths fit the record length.
TEST(TableHeader, ExamineFindsTheDescriptorsAndTheTerminator) {
    auto header = [](int fields, uint16_t record_length, std::size_t n) {
        Bytes b(n, 0);
        b[DBF_HDR_VERSION] = DBF_VERSION_PLAIN;
        le_put(b, DBF_HDR_COUNT, 4, 3);
        le_put(b, DBF_HDR_HEADER_LENGTH, 2, dbf_header_length_for(fields));
        le_put(b, DBF_HDR_RECORD_LENGTH, 2, record_length);
        for (int k = 1; k <= fields; ++k) b[DBF_DESC_SIZE * k + DBF_DESC_LENGTH] = 5;
        if (static_cast<std::size_t>(DBF_DESC_SIZE * (fields + 1)) < n) b[DBF_DESC_SIZE * (fields + 1)] = 0x0D;
        return b;
    };
    auto with = [](Bytes b, std::size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    const Bytes two = header(2, 11, 100);  // header length 98
    struct Case {
        const char* what;
        Bytes bytes;
        uint64_t file_size;
        bool known, terminated;
        int fields, fit;
        uint32_t lengths;
        uint64_t records;
    } cases[] = {
        {"two fields, terminated", two, 98 + 3 * 11 + 1, true, true, 2, 2, 10, 3},
        {"the terminator missing", with(two, 96, 'X'), 98, true, false, 2, 2, 10, 0},
        {"lengths that never fit", header(2, 40, 100), 98, true, true, 2, -1, 10, 0},
        {"one field fits, the list runs on", header(2, 6, 100), 98 + 6, true, true, 2, 1, 10, 1},
        {"no field", header(0, 1, 66), 34 + 3, true, true, 0, -1, 0, 3},
        {"the last slot not wholly read", header(2, 11, 97), 98, true, true, 2, 2, 10, 0},
        {"the list ends with the bytes, the slot behind unweighed", header(2, 11, 96), 98, true, false, 2, -1, 10, 0},
        {"128 fields", header(128, 641, 4130), 4130 + 641, true, true, 128, 128, 640, 1},
        {"an unknown version", with(two, DBF_HDR_VERSION, 0x30), 98, false, true, 2, 2, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbfHeader h{};
        dbf_header_examine(c.bytes.data(), c.bytes.size(), c.file_size, &h);
        EXPECT_EQ(h.version_known, c.known);
        EXPECT_EQ(h.terminated, c.terminated);
        EXPECT_EQ(h.fields, c.fields);
        EXPECT_EQ(h.fields_fit, c.fit);
        EXPECT_EQ(h.field_lengths, c.lengths);
        EXPECT_EQ(h.records_in_file, c.records);
        EXPECT_EQ(h.record_count, 3u);
    }
}

TEST_F(TableTest, ReadFailuresReleaseTheBlock) {
    struct Case {
        const char* what;
        SeamKind kind;
        long limit;
        int16_t code;
    } cases[] = {
        {"seek", SEAM_SEEK, -1, 402},
        {"read error", SEAM_READ, -1, 403},
        {"read short of the record", SEAM_READ, 9, 403},
    };
    DbfHandle* h = open(make_id_table(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seam_fail(c.kind, 1, c.limit);
        EXPECT_EQ(read(h, 3), "status 1");
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(h->block, nullptr);
        // The failed load gave the block back, so this read has to obtain a new one. It also shows
        // that the fault is spent and the handle still works.
        EXPECT_EQ(read(h, 4), data9(4));  // a new block, a window of 4 and 5
    }
    // An allocation fault strikes only where memory is asked for; with the block still held the
    // read would not allocate and the fault would stay armed.
    dbf_block_free(h);
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(read(h, 2), "status 1");
    EXPECT_EQ(_dbcerr, 3301);
    EXPECT_EQ(read(h, 2), data9(2));
}

// A slot in no block state, and a batch that breaks B6 or B7, are left by
// no operation: a debug build stops where a call meets one; a release build
// refuses it with its code and writes nothing.
TEST_F(TableTest, NoBlockStateIsRefused) {
    const std::string p = make_id_table(2);
    DbfHandle* h = open(p);
    const Bytes before = read_bytes(p);
    uint32_t count;
    uint8_t data[9] = {};
    struct Case {
        const char* what;
        uint8_t state;
        uint16_t block_used;
        uint32_t block_first;
        std::function<int16_t()> call;
        int16_t code;
    } cases[] = {
        {"dbf_count", 3, 0, 0, [&] { return dbf_count(h, &count); }, DBF_ERR_STATE},
        {"dbf_read", 3, 0, 0, [&] { return dbf_read(h, 1, data, data); }, DBF_ERR_STATE},
        {"dbf_add", 3, 0, 0, [&] { return dbf_add(h, 1, data); }, DBF_ERR_STATE},
        {"dbf_delete", 3, 0, 0, [&] { return dbf_delete(h, 1); }, DBF_ERR_STATE},
        {"dbf_bulk", 3, 0, 0, [&] { return dbf_bulk(h); }, DBF_ERR_STATE},
        {"dbf_flush of no state", 3, 1, 1, [&] { return dbf_flush(h); }, DBF_ERR_FLUSH_STATE},
        {"dbf_flush of an insertion past the records", DBF_INSERT, 1, 3, [&] { return dbf_flush(h); },
         DBF_ERR_FLUSH_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (h->block == nullptr) {
            ASSERT_EQ(dbf_block_alloc(h->block_size, h), DBC_OK);
        }
        h->state = c.state;
        h->block_used = c.block_used;
        h->block_first = c.block_first;
#ifdef NDEBUG
        _dbcerr = 0;
        EXPECT_EQ(c.call(), DBC_FAILED);
        EXPECT_EQ(_dbcerr, c.code);
#else
        EXPECT_DEATH(c.call(), "assertion failed");
#endif
        h->state = DBF_CLEAN;
        h->block_used = 0;
        h->block_first = 0;
    }
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), before);
}

// ---- adding ----------------------------------------------------------------------

TEST_F(TableTest, WaitingRecordsCarryTheirNumbers) {
    std::string p = make_id_table(0);
    DbfHandle* h = open(p);
    seam_reset();
    // The three records stay in the block, where they count, can be read by number and bound the
    // range: with 3 records the next add may use 1 to 4, so 5 and 0 are refused.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(dbf_add(h, i, bytes_of(data9(i, 'N'))), DBC_OK);
    uint32_t count = 0;
    EXPECT_EQ(dbf_count(h, &count), DBC_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read(h, 2), data9(2, 'N'));
    EXPECT_EQ(read(h, 4), "status 3");
    uint8_t data[9] = {};
    EXPECT_EQ(dbf_add(h, 5, data), DBC_RANGE);
    EXPECT_EQ(_dbcerr, 501);
    EXPECT_EQ(dbf_add(h, 0, data), DBC_RANGE);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), table_image(kId, {live(data9(1, 'N')), live(data9(2, 'N')), live(data9(3, 'N'))}));
}

TEST_F(TableTest, FullBatchGoesOutInOneWrite) {
    std::string p = make_id_table(0);
    DbfHandle* h = open(p);
    seam_reset();
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(dbf_add(h, i, bytes_of(data9(i))), DBC_OK);
    // The block has room for 51 records, (512 - 1) / 10. With 50 it is not yet full and nothing is
    // written.
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    ASSERT_EQ(dbf_add(h, 51, bytes_of(data9(51))), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_SEEK), 1);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(read_bytes(p).size(), 66u + 511);  // 51 records and 0x1A at once
    // The slot's own count moves when the batch has reached the file, while dbf_count also
    // includes waiting records.
    EXPECT_EQ(h->record_count, 51u);
    EXPECT_EQ(h->block_used, 0);
    // The next add starts a new batch in the emptied block, numbered on from the count.
    ASSERT_EQ(dbf_add(h, 52, bytes_of(data9(52))), DBC_OK);
    EXPECT_EQ(h->block_first, 52u);
    EXPECT_EQ(h->block_used, 1);
    EXPECT_EQ(h->state, DBF_APPEND);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), table_image(kId, id_records(52)));
}

TEST_F(TableTest, InsertionMovesTheTail) {
    std::string p = make_id_table(5);
    DbfHandle* h = open(p);
    seam_reset();
    ASSERT_EQ(dbf_add(h, 3, bytes_of(data9(3, 'N'))), DBC_OK);
    EXPECT_EQ(h->state, DBF_INSERT);
    // The inserted record is answered from memory, under its new number, although the file still
    // holds the old record 3 at that place.
    EXPECT_EQ(read(h, 3), data9(3, 'N'));
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    // Record 4 is the former record 3; reading it writes the batch back.
    EXPECT_EQ(read(h, 4), data9(3));
    EXPECT_EQ(seam_calls(SEAM_READ), 2);   // one chunk of the tail, one window
    EXPECT_EQ(seam_calls(SEAM_WRITE), 2);  // the moved tail, the batch
    EXPECT_EQ(dbf_close(h), DBC_OK);
    std::vector<std::string> r = id_records(5);
    r.insert(r.begin() + 2, live(data9(3, 'N')));
    EXPECT_EQ(read_bytes(p), table_image(kId, r));
}

TEST_F(TableTest, AppendThenInsertWritesTheAppendFirst) {
    std::string p = make_id_table(5);
    DbfHandle* h = open(p);
    seam_reset();
    ASSERT_EQ(dbf_add(h, 6, bytes_of(data9(6, 'A'))), DBC_OK);
    // Record 3 does not follow the waiting record 6, so the two cannot share a batch; the append
    // is written first and the count becomes 6 before the insertion begins.
    ASSERT_EQ(dbf_add(h, 3, bytes_of(data9(3, 'I'))), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(h->record_count, 6u);
    ASSERT_EQ(dbf_add(h, 4, bytes_of(data9(4, 'I'))), DBC_OK);  // joins the batch
    EXPECT_EQ(h->block_used, 2);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    std::vector<std::string> r = id_records(5);
    r.push_back(live(data9(6, 'A')));
    // The model repeats the steps: five records, the append behind them, then the two insertions
    // in front of the old record 3.
    r.insert(r.begin() + 2, {live(data9(3, 'I')), live(data9(4, 'I'))});
    EXPECT_EQ(read_bytes(p), table_image(kId, r));
}

// A tail of several chunks moves from the end backwards: the result must
// match a model of the records.
TEST_F(TableTest, InsertionInFrontOfALongTail) {
    std::string p = make_id_table(2000);  // 19991 bytes to move: three chunks
    DbfHandle* h = open(p);
    seam_reset();
    ASSERT_EQ(dbf_add(h, 2, bytes_of(data9(1, 'N'))), DBC_OK);
    // Number 3 follows directly on 2, so both records form one batch and the tail moves once, by
    // 20 bytes.
    ASSERT_EQ(dbf_add(h, 3, bytes_of(data9(2, 'N'))), DBC_OK);
    ASSERT_EQ(dbf_flush(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_READ), 3);
    // Three writes move the tail and one puts the batch into the gap. One allocation means that
    // all the chunks share a single move buffer.
    EXPECT_EQ(seam_calls(SEAM_WRITE), 4);
    EXPECT_EQ(seam_calls(SEAM_ALLOC), 1);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    std::vector<std::string> r = id_records(2000);
    r.insert(r.begin() + 1, {live(data9(1, 'N')), live(data9(2, 'N'))});
    EXPECT_EQ(read_bytes(p), table_image(kId, r));
}

TEST_F(TableTest, RecordLengthOneHoldsOnlyMarks) {
    // A field of length 0 leaves the mark as the whole record, so a block takes 511 records beside
    // the end byte.
    Bytes b = header_image({field("E", 'C', 0)}, 0);
    b.push_back(0x1A);
    write_bytes(path("E.DBF"), b);
    DbfHandle* h = open(path("E.DBF"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->block_capacity, 511);
    // There are no data bytes to copy, so a null data pointer is allowed here, for the add as for
    // the read below.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(dbf_add(h, i, nullptr), DBC_OK);
    ASSERT_EQ(dbf_delete(h, 2), DBC_OK);
    uint8_t deleted = 9;
    EXPECT_EQ(dbf_read(h, 2, nullptr, &deleted), DBC_OK);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    Bytes after = read_bytes(path("E.DBF"));
    EXPECT_EQ(Bytes(after.end() - 4, after.end()), (Bytes{' ', '*', ' ', 0x1A}));
}

// ---- marks -----------------------------------------------------------------------

TEST_F(TableTest, DeleteRecallAndRewrite) {
    DbfHandle* h = open(make_id_table(10));
    ASSERT_EQ(dbf_delete(h, 7), DBC_OK);
    EXPECT_EQ(read(h, 7), data9(7) + "*");
    ASSERT_EQ(dbf_recall(h, 7), DBC_OK);
    EXPECT_EQ(read(h, 7), data9(7));
    ASSERT_EQ(dbf_delete(h, 8), DBC_OK);
    // Rewriting a deleted record also makes it live: the read that follows shows no '*'. A caller
    // who wants to keep the mark has to delete the record again.
    ASSERT_EQ(dbf_write(h, 8, bytes_of(data9(8, 'W'))), DBC_OK);
    EXPECT_EQ(read(h, 8), data9(8, 'W'));
    for (int32_t bad : {0, 11}) {
        EXPECT_EQ(dbf_delete(h, bad), DBC_RANGE);
        EXPECT_EQ(_dbcerr, 701);
        EXPECT_EQ(dbf_write(h, bad, bytes_of(data9(1))), DBC_RANGE);
        EXPECT_EQ(dbf_recall(h, bad), DBC_RANGE);
    }
}

TEST_F(TableTest, MarksInOneWindowCostOneWrite) {
    std::string p = make_id_table(30);
    DbfHandle* h = open(p);
    seam_reset();
    // The first delete loads a window that starts at record 11 and holds the other nine, so one
    // read serves them all and the changes gather in memory.
    for (int i = 11; i <= 20; ++i) ASSERT_EQ(dbf_delete(h, i), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_READ), 1);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    EXPECT_EQ(h->state, DBF_DIRTY);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 2);  // the window and the header
    std::vector<std::string> r = id_records(30);
    // Record i is element i - 1, and the mark is the first character of its string.
    for (int i = 11; i <= 20; ++i) r[i - 1][0] = '*';
    EXPECT_EQ(read_bytes(p), table_image(kId, r));

    // A record outside the window sends the window back first.
    h = open(p);
    // The recall of a record that is not deleted still makes the window dirty, which is what the
    // read of record 2 then has to send back. The window starts at 25, so record 2 is outside.
    ASSERT_EQ(dbf_recall(h, 25), DBC_OK);
    seam_reset();
    EXPECT_EQ(read(h, 2), data9(2));
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(h->state, DBF_CLEAN);
}

TEST_F(TableTest, MarksReachWaitingRecords) {
    std::string p = make_id_table(2);
    DbfHandle* h = open(p);
    ASSERT_EQ(dbf_add(h, 3, bytes_of(data9(3))), DBC_OK);
    ASSERT_EQ(dbf_add(h, 4, bytes_of(data9(4))), DBC_OK);
    ASSERT_EQ(dbf_delete(h, 4), DBC_OK);
    ASSERT_EQ(dbf_write(h, 3, bytes_of(data9(3, 'W'))), DBC_OK);
    // Marking or rewriting a waiting record must not turn the state into DBF_DIRTY: the batch
    // still has to be written as an append with its end byte, not as a rewrite in place.
    EXPECT_EQ(h->state, DBF_APPEND);
    EXPECT_EQ(read(h, 4), data9(4) + "*");
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), table_image(kId, {live(data9(1)), live(data9(2)), live(data9(3, 'W')),
                                              "*" + data9(4)}));
}

TEST_F(TableTest, MarkFailures) {
    DbfHandle* h = open(make_id_table(60));
    // No block held: the window cannot be loaded.
    dbf_block_free(h);
    seam_fail(SEAM_READ, 1);
    EXPECT_EQ(dbf_delete(h, 5), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 702);
    EXPECT_EQ(h->block, nullptr);
    dbf_block_free(h);
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(dbf_delete(h, 5), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 3301);
    // A window held, the record lies outside it.
    ASSERT_EQ(dbf_delete(h, 5), DBC_OK);
    seam_fail(SEAM_WRITE, 1);
    EXPECT_EQ(dbf_delete(h, 59), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 1206);
    EXPECT_EQ(h->block, nullptr);
    EXPECT_EQ(read(h, 5), data9(5));  // the lost change never reached the file
    // The read above left an unchanged window, so nothing is written back and the first seek
    // belongs to loading the new one.
    seam_fail(SEAM_SEEK, 1);
    EXPECT_EQ(dbf_delete(h, 59), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 703);
}

// ---- write-back failures ---------------------------------------------------------

// Each row arms one fault during the write-back of a batch and expects one
// status and code; afterwards the block is gone, the count and the flag
// kept, and no byte in front of the insertion point has changed.
TEST_F(TableTest, WriteBackFailures) {
    // The rows follow the steps of an insertion: seek to the place (1202), move buffer, seek to
    // the last chunk, read it, seek to its new place, write it. The fourth seek goes to the next
    // chunk (1215) if there is one, otherwise to the gap (1216), which is why 1215 needs the table
    // of 2000 records. The batch itself is the second write of a short table.
    struct Case {
        const char* what;
        int records;  // in the table before the batch
        int32_t at;   // where the batch of two goes
        SeamKind kind;
        long nth;
        long limit;
        int16_t status;
        int16_t code;
    } cases[] = {
        {"append seek", 5, 6, SEAM_SEEK, 1, -1, DBC_FAILED, 1201},
        {"append short write", 5, 6, SEAM_WRITE, 1, 12, DBC_SHORT_WRITE, 1206},
        {"insert seek", 5, 3, SEAM_SEEK, 1, -1, DBC_FAILED, 1202},
        {"move buffer", 5, 3, SEAM_ALLOC, 1, -1, DBC_FAILED, 1210},
        {"seek to last chunk", 5, 3, SEAM_SEEK, 2, -1, DBC_FAILED, 1211},
        {"chunk read", 5, 3, SEAM_READ, 1, -1, DBC_FAILED, 1212},
        {"seek to new place", 5, 3, SEAM_SEEK, 3, -1, DBC_FAILED, 1213},
        {"chunk short write", 5, 3, SEAM_WRITE, 1, 4, DBC_SHORT_WRITE, 1214},
        {"seek to gap", 5, 3, SEAM_SEEK, 4, -1, DBC_FAILED, 1216},
        {"batch short write", 5, 3, SEAM_WRITE, 2, 3, DBC_SHORT_WRITE, 1206},
        {"seek to next chunk", 2000, 3, SEAM_SEEK, 4, -1, DBC_FAILED, 1215},
        {"short chunk in front of a whole one", 2000, 3, SEAM_READ, 2, 100, DBC_FAILED, 1212},
        {"rewrite seek", 5, 0, SEAM_SEEK, 1, -1, DBC_FAILED, 1203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = make_id_table(c.records);
        Bytes before = read_bytes(p);
        DbfHandle* h = open(p);
        // The value 0 marks the row that rewrites in place: a delete makes the window dirty and no
        // record is added.
        if (c.at == 0) {
            ASSERT_EQ(dbf_delete(h, 2), DBC_OK);
        } else {
            ASSERT_EQ(dbf_add(h, c.at, bytes_of(data9(1, 'N'))), DBC_OK);
            ASSERT_EQ(dbf_add(h, c.at + 1, bytes_of(data9(2, 'N'))), DBC_OK);
        }
        seam_reset();
        seam_fail(c.kind, c.nth, c.limit);
        EXPECT_EQ(dbf_flush(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(h->block, nullptr);
        EXPECT_EQ(h->block_used, 0);
        // The count must not include records whose write failed, or the header would promise data
        // that the file does not hold.
        EXPECT_EQ(h->record_count, static_cast<uint32_t>(c.records));
        EXPECT_EQ(h->modified, 0);
        Bytes after = read_bytes(p);
        // For the insertion at 3 the front is 66 + 2 * 10 = 86 bytes. For the append at 6 and for
        // the rewrite it is 116, the header and all five records.
        size_t front = 66 + 10 * static_cast<size_t>(c.at > 0 ? c.at - 1 : c.records);
        ASSERT_GE(after.size(), front);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(front)),
                  Bytes(before.begin(), before.begin() + static_cast<long>(front)));
        seam_reset();
        EXPECT_EQ(dbf_close(h), DBC_OK);
        // The modified flag is still 0, so the close leaves the header alone and the old count
        // goes on describing the file.
        EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    }
}

TEST_F(TableTest, FailedWriteBackBeforeAnAddIsStatus4) {
    DbfHandle* h = open(make_id_table(5));
    ASSERT_EQ(dbf_add(h, 6, bytes_of(data9(6))), DBC_OK);
    seam_fail(SEAM_SEEK, 1);
    // The seek failure makes dbf_flush answer DBC_FAILED, but dbf_add answers DBC_SHORT_WRITE for
    // a write-back that failed, so a caller can tell the loss of earlier records from a failure of
    // its own add. _dbcerr keeps the precise reason.
    EXPECT_EQ(dbf_add(h, 2, bytes_of(data9(2, 'N'))), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 1201);
    EXPECT_EQ(h->block, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(dbf_count(h, &count), DBC_OK);
    EXPECT_EQ(count, 5u);
    // The block went with the failed write-back, so this add has to allocate. The add after it
    // repeats the same number, 6, because the lost record never counted.
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(dbf_add(h, 6, bytes_of(data9(6))), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 3301);
    ASSERT_EQ(dbf_add(h, 6, bytes_of(data9(6))), DBC_OK);
}

// A failed write-back releases the block once, in dbf_flush, whichever call
// sent the block back: the call answers 4 with the write-back's code, holds
// no block, and the next call obtains exactly one new block and reads what
// the file holds. A release repeated on a freed buffer would show as a
// failure of the sanitizer build.
TEST_F(TableTest, EveryFailedWriteBackReleasesTheBlockOnce) {
    struct Case {
        const char* what;
        int16_t (*prepare)(DbfHandle* h);  // leaves something waiting in the block
        int16_t (*send)(DbfHandle* h);     // the call whose write-back fails
    } cases[] = {
        {"the add that fills a batch",
         [](DbfHandle* h) {
             // Fifty records leave the block one short of full, so the add in the send step is the
             // one that fills it.
             for (int i = 61; i < 61 + 50; ++i)
                 if (dbf_add(h, i, bytes_of(data9(i))) != DBC_OK) return DBC_FAILED;
             return DBC_OK;
         },
         [](DbfHandle* h) { return dbf_add(h, 111, bytes_of(data9(111))); }},
        {"an add elsewhere", [](DbfHandle* h) { return dbf_add(h, 61, bytes_of(data9(61))); },
         [](DbfHandle* h) { return dbf_add(h, 2, bytes_of(data9(2, 'N'))); }},
        {"a read elsewhere", [](DbfHandle* h) { return dbf_delete(h, 1); },
         [](DbfHandle* h) {
             uint8_t data[9], deleted;
             return dbf_read(h, 55, data, &deleted);
         }},
        {"a mark elsewhere", [](DbfHandle* h) { return dbf_delete(h, 1); },
         [](DbfHandle* h) { return dbf_delete(h, 55); }},
        {"an explicit write-back", [](DbfHandle* h) { return dbf_add(h, 1, bytes_of(data9(1, 'I'))); },
         [](DbfHandle* h) { return dbf_flush(h) == DBC_OK ? DBC_OK : DBC_SHORT_WRITE; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = make_id_table(60);
        Bytes before = read_bytes(p);
        DbfHandle* h = open(p);
        ASSERT_EQ(c.prepare(h), DBC_OK);
        seam_reset();
        seam_fail(SEAM_WRITE, 1, 0);  // the write-back transfers nothing
        _dbcerr = 0;
        EXPECT_EQ(c.send(h), DBC_SHORT_WRITE);
        // An insertion writes the moved tail first and so fails with the gap code; appends and
        // rewrites fail in the write of the block itself.
        EXPECT_TRUE(_dbcerr == DBF_ERR_WRITE || _dbcerr == DBF_ERR_GAP_WRITE) << _dbcerr;
        EXPECT_EQ(h->block, nullptr);
        EXPECT_EQ(h->block_used, 0);
        seam_reset();
        EXPECT_EQ(read(h, 60), data9(60));
        // One allocation shows that the block was really gone and that a single new one replaced
        // it; the reset above keeps the allocations of the failed call out of the count.
        EXPECT_EQ(seam_calls(SEAM_ALLOC), 1);
        EXPECT_EQ(dbf_close(h), DBC_OK);
        EXPECT_EQ(read_bytes(p), before);  // nothing reached the file
    }
    // At close: the write-back fails, the slot is freed all the same.
    std::string p = make_id_table(3);
    DbfHandle* h = open(p);
    ASSERT_EQ(dbf_delete(h, 2), DBC_OK);
    seam_reset();
    seam_fail(SEAM_WRITE, 1, 0);
    EXPECT_EQ(dbf_close(h), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, DBF_ERR_WRITE);
    EXPECT_FALSE(dbf_slot_used(h));
    EXPECT_EQ(h->block, nullptr);
}

// ---- the gap mover on its own ------------------------------------------------------

TEST_F(TableTest, OpenGapMovesTheRegionAndStopsAtTheGap) {
    std::string p = path("G.BIN");
    Bytes b(20000);
    // The factor 7 is odd, so any 256 bytes in a row are all different, and data moved to a wrong
    // place shows unless it is off by a multiple of 256.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        uint32_t offset, length;
        uint16_t gap;
    } cases[] = {{0, 1, 1}, {5, 100, 3}, {100, 8192, 16383}, {10, 8193, 7}, {1, 19000, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        write_bytes(p, b);
        int fd = seam_open(p.c_str());
        ASSERT_GE(fd, 0);
        // Offsets count from the file position at the time of the call, here 40, and not from the
        // start of the file.
        const long base = 40;
        ASSERT_EQ(seam_seek(fd, base), 0);
        ASSERT_EQ(dbf_open_gap(static_cast<int16_t>(fd), c.offset, c.length, c.gap), DBC_OK);
        // The position is left at the start of the gap, so the caller can write the new data there
        // without another seek.
        EXPECT_EQ(seam_tell(fd), base + static_cast<long>(c.offset));
        seam_close(fd);
        Bytes expect = b;
        size_t from = base + c.offset;
        // Just the case with the large gap outgrows the file: 40 + 100 + 8192 + 16383 = 24715
        // bytes, more than 20000.
        if (expect.size() < from + c.length + c.gap) expect.resize(from + c.length + c.gap);
        // The source is the untouched array b, so the overlap does no harm here. The bytes inside
        // the gap keep their old values, since the mover does not clear them.
        std::copy(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + c.length),
                  expect.begin() + static_cast<long>(from + c.gap));
        EXPECT_EQ(read_bytes(p), expect);
    }
}

// ---- damaged files: shorter than the record count says, huge counts ----------------

TEST_F(TableTest, ShortFileReadsFailInsteadOfHandingBackGarbage) {
    std::string p = make_id_table(5);
    Bytes b = read_bytes(p);
    le_put(&b[4], 4, 10);
    b.resize(66 + 4 * 10 + 6);  // record 5 cut in half
    write_bytes(p, b);
    DbfHandle* h = open(p);
    EXPECT_EQ(read(h, 1), data9(1));
    EXPECT_EQ(h->block_used, 4);  // the window is short at the real end
    EXPECT_EQ(read(h, 4), data9(4));
    for (int32_t missing : {5, 6, 10}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(read(h, missing), "status 1");
        EXPECT_EQ(_dbcerr, 403);
        EXPECT_EQ(h->block, nullptr);
    }
    EXPECT_EQ(dbf_delete(h, 8), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 702);
    EXPECT_EQ(read(h, 3), data9(3));
    EXPECT_EQ(dbf_delete(h, 8), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 703);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), b);
}

// Offsets are 64 bits wide wherever a long is 32 (i386, 64-bit Windows): a
// record that would lie beyond 2 GiB and 4 GiB in a short file is a record
// the file does not hold (403), never a seek that cannot be made (402).
TEST_F(TableTest, RecordsBeyondTwoAndFourGibibytesAreMissingNotUnreachable) {
    std::string p = make_id_table_claiming(5, 600000000);  // 600 million records of 10 bytes: 6 GB
    DbfHandle* h = open(p);
    // At 10 bytes a record these lie near 2.3, 4.3 and 6 billion bytes: just beyond 2^31, just
    // beyond 2^32 and close to the claimed end. An offset cut to 32 bits could land inside the
    // real records and return wrong data.
    for (int32_t beyond : {230000000, 430000000, 599999999}) {
        SCOPED_TRACE(beyond);
        EXPECT_EQ(read(h, beyond), "status 1");
        EXPECT_EQ(_dbcerr, 403);
    }
    EXPECT_EQ(read(h, 5), data9(5));
    EXPECT_EQ(dbf_close(h), DBC_OK);
}

// An append goes behind the counted records, which must be in the file: a
// damaged count does not grow the file by the records it is missing.
TEST_F(TableTest, AppendToAShortFileIsRefused) {
    std::string p = make_id_table_claiming(5, 0x40000000u);
    Bytes b = read_bytes(p);
    DbfHandle* h = open(p);
    // The add tests the number against the count alone, so one past the claimed count is accepted;
    // the length of the file is looked at when the batch is written.
    ASSERT_EQ(dbf_add(h, 0x40000001, bytes_of(data9(9))), DBC_OK);  // waits in the block
    EXPECT_EQ(dbf_flush(h), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1201);
    EXPECT_EQ(h->block, nullptr);
    EXPECT_EQ(h->record_count, 0x40000000u);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p), b);
    // A file that lacks only its end-of-file byte still takes appends.
    p = make_id_table(2);
    b = read_bytes(p);
    // The file is now 86 bytes long and both counted records are complete, which is all that an
    // append needs; the end byte is written anew behind the batch.
    b.pop_back();
    write_bytes(p, b);
    h = open(p);
    ASSERT_EQ(dbf_add(h, 3, bytes_of(data9(3))), DBC_OK);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    EXPECT_EQ(read_bytes(p).size(), 66u + 3 * 10 + 1);
}

// Whole records behind the count come into the window with the read and go
// back with it unchanged; they stay out of reach of every record number.
TEST_F(TableTest, WindowTakesWhatOneReadYields) {
    std::string p = make_id_table_claiming(5, 3);  // records 4 and 5 lie behind the count
    Bytes b = read_bytes(p);
    DbfHandle* h = open(p);
    EXPECT_EQ(read(h, 1), data9(1));
    // The window holds five records although the count is 3, so block_used says nothing about
    // which record numbers are valid; that check uses the count.
    EXPECT_EQ(h->block_used, 5);
    EXPECT_EQ(read(h, 4), "status 3");
    ASSERT_EQ(dbf_delete(h, 2), DBC_OK);
    seam_reset();
    EXPECT_EQ(dbf_flush(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    // Writing five records back must not raise the count to 5: a rewrite does not add records.
    EXPECT_EQ(h->record_count, 3u);
    EXPECT_EQ(dbf_close(h), DBC_OK);
    Bytes after = read_bytes(p);
    b[66 + 10] = '*';
    // The comparison starts at byte 4 because the close writes the date in front of it. The count
    // and the two records behind it must be unchanged.
    EXPECT_EQ(Bytes(after.begin() + 4, after.end()), Bytes(b.begin() + 4, b.end()));
}

// The tail pass costs reads for the bytes that are there, not for the
// chunks a damaged count promises: a count of a million records over a file
// of five is a few dozen reads, not one per missing chunk.
TEST_F(TableTest, InsertIntoAShortFileNeverTouchesTheFront) {
    struct Case {
        const char* what;
        int32_t at;
        uint32_t count;  // the header's promise; 5 records are there
    } cases[] = {{"tail partly there", 3, 10},
                 {"insertion point behind the end", 8, 10},
                 {"count far beyond the file", 3, 1000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = make_id_table(5);
        Bytes b = read_bytes(p);
        le_put(&b[4], 4, c.count);
        write_bytes(p, b);
        DbfHandle* h = open(p);
        seam_reset();
        ASSERT_EQ(dbf_add(h, c.at, bytes_of(data9(c.at, 'N'))), DBC_OK);
        ASSERT_EQ(dbf_flush(h), DBC_OK);
        EXPECT_LT(seam_calls(SEAM_READ), 64);
        EXPECT_EQ(h->record_count, c.count + 1);
        Bytes after = read_bytes(p);
        size_t gap = 66 + 10 * static_cast<size_t>(c.at - 1);
        size_t front = std::min(gap, b.size());
        ASSERT_GE(after.size(), gap + 10);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(front)),
                  Bytes(b.begin(), b.begin() + static_cast<long>(front)));
        EXPECT_EQ(std::string(after.begin() + static_cast<long>(gap), after.begin() + static_cast<long>(gap) + 10),
                  live(data9(c.at, 'N')));
        if (c.at == 3) {  // what was there moved up by one record
            EXPECT_EQ(Bytes(after.begin() + static_cast<long>(gap) + 10, after.end()),
                      Bytes(b.begin() + static_cast<long>(gap), b.end()));
        }
        EXPECT_EQ(dbf_close(h), DBC_OK);
    }
}

TEST_F(TableTest, CountsBeyondTwoToThe31) {
    std::string p = make_id_table_claiming(2, 0x80000005u);
    Bytes b = read_bytes(p);
    DbfHandle* h = open(p);
    uint32_t count = 0;
    EXPECT_EQ(dbf_count(h, &count), DBC_OK);
    EXPECT_EQ(count, 0x80000005u);
    EXPECT_EQ(read(h, 2), data9(2));
    EXPECT_EQ(read(h, INT32_MAX), "status 1");  // far behind the file's end
    EXPECT_EQ(_dbcerr, 403);
    EXPECT_EQ(dbf_close(h), DBC_OK);

    le_put(&b[4], 4, 0xFFFFFFFFu);
    write_bytes(p, b);
    h = open(p);
    EXPECT_EQ(dbf_add(h, 1, bytes_of(data9(1))), DBC_RANGE);  // the count is full
    EXPECT_EQ(_dbcerr, 501);
    EXPECT_EQ(read(h, 1), data9(1));
}

}  // namespace
}  // namespace vantrel
