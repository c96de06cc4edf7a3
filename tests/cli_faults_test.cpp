// Faults of real file systems: a full disk, read-only files and folders,
// menu files missing or taken away while a pack runs, a users file cut short
// or unreadable. After each failing run the files are read back: every live
// record is still in the menu table (or, once the tables were swapped, the
// table as it was is the .OLD table), an index beside the table fits it or
// is not there, and running the pack again finishes the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/seam.h"
#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/fs.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

// A table of many submenus in no key order, every third one deleted: the
// copy and the index span many blocks of a disk.
std::vector<MenuRecord> big_menu(int submenus) {
    std::vector<std::vector<MenuRecord>> parts{submenu("MAIN")};
    for (int i = 1; i < submenus; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d", (i * 37) % submenus);
        parts.push_back(submenu(name, i % 3 == 0));
    }
    return concat(parts);
}

// The first line of the open failure of a menu file, whatever its reason.
std::string open_failure_heading(const std::string& name) {
    return "\r\nCan't open menu file " + name + ". It must be in default directory!";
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
enum class PackEnd { COPY_FAILED, OLD_NOT_KEPT, TABLE_NOT_REPLACED, INDEX_NOT_CREATED, INDEX_FAILED, PACKED, OTHER };

const std::string PACK_HEADING = pack_heading("MENU.DBF");
const std::string INDEX_HEADING = "\r\n\nCreating new index file.";

// The text is the pattern, where each '#' stands for a decimal number.
bool text_like(const std::string& text, const std::string& pattern) {
    std::size_t t = 0;
    for (char p : pattern) {
        if (p != '#') {
            if (t >= text.size() || text[t] != p) return false;
            ++t;
            continue;
        }
        std::size_t digits = t;
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
        if (t == digits) return false;
    }
    return t == text.size();
}

// The pack's output, its progress numbers aside, is its heading followed
// by text of this pattern.
bool pack_output_is(const RunResult& r, const std::string& pattern) {
    return text_like(without_progress(r.out), PACK_HEADING + pattern);
}

PackEnd pack_end(const RunResult& r) {
    struct Form {
        PackEnd end;
        int status;
        std::string text;
    };
    std::vector<Form> forms{
        {PackEnd::OLD_NOT_KEPT, 6, INDEX_HEADING + "\r\nCan't keep the old table MENU.DBF to MENU.OLD.\r\n"},
        {PackEnd::TABLE_NOT_REPLACED, 6, INDEX_HEADING + "\r\nCan't rename NEWMENU.DBF to MENU.DBF.\r\n"},
        {PackEnd::INDEX_NOT_CREATED, 3, INDEX_HEADING + "\r\n_dbcerr is 13#"},
        {PackEnd::PACKED, 0,
         INDEX_HEADING + "\r\n\trecords indexed\r\n\nFile packed and reindexed without error.  Your old Talverin"
                         "\r\ndata file has been renamed MENU.OLD; delete it if you wish.\r\n\n"},
    };
    // Engine failures give their code; a flush, the system's, gives none.
    for (const char* what : {"create temporary menu file NEWMENU.DBF: _dbcerr is #",
                             "open temporary menu file NEWMENU.DBF: _dbcerr is #",
                             "write temporary menu file NEWMENU.DBF: _dbcerr is #",
                             "flush temporary menu file NEWMENU.DBF"})
        forms.push_back(
            {PackEnd::COPY_FAILED, 5, std::string("\r\nCan't ") + what + "\r\nThe menu files are unchanged.\r\n"});
    for (const char* what : {"add a key to index file MENU.NDX: _dbcerr is #",
                             "write index file MENU.NDX: _dbcerr is #", "flush index file MENU.NDX"})
        forms.push_back({PackEnd::INDEX_FAILED, 7,
                         INDEX_HEADING + "\r\n\trecords indexed\r\nCan't " + what +
                             "\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n"});
    for (const Form& f : forms)
        if (r.status == f.status && pack_output_is(r, f.text)) return f.end;
    return PackEnd::OTHER;
}

// Whatever a pack left, the index beside the menu table is one built from
// it whole, or none that opens: a list (and so a delete) never goes by an
// index of another table or a part of one.
void expect_index_fits_or_refuses(const std::string& dir) {
    auto r = run_vantrel(dir, {"-l"});
    if (r.out.rfind(open_failure_heading("MENU.NDX"), 0) == 0 && r.status == 9) return;
    EXPECT_EQ(r.out, model_listing(read_menu_table(dir + "/MENU.DBF")));
    EXPECT_EQ(r.status, 0);
}

// Reads the folder back after a pack that ended so: a failed copy, or a
// swap that could not keep the old table, left the menu files as they were;
// a rename that failed after the old table got its .OLD name left the menu
// table as it was under both names; once the tables were swapped the menu
// table is the packed one and the .OLD table is the table as it was. No
// temporary table is left either way.
void expect_state(const std::string& dir, PackEnd end, const std::vector<MenuRecord>& original,
                  const std::string& table_before, const std::string& index_before) {
    EXPECT_FALSE(file_present(dir + "/NEWMENU.DBF"));
    expect_index_fits_or_refuses(dir);
    if (end == PackEnd::COPY_FAILED || end == PackEnd::OLD_NOT_KEPT) {
        expect_unchanged(dir, table_before, index_before);
        return;
    }
    EXPECT_EQ(read_file(dir + "/MENU.OLD"), table_before);
    if (end == PackEnd::PACKED) expect_packed(dir, original);
    else if (end == PackEnd::TABLE_NOT_REPLACED) EXPECT_EQ(read_file(dir + "/MENU.DBF"), table_before);
    else expect_table(dir + "/MENU.DBF", live(original));
}

// Lays the menu out on the disk, fills the disk, packs and reads the files
// back; then frees the disk, packs again and finds the pair packed. Answers
// how the first pack ended.
PackEnd pack_on_full_disk(SmallDisk& disk, const std::vector<MenuRecord>& records, bool with_index,
                          const std::function<bool(SmallDisk&)>& fill) {
    make_menu(disk.path(), "MENU", records, with_index);
    std::string table_before = read_file(disk.at("MENU.DBF"));
    std::string index_before = with_index ? read_file(disk.at("MENU.NDX")) : "";
    EXPECT_TRUE(fill(disk));

    auto r = run_vantrel(disk.path(), {"-r"});
    PackEnd end = pack_end(r);
    EXPECT_NE(end, PackEnd::OTHER) << r.status << "\n" << r.out;
    if (end != PackEnd::OTHER) expect_state(disk.path(), end, records, table_before, index_before);

    disk.drop_filler();
    auto again = run_vantrel(disk.path(), {"-r"});
    EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
    expect_packed(disk.path(), records);
    return end;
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
            SCOPED_TRACE(std::to_string(blocks) + " blocks free" + (with_index ? "" : ", no index"));
            SmallDisk disk(1 << 20);
            VTEST_REQUIRE(disk.mounted(), disk.error());
            ++ends[pack_on_full_disk(disk, records, with_index,
                                     [&](SmallDisk& d) { return d.leave_free(blocks * d.block_size()); })];
        }
        EXPECT_GT(ends[PackEnd::COPY_FAILED], 1);
        EXPECT_EQ(ends[PackEnd::PACKED], 1);
        if (!with_index) {
            EXPECT_GT(ends[PackEnd::INDEX_NOT_CREATED] + ends[PackEnd::INDEX_FAILED], 1);
        }
    }
}

