// libFuzzer target for the table engine: the input is a table file image
// followed by a few control bytes that choose operations.
//
// Layout of an input: the last byte c gives n = c % 16 control bytes, which
// stand right before it; everything in front of them is the file image (an
// input too short for its control bytes is all image). Each run writes the
// image to a file in a private directory, opens it, describes it, reads
// every record up to a cap, carries out the control operations, closes it,
// and then opens the result once more and reads it through: whatever the
// engine wrote must open and read without harm.
//
// Before the engine sees the image, vantrel-db's repair examines it. A
// table it finds sound must open, check sound and read through; a table it
// would mend is written out repaired beside it, and that file must do the
// same with the record count the repair promised. Anything else aborts.
//
// Set VANTREL_FUZZ_SEEDS to a directory to write the seed tables there and
// exit instead of fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "tests/fuzz/fuzz_support.h"
#include "common/seam.h"
#include "table/dbf.h"
#include "table/dbf_int.h"
#include "tools/vantrel_db.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

constexpr int32_t READ_CAP = 2000;  // records read by one pass

std::string table_path;     // the file each run writes and works on
std::string repaired_path;  // the repair's table of the image, when it makes one

// Reads records 1.. until the end of the table, a failure or the cap.
void read_all(DbfHandle* h, std::vector<uint8_t>& data) {
    uint8_t deleted = 0;
    for (int32_t r = 1; r <= READ_CAP; ++r)
        if (dbf_read(h, r, data.data(), &deleted) != DBC_OK) break;
}

// The effective record count as the engine sees it, 0 on failure.
uint32_t count_of(DbfHandle* h) {
    uint32_t count = 0;
    return dbf_count(h, &count) == DBC_OK ? count : 0;
}

// A record number near the table's records: 0 .. count + 2, from the byte.
int32_t pick_recno(DbfHandle* h, uint8_t b) {
    uint32_t count = count_of(h);
    return static_cast<int32_t>(static_cast<uint64_t>(b) % (static_cast<uint64_t>(count) + 3u));
}

void run_controls(DbfHandle* h, const uint8_t* ctl, size_t n, std::vector<uint8_t>& data) {
    uint8_t deleted = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = ctl[i];
        uint8_t arg = i + 1 < n ? ctl[i + 1] : c;
        std::memset(data.data(), 'A' + (c % 26), data.size());
        switch (c & 7) {
            case 0: dbf_read(h, pick_recno(h, arg), data.data(), &deleted); break;
            case 1: dbf_delete(h, pick_recno(h, arg)); break;
            case 2: dbf_recall(h, pick_recno(h, arg)); break;
            case 3: dbf_write(h, pick_recno(h, arg), data.data()); break;
            case 4: dbf_add(h, static_cast<int32_t>(count_of(h) + 1), data.data()); break;
            case 5: dbf_add(h, pick_recno(h, arg), data.data()); break;
            case 6:
                // A run of appends, enough to fill a batch of short records.
                for (int k = 0; k < (arg % 40); ++k)
                    dbf_add(h, static_cast<int32_t>(count_of(h) + 1), data.data());
                break;
            case 7: {
                // One failing or short call of a file or memory kind.
                static const SeamKind kinds[] = {SEAM_READ, SEAM_WRITE, SEAM_SEEK, SEAM_ALLOC};
                SeamKind kind = kinds[(c >> 3) & 3];
                long limit = (kind == SEAM_READ || kind == SEAM_WRITE) ? static_cast<long>(arg % 4) * 100 - 1 : -1;
                seam_fail(kind, 1 + ((c >> 5) & 3), limit, 1);
                break;
            }
        }
    }
}

[[noreturn]] void repair_broken(const char* what) {
    std::fprintf(stderr, "repair: %s\n", what);
    std::abort();
}

// A table the repair calls sound, or the one it wrote, is sound to the
// engine: it opens, checks sound with count records, and its records up
// to the cap read, every deletion byte a mark.
void expect_sound(const char* path, uint32_t count) {
    DbfHandle* h = nullptr;
    if (dbf_open_read(path, &h) != DBC_OK) repair_broken("the table does not open");
    DbfLayout layout{};
    uint64_t held = 0;
    if (dbf_check(h, &layout, &held) != DBC_OK) repair_broken("the table does not check sound");
    if (layout.record_count != count) repair_broken("the record count is not the one promised");
    std::vector<uint8_t> data(layout.record_length);
    uint8_t deleted = 0;
    for (uint32_t r = 1; r <= count && r <= static_cast<uint32_t>(READ_CAP); ++r) {
        if (dbf_read(h, static_cast<int32_t>(r), data.data(), &deleted) != DBC_OK)
            repair_broken("a record does not read");
    }
    dbf_close(h);
}

