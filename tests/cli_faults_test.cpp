// Faults of real file systems: a full disk, read-only files and folders,
// menu files missing, a users file cut short or unreadable. After each
// failing run the files are read back: every live record is still in the
// menu table (or, once the tables were swapped, the table as it was is the
// .OLD table), and running the pack again finishes the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <sys/stat.h>

#include "tests/support/cli.h"
#include "tests/support/fs.h"
#include "tests/support/menu.h"

using namespace vtest;

namespace {

std::vector<MenuRecord> live(const std::vector<MenuRecord>& records) {
    std::vector<MenuRecord> kept;
    for (const auto& r : records)
        if (!r.deleted) kept.push_back(r);
    return kept;
}

// A table of many submenus in no key order, every third one deleted: the
// copy and the index span many blocks of a disk.
std::vector<MenuRecord> big_menu(int submenus) {
    std::vector<std::vector<MenuRecord>> parts{submenu("MAIN")};
    for (int i = 1; i < submenus; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "S%03d", (i * 37) % submenus);
        parts.push_back(submenu(name, i % 3 == 0));
    }
    return concat(parts);
}

std::string describe(const MenuRecord& r) { return r.id + "|" + r.title + (r.deleted ? "|*" : ""); }

// The table holds exactly these records, marks included.
void expect_table(const std::string& path, const std::vector<MenuRecord>& expected) {
    auto table = read_menu_table(path);
    std::vector<std::string> got, want;
    for (const auto& r : table) got.push_back(describe(r));
    for (const auto& r : expected) want.push_back(describe(r));
    EXPECT_EQ(got, want) << path;
}

// The folder holds the packed pair: exactly the live records in order, an
// index with each record's key once in key order, no temporary table, and
// the checker finds the pair sound.
void expect_packed(const std::string& dir, const std::vector<MenuRecord>& original) {
    auto expected = live(original);
    expect_table(dir + "/MENU.DBF", expected);
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (std::size_t i = 0; i < expected.size(); ++i)
        keys.emplace_back(expected[i].id, static_cast<uint32_t>(i + 1));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(walk_index(dir + "/MENU.NDX"), keys);
    EXPECT_FALSE(file_present(dir + "/NEWMENU.DBF"));
    auto check = run_program(VANTREL_DB_BIN, dir, {"check", "MENU.DBF", "MENU.NDX"}, "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}


// The output of a run without its progress numbers (each a carriage return
// and digits, followed by the next one or a line break).
std::string without_progress(const std::string& out) {
    std::string kept;
    for (std::size_t i = 0; i < out.size();) {
        std::size_t j = i + 1;
        while (out[i] == '\r' && j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) ++j;
        if (out[i] == '\r' && j > i + 1 && (j == out.size() || out[j] == '\r')) {
            i = j;
            continue;
        }
        kept += out[i++];
    }
    return kept;
}

// How a pack run ended, told by its status and its whole output.
enum class PackEnd { COPY_FAILED, INDEX_NOT_CREATED, INDEX_FAILED, PACKED, OTHER };

const char* const PACK_HEADING = R"(\nReindexing and packing menu file MENU\.DBF\r\n\trecords copied)";
const char* const INDEX_HEADING = R"(\r\n\nCreating new index file\.)";

PackEnd pack_end(const RunResult& r) {
    struct Form {
        PackEnd end;
        int status;
        std::string text;
    } const forms[] = {
        {PackEnd::COPY_FAILED, 5,
         std::string(PACK_HEADING) +
             R"(\r\nCan't (create|open|write|flush) temporary menu file NEWMENU\.DBF: _dbcerr is \d+)"
             R"(\r\nThe menu files are unchanged\.\r\n)"},
        {PackEnd::INDEX_NOT_CREATED, 3, std::string(PACK_HEADING) + INDEX_HEADING + R"(\r\n_dbcerr is 13\d\d)"},
        {PackEnd::INDEX_FAILED, 7,
         std::string(PACK_HEADING) + INDEX_HEADING +
             R"(\r\n\trecords indexed\r\nCan't (add a key to|write|flush) index file MENU\.NDX: _dbcerr is \d+)"
             R"(\r\nThe packed table is in place; run vantrel -r again to rebuild the index\.\r\n)"},
        {PackEnd::PACKED, 0,
         std::string(PACK_HEADING) + INDEX_HEADING +
             R"(\r\n\trecords indexed\r\n\nFile packed and reindexed without error\.  Your old Talverin)"
             R"(\r\ndata file has been renamed MENU\.OLD; delete it if you wish\.\r\n\n)"},
    };
    std::string text = without_progress(r.out);
    for (const Form& f : forms)
        if (r.status == f.status && std::regex_match(text, std::regex(f.text))) return f.end;
    return PackEnd::OTHER;
}

// Reads the folder back after a pack that ended so: a failed copy left the
// menu files as they were; once the tables were swapped the menu table is
// the packed one and the .OLD table is the table as it was.
void expect_state(const std::string& dir, PackEnd end, const std::vector<MenuRecord>& original,
                  const std::string& table_before, const std::string& index_before) {
    EXPECT_FALSE(file_present(dir + "/NEWMENU.DBF"));
    if (end == PackEnd::COPY_FAILED) {
        EXPECT_EQ(read_file(dir + "/MENU.DBF"), table_before);
        EXPECT_EQ(read_file(dir + "/MENU.NDX"), index_before);
        EXPECT_EQ(file_present(dir + "/MENU.NDX"), !index_before.empty());
        EXPECT_FALSE(file_present(dir + "/MENU.OLD"));
        return;
    }
    EXPECT_EQ(read_file(dir + "/MENU.OLD"), table_before);
    if (end == PackEnd::PACKED) expect_packed(dir, original);
    else expect_table(dir + "/MENU.DBF", live(original));
}

}  // namespace

// The disk fills at every block of a pack: the free space left before the
// run is swept a block at a time from none to what the pack needs. With the
// old index in place its deletion makes room for the new one, so the disk
// fills only in the copy; without it (an earlier run stopped before the new
// index) the disk also fills while the index is built.
TEST(Faults, FullDiskAtEveryBlockOfThePack) {
    auto records = big_menu(120);
    for (bool with_index : {true, false}) {
        std::map<PackEnd, int> ends;
        for (long blocks = 0; ends[PackEnd::PACKED] == 0 && blocks < 64; ++blocks) {
            SmallDisk disk(1 << 20);
            VTEST_REQUIRE(disk.mounted(), disk.error());
            make_menu(disk.path(), "MENU", records, with_index);
            std::string table_before = read_file(disk.at("MENU.DBF"));
            std::string index_before = with_index ? read_file(disk.at("MENU.NDX")) : "";
            ASSERT_TRUE(disk.leave_free(blocks * disk.block_size()));

            auto r = run_vantrel(disk.path(), {"-r"});
            PackEnd end = pack_end(r);
            ++ends[end];
            SCOPED_TRACE(std::to_string(blocks) + " blocks free" + (with_index ? "" : ", no index"));
            ASSERT_NE(end, PackEnd::OTHER) << r.status << "\n" << r.out;
            expect_state(disk.path(), end, records, table_before, index_before);

            disk.drop_filler();
            auto again = run_vantrel(disk.path(), {"-r"});
            EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
            expect_packed(disk.path(), records);
        }
        EXPECT_GT(ends[PackEnd::COPY_FAILED], 1);
        EXPECT_EQ(ends[PackEnd::PACKED], 1);
        if (!with_index) {
            EXPECT_GT(ends[PackEnd::INDEX_NOT_CREATED] + ends[PackEnd::INDEX_FAILED], 1);
        }
    }
}