// A file-size limit (ulimit -f) refuses a write past it as a full disk
// refuses one, and the pack reports it so: it is not ended by the limit's
// signal half-way. The limit is swept a kilobyte at a time from below the
// packed table's size to where the pack fits.
TEST(Faults, FileSizeLimitIsAFullDisk) {
    auto records = big_menu(120);
    std::map<PackEnd, int> ends;
    for (long limit = 8 << 10; ends[PackEnd::PACKED] == 0 && limit < 64 << 10; limit += 1 << 10) {
        SCOPED_TRACE("limit of " + std::to_string(limit) + " bytes");
        TempDir dir;
        make_menu(dir.path, "MENU", records);
        std::string table_before = read_file(dir.at("MENU.DBF"));
        std::string index_before = read_file(dir.at("MENU.NDX"));
        RunResult r = run_program_prepared(VANTREL_BIN, dir.path, {"-r"}, "", [&] {
            rlimit most{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            return ::setrlimit(RLIMIT_FSIZE, &most) != 0 ? 126 : 0;
        });
        PackEnd end = pack_end(r);
        ++ends[end];
        EXPECT_NE(end, PackEnd::OTHER) << r.status << "\n" << r.out;
        if (end != PackEnd::OTHER) expect_state(dir.path, end, records, table_before, index_before);
        auto again = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
        expect_packed(dir.path, records);
    }
    EXPECT_GT(ends[PackEnd::COPY_FAILED], 1);
    EXPECT_EQ(ends[PackEnd::PACKED], 1);
}

// The disk runs out of files rather than bytes: the temporary table cannot
// be made, or the old table cannot get its .OLD name (on this file system a
// second name takes a file of its own). Neither loses a record or leaves
// the temporary table behind.
TEST(Faults, NoFilesLeftDuringPack) {
    auto records = big_menu(12);
    std::map<PackEnd, int> ends;
    for (long files = 0; ends[PackEnd::PACKED] == 0 && files < 8; ++files) {
        SCOPED_TRACE(std::to_string(files) + " files free");
        SmallDisk disk(1 << 20, 64);
        VTEST_REQUIRE(disk.mounted(), disk.error());
        ++ends[pack_on_full_disk(disk, records, true, [&](SmallDisk& d) { return d.leave_free_files(files); })];
    }
    EXPECT_GT(ends[PackEnd::COPY_FAILED], 0);
    EXPECT_EQ(ends[PackEnd::PACKED], 1);
}

// Marking a submenu deleted rewrites records in place, so it needs no free
// space: on a disk with a few blocks free, or none at all, the delete
// succeeds and marks exactly the submenu's records; the pack that follows
// once there is room drops them.
TEST(Faults, FullDiskDuringDelete) {
    auto records = big_menu(120);
    auto marked = records;
    for (auto& r : marked)
        if (r.id.compare(0, 4, "S037") == 0) r.deleted = true;
    for (long blocks = 0; blocks < 4; ++blocks) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks free");
        SmallDisk disk(1 << 20);
        VTEST_REQUIRE(disk.mounted(), disk.error());
        make_menu(disk.path(), "MENU", records);
        std::string index_before = read_file(disk.at("MENU.NDX"));
        ASSERT_TRUE(disk.leave_free(blocks * disk.block_size()));

        auto r = run_vantrel(disk.path(), {"-d", "S037"}, "Y");
        EXPECT_EQ(r.out, delete_done("S037"));
        EXPECT_EQ(r.status, 0);
        expect_table(disk.at("MENU.DBF"), marked);
        EXPECT_EQ(read_file(disk.at("MENU.NDX")), index_before);

        disk.drop_filler();
        auto again = run_vantrel(disk.path(), {"-r"});
        EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
        expect_packed(disk.path(), marked);
    }
}