// The repair's examination of the image, and what it would write.
void run_repair() {
    DbRepairPlan plan{};
    int status = db_repair_examine(table_path.c_str(), &plan);
    if (plan.verdict == DB_REPAIR_SOUND) {
        if (status != DB_EXIT_OK) repair_broken("sound, but not status 0");
        expect_sound(table_path.c_str(), plan.records_held);
    } else if (plan.verdict == DB_REPAIR_MENDABLE) {
        if (status != DB_EXIT_DAMAGE) repair_broken("mendable, but not status 1");
        if (plan.marks_bad > 0) plan.marks_become = ' ';  // as --marks live says
        if (db_repair_write(table_path.c_str(), repaired_path.c_str(), plan) != DB_EXIT_OK)
            repair_broken("the repaired table cannot be written");
        expect_sound(repaired_path.c_str(), db_repair_kept(plan));
        std::remove(repaired_path.c_str());
    } else if (status != DB_EXIT_UNREADABLE || plan.refusal.empty()) {
        repair_broken("refused without status 2 and a reason");
    }
}

void write_seeds(const char* dir) {
    struct Seed {
        const char* name;
        std::vector<FieldDescriptor> fields;
        int records;
    };
    std::vector<Seed> seeds = {
        {"empty.dbf", {{"NAME", 'C', 10, 0}}, 0},
        {"three.dbf", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 2}, {"WHEN", 'D', 8, 0}}, 3},
        {"forty.dbf", {{"A", 'C', 3, 0}, {"OK", 'L', 1, 0}}, 40},
        {"memo.dbf", {{"TITLE", 'C', 20, 0}, {"NOTES", 'M', 10, 0}}, 2},
        {"wide.dbf", {{"TEXT", 'C', 254, 0}, {"MORE", 'C', 100, 0}}, 2},
    };
    for (const Seed& s : seeds) {
        std::string path = std::string(dir) + "/" + s.name;
        if (dbf_create(path.c_str(), static_cast<uint8_t>(s.fields.size()), s.fields.data()) != DBC_OK) continue;
        DbfHandle* h = nullptr;
        if (dbf_open(path.c_str(), &h) != DBC_OK) continue;
        DbfLayout layout{};
        if (dbf_layout(h, &layout) != DBC_OK) {
            dbf_close(h);
            continue;
        }
        uint16_t len = static_cast<uint16_t>(layout.record_length - 1);
        std::vector<uint8_t> data(len);
        for (int r = 1; r <= s.records; ++r) {
            for (uint16_t k = 0; k < len; ++k) data[k] = static_cast<uint8_t>('0' + (r + k) % 10);
            dbf_add(h, r, data.data());
        }
        if (s.records > 1) dbf_delete(h, 2);
        dbf_close(h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    table_path = fuzz_start("table_fuzz", "T.DBF", write_seeds);
    repaired_path = fuzz_dir + "/R.DBF";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzInput in = fuzz_begin(table_path, bytes, size);
    const uint8_t* ctl = in.ctl;
    size_t ctl_n = in.ctl_n;

    run_repair();
    DbfHandle* h = nullptr;
    if (dbf_open(table_path.c_str(), &h) == DBC_OK) {
        uint16_t data_length = 0;
        uint8_t month, day, year, field_count;
        static FieldDescriptor fields[DBF_MAX_FIELDS];
        dbf_info(h, &data_length, &month, &day, &year, &field_count, fields);
        std::vector<uint8_t> data(data_length + 1u);
        read_all(h, data);
        run_controls(h, ctl, ctl_n, data);
        read_all(h, data);
        dbf_close(h);
        seam_reset();
        // What the engine left behind must open and read without harm.
        if (dbf_open(table_path.c_str(), &h) == DBC_OK) {
            read_all(h, data);
            dbf_close(h);
        }
    }
    seam_reset();
    fuzz_expect_slots_free(dbf_tables, "table");
    return 0;
}