namespace {

// The small menu pair of the permission and missing-file cases, and its
// listing.
std::vector<MenuRecord> small_menu() { return concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")}); }
const std::string SMALL_LISTING = listing_of({"GONE", "MAIN", "TOOLS"}, "GONE");

// Gives the folder and its menu files to NOBODY with these bits.
void give_folder(const std::string& dir, unsigned folder, unsigned table, unsigned index) {
    ASSERT_TRUE(give_to_nobody(dir + "/MENU.DBF", table));
    ASSERT_TRUE(give_to_nobody(dir + "/MENU.NDX", index));
    ASSERT_TRUE(give_to_nobody(dir, folder));
}

}  // namespace

// Read-only menu files and a read-only folder, with vantrel run as an
// unprivileged user so that the permission bits count under root too. A
// listing needs only to read; every other run says which file it could not
// use and why, and leaves the menu pair as it was. Once the files are
// writable again a pack finishes the job.
TEST(Faults, ReadOnlyFilesAndFolder) {
    VTEST_REQUIRE_ROOT();
    struct Row {
        const char* what;
        unsigned folder, table, index;
        const char* leftover;      // a file of NOBODY's already in the folder, or null
        unsigned leftover_mode;
        std::vector<std::string> args;
        int status;
        std::string out;           // exact output; a pack's as a pattern after its heading
    } rows[] = {
        // A listing only reads: it lists read-only menu files.
        {"read-only table, list", 0755, 0444, 0644, nullptr, 0, {"-l"}, 0, SMALL_LISTING},
        {"read-only table, delete", 0755, 0444, 0644, nullptr, 0, {"-d", "TOOLS"}, 9,
         open_failure("MENU.DBF", "no permission to change it")},
        {"read-only table, pack", 0755, 0444, 0644, nullptr, 0, {"-r"}, 9,
         open_failure("MENU.DBF", "no permission to change it")},
        {"read-only index, list", 0755, 0644, 0444, nullptr, 0, {"-l"}, 0, SMALL_LISTING},
        {"unreadable table, list", 0755, 0200, 0644, nullptr, 0, {"-l"}, 9,
         open_failure("MENU.DBF", "no permission to read it")},
        {"unreadable index, list", 0755, 0644, 0200, nullptr, 0, {"-l"}, 9,
         open_failure("MENU.NDX", "no permission to read it")},
        // The pack goes on without the index it cannot open, and stops
        // where it would replace it.
        {"read-only index, pack", 0755, 0644, 0444, nullptr, 0, {"-r"}, 2,
         INDEX_HEADING + "\r\nCan't delete index fileMENU.NDX.  It must be in the default directory!"},
        {"read-only folder, pack", 0555, 0644, 0644, nullptr, 0, {"-r"}, 5,
         "\r\nCan't create temporary menu file NEWMENU.DBF: _dbcerr is #\r\nThe menu files are unchanged.\r\n"},
        // A temporary table left by an earlier run is never written
        // through: the folder refuses to let it go, so there is no copy.
        {"read-only folder with a temporary table, pack", 0555, 0644, 0644, "NEWMENU.DBF", 0644, {"-r"}, 5,
         "\r\nCan't create temporary menu file NEWMENU.DBF: _dbcerr is #\r\nThe menu files are unchanged.\r\n"},
        {"read-only .OLD table, pack", 0755, 0644, 0644, "MENU.OLD", 0444, {"-r"}, 6,
         INDEX_HEADING + "\r\nCan't delete MENU.OLD.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        if (row.leftover) {
            write_file(dir.at(row.leftover), "left by an earlier run");
            ASSERT_TRUE(give_to_nobody(dir.at(row.leftover), row.leftover_mode));
        }
        give_folder(dir.path, row.folder, row.table, row.index);
        std::string table_before = read_file(dir.at("MENU.DBF"));
        std::string index_before = read_file(dir.at("MENU.NDX"));

        auto r = run_vantrel_as_nobody(dir.path, row.args, "Y");
        VTEST_REQUIRE_RAN_AS_NOBODY(r);
        EXPECT_EQ(r.status, row.status) << r.out;
        if (row.args[0] == "-r" && row.status != 0 && row.status != 9) {
            EXPECT_TRUE(pack_output_is(r, row.out)) << r.out;
        } else {
            EXPECT_EQ(r.out, row.out);
        }
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table_before);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index_before);

        give_folder(dir.path, 0755, 0644, 0644);
        if (row.leftover) {
            ASSERT_TRUE(give_to_nobody(dir.at(row.leftover), 0644));
        }
        auto again = run_vantrel_as_nobody(dir.path, {"-r"});
        EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
        expect_packed(dir.path, records);
    }
}

// A pack stopped by an index it may not replace leaves the table as it was
// beside it. Were the tables swapped first, the old index would point a
// later delete of a packed-away submenu at the records of the one after it,
// which the next pack would drop.
TEST(Faults, PackStoppedAtTheIndexLeavesNoStaleIndex) {
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    auto records = concat({submenu("MAIN"), submenu("TOOLS"), submenu("GONE", true), submenu("NET")});
    make_menu(dir.path, "MENU", records);
    give_folder(dir.path, 0755, 0644, 0444);
    auto r = run_vantrel_as_nobody(dir.path, {"-r"});
    VTEST_REQUIRE_RAN_AS_NOBODY(r);
    EXPECT_EQ(r.status, 2) << r.out;
    ASSERT_TRUE(give_to_nobody(dir.at("MENU.NDX"), 0644));
    expect_index_fits_or_refuses(dir.path);

    r = run_vantrel(dir.path, {"-d", "GONE"}, "Y");
    EXPECT_EQ(r.status, 0) << r.out;
    expect_table(dir.at("MENU.DBF"), records);
    r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(pack_end(r), PackEnd::PACKED) << r.out;
    expect_packed(dir.path, records);
}

// A read-only folder still lists and deletes: both work on the files in
// place and create nothing.
TEST(Faults, ReadOnlyFolderListsAndDeletes) {
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    auto records = small_menu();
    make_menu(dir.path, "MENU", records);
    give_folder(dir.path, 0555, 0644, 0644);
    auto r = run_vantrel_as_nobody(dir.path, {"-l"});
    VTEST_REQUIRE_RAN_AS_NOBODY(r);
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n\tGONE\t(* Deleted *)\r\n\tMAIN\r\n\tTOOLS\r\n");
    EXPECT_EQ(r.status, 0);
    r = run_vantrel_as_nobody(dir.path, {"-d", "TOOLS"}, "Y");
    EXPECT_EQ(r.out, delete_done("TOOLS"));
    EXPECT_EQ(r.status, 0);
    auto marked = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS", true)});
    expect_table(dir.at("MENU.DBF"), marked);
}

// A read-only file system lists, and refuses a delete and a pack at the
// menu table, which both open for writing; nothing on it changes.
TEST(Faults, ReadOnlyFileSystem) {
    TempDir dir;
    auto records = small_menu();
    make_menu(dir.path, "MENU", records);
    std::string table_before = read_file(dir.at("MENU.DBF"));
    std::string index_before = read_file(dir.at("MENU.NDX"));
    ReadOnlyView view(dir.path);
    VTEST_REQUIRE(view.mounted(), view.error());
    auto listed = run_vantrel(view.path(), {"-l"});
    EXPECT_EQ(listed.out, SMALL_LISTING);
    EXPECT_EQ(listed.status, 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"-d", "TOOLS"}, {"-r"}}) {
        auto r = run_vantrel(view.path(), args, "Y");
        EXPECT_EQ(r.out, open_failure("MENU.DBF", "no permission to change it")) << args[0];
        EXPECT_EQ(r.status, 9) << args[0];
    }
    expect_unchanged(dir.path, table_before, index_before);
}

// A pack stopped at each point of its work, then one of the files that
// point leaves removed for real: the .OLD table or the index (a stop never
// leaves NEWMENU.DBF behind; it goes with the failure that stops the pack).
// Whatever is missing, the menu table holds every live record (the table as
// it was, or the packed one) and the next pack finishes the job, keeping the
// table it found as the .OLD table.
TEST(Faults, MissingFileAtEachPointOfThePack) {
    using namespace vantrel;
    struct Point {
        const char* what;
        std::function<void()> stop;
        int status;
        std::vector<std::string> present;  // the files the stop leaves
    } points[] = {
        {"copied, old table not yet kept", [] { seam_fail_file(SEAM_LINK, "MENU.OLD", 1); }, 6, {"MENU.NDX"}},
        // The old index is gone before the packed table takes its place.
        {"old table kept, not yet replaced", [] { seam_fail_file(SEAM_RENAME, "NEWMENU.DBF", 1); }, 6,
         {"MENU.OLD"}},
        // Start-up opened the table as it was; the packed one is the second.
        {"tables swapped, not reopened", [] { seam_fail_file(SEAM_OPEN, "MENU.DBF", 2); }, 6, {"MENU.OLD"}},
        {"old index not deleted", [] { seam_fail_file(SEAM_DELETE, "MENU.NDX", 1); }, 2, {"MENU.OLD", "MENU.NDX"}},
        {"new index not created", [] { seam_fail_file(SEAM_CREATE, "NEWMENU.NDX", 1); }, 3, {"MENU.OLD"}},
        // The new index's image is written when it is created, then its
        // leaf at close.
        {"new index not written", [] { seam_fail_file(SEAM_WRITE, "NEWMENU.NDX", 2); }, 7, {"MENU.OLD"}},
    };
    auto records = small_menu();
    for (const Point& point : points) {
        std::vector<std::string> removals{""};
        removals.insert(removals.end(), point.present.begin(), point.present.end());
        for (const std::string& removed : removals) {
            SCOPED_TRACE(std::string(point.what) + ", then " + (removed.empty() ? "nothing" : removed) +
                         " removed");
            TempDir dir;
            make_menu(dir.path, "MENU", records);
            auto r = run_vantrel_inproc(dir.path, {"-r"}, "", point.stop);
            EXPECT_EQ(r.status, point.status) << r.out;
            for (const char* name : {"NEWMENU.DBF", "MENU.OLD", "MENU.NDX"}) {
                bool left = std::find(point.present.begin(), point.present.end(), name) != point.present.end();
                EXPECT_EQ(file_present(dir.at(name)), left) << name;
            }
            expect_index_fits_or_refuses(dir.path);
            if (!removed.empty()) {
                ASSERT_EQ(std::remove(dir.at(removed).c_str()), 0);
            }

            auto table = read_menu_table(dir.at("MENU.DBF"));
            std::vector<std::string> got = record_lines(table);
            EXPECT_TRUE(got == record_lines(live(records)) || got == record_lines(records));
            std::string table_before = read_file(dir.at("MENU.DBF"));

            auto again = run_vantrel(dir.path, {"-r"});
            EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
            expect_packed(dir.path, records, table_before);
        }
    }
}

// A file taken away for real while a pack waits at one of its messages:
// the temporary table, the .OLD table or the index, at each point where it
// exists. The pack either finishes or says what it could not do, the menu
// table holds the table as it was or its packed copy, any index beside it
// fits it, and the next pack finishes the job.
TEST(Faults, FileTakenAwayWhileThePackRuns) {
    struct Row {
        const char* point;  // the message the pack waits at
        const char* file;
        PackEnd end;
    } rows[] = {
        // Start-up has opened the table and the index.
        {"\r\n\trecords copied", "MENU.OLD", PackEnd::PACKED},
        {"\r\n\trecords copied", "MENU.NDX", PackEnd::PACKED},
        // The first record counts: NEWMENU.DBF is made and open and not yet
        // closed, so what still reaches it goes to a file without a name,
        // whose flush by name finds nothing.
        {"\r1", "NEWMENU.DBF", PackEnd::COPY_FAILED},
        {"\r1", "MENU.OLD", PackEnd::PACKED},
        {"\r1", "MENU.NDX", PackEnd::PACKED},
        // The copy is flushed; the swap is next.
        {"\r\n\nCreating new index file.", "NEWMENU.DBF", PackEnd::TABLE_NOT_REPLACED},
        {"\r\n\nCreating new index file.", "MENU.OLD", PackEnd::PACKED},
        {"\r\n\nCreating new index file.", "MENU.NDX", PackEnd::PACKED},
        // The tables are swapped and the new index is made and open under
        // its own name; the old one is gone.
        {"\r\n\trecords indexed", "MENU.OLD", PackEnd::PACKED},
        {"\r\n\trecords indexed", "NEWMENU.NDX", PackEnd::INDEX_FAILED},
    };
    auto records = small_menu();
    auto lay_out = [&](const TempDir& dir) {
        make_menu(dir.path, "MENU", records);
        write_file(dir.at("MENU.OLD"), "kept by an earlier run");
    };
    TempDir dry;
    lay_out(dry);
    std::string clean = run_vantrel(dry.path, {"-r"}).out;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " taken away at " + row.point);
        TempDir dir;
        lay_out(dir);
        std::string table_before = read_file(dir.at("MENU.DBF"));
        std::size_t before = clean.find(row.point);
        ASSERT_NE(before, std::string::npos);
        bool paused = false, taken = false;
        auto r = run_vantrel_paused(dir.path, {"-r"}, before, [&] {
            taken = std::remove(dir.at(row.file).c_str()) == 0;
        }, &paused);
        VTEST_REQUIRE(paused, "the pack could not be made to wait at its output");
        EXPECT_TRUE(taken);
        EXPECT_EQ(r.out.substr(0, before), clean.substr(0, before));
        PackEnd end = pack_end(r);
        EXPECT_EQ(end, row.end) << r.status << "\n" << r.out;

        EXPECT_FALSE(file_present(dir.at("NEWMENU.DBF")));
        expect_index_fits_or_refuses(dir.path);
        if (end == PackEnd::PACKED) {
            expect_packed(dir.path, records);
        } else if (end == PackEnd::INDEX_FAILED) {
            expect_table(dir.at("MENU.DBF"), live(records));
        } else {
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), table_before);
        }
        auto again = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(pack_end(again), PackEnd::PACKED) << again.out;
        expect_packed(dir.path, records);
    }
}

// Menu files missing before any command: the message names the missing
// file, nothing is created, and the .OLD table of an earlier pack, which may
// be all that is left of the records, is untouched.
TEST(Faults, MissingMenuFileAtStartUp) {
    auto records = small_menu();
    for (const char* missing : {"MENU.DBF", "MENU.NDX"}) {
        for (std::vector<std::string> args : {std::vector<std::string>{"-l"}, {"-d", "TOOLS"}, {"-r"}}) {
            SCOPED_TRACE(std::string(missing) + " missing, " + args[0]);
            // The pack rebuilds a missing index: that case is a pack like any other.
            if (args[0] == "-r" && std::string(missing) == "MENU.NDX") continue;
            TempDir dir;
            make_menu(dir.path, "MENU", records);
            std::string old_table = read_file(dir.at("MENU.DBF"));
            ASSERT_EQ(std::rename(dir.at("MENU.DBF").c_str(), dir.at("MENU.OLD").c_str()), 0);
            if (std::string(missing) == "MENU.NDX") {
                ASSERT_EQ(std::rename(dir.at("MENU.OLD").c_str(), dir.at("MENU.DBF").c_str()), 0);
                ASSERT_EQ(std::remove(dir.at("MENU.NDX").c_str()), 0);
            }
            auto r = run_vantrel(dir.path, args, "Y");
            EXPECT_EQ(r.out, open_failure(missing, "no such file"));
            EXPECT_EQ(r.status, 9);
            EXPECT_FALSE(file_present(dir.at(missing)));
            EXPECT_FALSE(file_present(dir.at("NEWMENU.DBF")));
            std::string kept = std::string(missing) == "MENU.DBF" ? "MENU.OLD" : "MENU.DBF";
            EXPECT_EQ(read_file(dir.at(kept)), old_table);
        }
    }
}

// In a folder the user may search but not list, the users file is found
// under any spelling all the same: users mode stays on, and a delete still
// needs a sign-on.
TEST(Faults, UsersFileInAFolderThatCannotBeListed) {
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    auto records = small_menu();
    make_menu(dir.path, "MENU", records);
    write_file(dir.at("MENU.USR"), users_file_bytes({{"ALICE", "SECRET"}}));
    ASSERT_TRUE(give_to_nobody(dir.at("MENU.USR"), 0644));
    give_folder(dir.path, 0311, 0644, 0644);
    auto r = run_vantrel_as_nobody(dir.path, {"-d", "TOOLS"}, "Y\n");
    VTEST_REQUIRE_RAN_AS_NOBODY(r);
    EXPECT_EQ(r.out, "Please enter password: \r\nInvalid user name and password");
    EXPECT_EQ(r.status, 8);
    r = run_vantrel_as_nobody(dir.path, {"-l", "alice", "secret"});
    EXPECT_EQ(r.out, SMALL_LISTING);
    EXPECT_EQ(r.status, 0);
    expect_table(dir.at("MENU.DBF"), records);
}

// A users file cut short, holding nobody, or unreadable, or whose open or
// reads fail: no sign-on, a message that says why, and the signed-on user's
// menu files untouched, even for a pack. A users file longer than its count
// says, or one that may only be read, is read as usual. A users file that
// cannot be read ends with status 9, a sign-on that finds nobody with 8.
TEST(Faults, DamagedUsersFile) {
    using vantrel::seam_fail_file;
    std::string users = users_file_bytes({{"ALICE", "SECRET"}, {"BOB", "PW"}});
    std::string nobody = users_file_bytes({});
    const std::string cannot_read = "\r\nCan't read users file menu.usr";
    const std::string refused = "\r\nInvalid user name and password";
    struct Row {
        const char* what;
        std::string bytes;
        unsigned mode;                // other than 0644: given to NOBODY so, and tried as NOBODY
        std::function<void()> fault;  // a failing call on menu.usr, or none
        std::string out;
    } rows[] = {
        {"empty", "", 0644, nullptr, cannot_read},
        {"header cut", users.substr(0, 21), 0644, nullptr, cannot_read},
        {"header without records", users.substr(0, 22), 0644, nullptr, cannot_read},
        {"second record cut", users.substr(0, users.size() - 1), 0644, nullptr, cannot_read},
        {"one record of two", users.substr(0, 22 + 34), 0644, nullptr, cannot_read},
        {"count of zero", nobody, 0644, nullptr, refused},
        {"negative count", "\xff\xff" + users.substr(2), 0644, nullptr, refused},
        {"longer than its count", users + "trailing bytes", 0644, nullptr, ""},
        {"read-only", users, 0444, nullptr, ""},
        {"unreadable", users, 0, nullptr, cannot_read},
        {"open fails", users, 0644, [] { seam_fail_file(vantrel::SEAM_OPEN, "menu.usr", 1); }, cannot_read},
        {"header read fails", users, 0644, [] { seam_fail_file(vantrel::SEAM_READ, "menu.usr", 1); }, cannot_read},
        {"records read short", users, 0644, [] { seam_fail_file(vantrel::SEAM_READ, "menu.usr", 2, 67); },
         cannot_read},
        // The users file is read twice, its header and its records: a fault
        // at a third read of it never strikes, and the pack runs.
        {"no third read", users, 0644, [] { seam_fail_file(vantrel::SEAM_READ, "menu.usr", 3); }, ""},
    };
    auto records = small_menu();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", records);
        write_file(dir.at("menu.usr"), row.bytes);
        std::string table_before = read_file(dir.at("MENU.DBF"));
        std::string index_before = read_file(dir.at("MENU.NDX"));
        RunResult r;
        if (row.mode != 0644) {
            VTEST_REQUIRE_ROOT();
            give_folder(dir.path, 0755, 0644, 0644);
            ASSERT_TRUE(give_to_nobody(dir.at("menu.usr"), row.mode));
            r = run_vantrel_as_nobody(dir.path, {"-r", "alice", "secret"});
            VTEST_REQUIRE_RAN_AS_NOBODY(r);
        } else if (row.fault) {
            r = run_vantrel_inproc(dir.path, {"-r", "alice", "secret"}, "", row.fault);
        } else {
            r = run_vantrel(dir.path, {"-r", "alice", "secret"});
        }
        if (row.out.empty()) {
            EXPECT_EQ(pack_end(r), PackEnd::PACKED) << r.out;
            expect_packed(dir.path, records);
            continue;
        }
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.out == refused ? 8 : 9);
        expect_unchanged(dir.path, table_before, index_before);
    }
}
