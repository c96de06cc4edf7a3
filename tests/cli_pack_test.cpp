// The pack-and-reindex command, end to end, and its failures: after each
// one the menu files still hold every live record.
#include <gtest/gtest.h>

#include <algorithm>
#ifdef _WIN32
#include <windows.h>
#endif

#include "common/seam.h"
#include "driver/driver.h"
#include "table/dbf.h"
#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/le.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#ifndef _WIN32
#include "tests/support/fs.h"
#include "tests/support/peers.h"
#endif

using namespace vtest;

namespace {

// Every live record of the original is in the menu table, deleted or not.
void expect_nothing_lost(const TempDir& dir, const std::vector<MenuRecord>& original) {
    auto table = read_menu_table(dir.at("MENU.DBF"));
    for (const auto& r : live(original)) {
        bool found = std::any_of(table.begin(), table.end(),
                                 [&](const MenuRecord& t) { return t.id == r.id && t.title == r.title; });
        EXPECT_TRUE(found) << r.id;
    }
}

// Appends a record to the table at path as the menu system does: the
// record over the end-of-file byte, a new one behind it, then the count.
void append_record(const std::string& path, const MenuRecord& record) {
    std::string table = read_file(path);
    uint32_t count = le_get(table, 4, 4);
    std::size_t header = le_get(table, 8, 2);
    std::size_t length = le_get(table, 10, 2);
    table.resize(header + count * length);
    table += " " + record.id + record.title + "\x1a";
    le_put(table, 4, 4, count + 1);
    write_file(path, table);
}

// The n-th record the menu system adds during a test.
MenuRecord added(int n) {
    std::string id = "ADD" + std::to_string(n) + "0";
    return {id + std::string(9 - id.size(), ' '), "added by the menu   ", false};
}

// What a pack prints from its index heading on: one build for each count,
// the later ones after the line that the table changed.
std::string index_builds(const std::vector<int>& counts) {
    std::string out = "\r\n\nCreating new index file.";
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (k > 0) out += "\r\nMENU.DBF changed while its index was built; indexing it again.";
        out += "\r\n\trecords indexed" + progress(counts[k]);
    }
    return out;
}

const std::string PACKED =
    "\r\n\nFile packed and reindexed without error.  Your old Talverin"
    "\r\ndata file has been renamed MENU.OLD; delete it if you wish.\r\n\n";

// The hook that appends a record each time an index is about to take its
// name, as many times as asked.
int appends_left = 0;
int appends_made = 0;
void append_while_placing() {
    if (appends_left == 0) return;
    --appends_left;
    append_record("MENU.DBF", added(++appends_made));
}

// A table of the given fields whose records begin with the keys of the
// submenu MAIN, and the index of those keys beside it.
void make_table(const std::string& dir, const std::vector<vantrel::FieldDescriptor>& fields) {
    make_menu(dir, "MENU", submenu("MAIN"));
    std::string path = dir + "/MENU.DBF";
    ASSERT_EQ(vantrel::dbf_create(path.c_str(), static_cast<uint8_t>(fields.size()), fields.data()), 0);
    vantrel::DbfHandle* table = nullptr;
    ASSERT_EQ(vantrel::dbf_open(path.c_str(), &table), 0);
    std::size_t length = 0;
    for (const auto& field : fields) length += field.length;
    for (int recno = 1; recno <= 10; ++recno) {
        std::string data = "MAIN" + std::to_string(recno - 1);
        data.resize(length, ' ');
        vantrel::dbf_add(table, recno, reinterpret_cast<const uint8_t*>(data.data()));
    }
    ASSERT_EQ(vantrel::dbf_close(table), 0);
}

}  // namespace

TEST(Pack, RecordsOneToFiveWithTwoAndFourDeleted) {
    TempDir dir;
    auto records = submenu("MAIN", false, 5);
    records[1].deleted = records[3].deleted = true;
    make_menu(dir.path, "MENU", records);
    std::string before = read_file(dir.at("MENU.DBF"));
    auto r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 3));
    EXPECT_EQ(r.status, 0);
    expect_packed(dir.path, records);
    EXPECT_EQ(read_file(dir.at("MENU.OLD")), before);
}

TEST(Pack, WithoutDeletedRecordsEverythingIsKeptInOrder) {
    TempDir dir;
    auto records = concat({submenu("TOOLS"), submenu("MAIN"), submenu("GAMES"), submenu("NET")});
    make_menu(dir.path, "MENU", records);
    auto r = run_vantrel(dir.path, {"-R"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 40));
    EXPECT_EQ(r.status, 0);
    expect_packed(dir.path, records);
}

TEST(Pack, AllRecordsDeletedGivesAnEmptyTableAndIndex) {
    TempDir dir;
    auto records = concat({submenu("MAIN", true), submenu("TOOLS", true)});
    make_menu(dir.path, "MENU", records);
    auto r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 0));
    EXPECT_EQ(r.status, 0);
    expect_packed(dir.path, records);
    EXPECT_EQ(read_file(dir.at("MENU.NDX")).size(), 1024u);
}

TEST(Pack, OldTableAndLeftoverTemporaryAreReplaced) {
    TempDir dir;
    auto records = concat({submenu("MAIN"), submenu("OLDIE", true)});
    make_menu(dir.path, "MENU", records);
    std::string before = read_file(dir.at("MENU.DBF"));
    write_file(dir.at("MENU.OLD"), "an old table of an earlier run");
    write_file(dir.at("NEWMENU.DBF"), "left by an interrupted run");
    auto r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.at("MENU.OLD")), before);
    expect_packed(dir.path, records);
}

TEST(Pack, MissingOrUnreadableIndexIsRebuilt) {
    for (bool damaged : {false, true}) {
        TempDir dir;
        auto records = concat({submenu("MAIN"), submenu("TOOLS", true), submenu("GAMES")});
        make_menu(dir.path, "MENU", records, damaged);
        if (damaged) write_file(dir.at("MENU.NDX"), "short");
        auto r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 20));
        EXPECT_EQ(r.status, 0);
        expect_packed(dir.path, records);
    }
}

TEST(Pack, UsersModeWorksOnTheSignedOnUsersFiles) {
    TempDir dir;
    std::vector<UserEntry> users{{"ZERO", "PW"}, {"u1", "p"}, {"u2", "p"}, {"u3", "p"},
                                 {"u4", "p"},    {"u5", "p"}, {"u6", "p"}, {"SEVEN", "PW"}};
    write_file(dir.at("menu.usr"), users_file_bytes(users));
    auto zero = concat({submenu("MAIN"), submenu("A", true)});
    auto seven = concat({submenu("MAIN"), submenu("B"), submenu("C", true)});
    make_menu(dir.path, "MENU", zero);
    make_menu(dir.path, "MENU07", seven);
    auto r = run_vantrel(dir.path, {"-r", "zero", "pw"});
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 10));
    expect_packed(dir.path, zero);
    r = run_vantrel(dir.path, {"-r", "seven"}, "pw\n");
    EXPECT_EQ(r.out, "Please enter password: " + pack_done("MENU07.DBF", "MENU07.OLD", 20));
    EXPECT_EQ(r.status, 0);
    expect_packed(dir.path, seven, std::nullopt, "MENU07");
}

TEST(Pack, OldIndexThatCannotBeDeletedStopsWithStatusTwo) {
    TempDir dir;
    auto records = concat({submenu("MAIN"), submenu("X", true)});
    make_menu(dir.path, "MENU", records);
    auto r = run_vantrel_inproc(dir.path, {"-r"}, "",
                                [] { vantrel::seam_fail_file(vantrel::SEAM_DELETE, "MENU.NDX", 1); });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\r\nCan't delete index fileMENU.NDX.  It must be in the default directory!"),
              std::string::npos);
    expect_nothing_lost(dir, records);
}

// Each failure of the copy, the swap and the new index, produced through the
// seams: the run stops with its status, and the menu table still holds every
// live record; running the command again then packs cleanly. Each is aimed
// at its file, so a sign-on that reads menu.usr first meets the same one.
TEST(Pack, FailuresStopWithTheirStatusAndLoseNothing) {
    using namespace vantrel;
    struct Row {
        const char* what;
        std::function<void()> arm;
        int status;
        std::string message;
    } rows[] = {
        // The menu table's header was read at start-up, then the first and
        // the last record's marks by its check; its fourth read is the
        // copy's first window.
        {"copy read", [] { seam_fail_file(SEAM_READ, "MENU.DBF", 4); }, 5,
         "Can't read menu file MENU.DBF: _dbcerr is 403"},
        // NEWMENU.DBF's header is written when it is created, then its
        // first full batch.
        {"copy write", [] { seam_fail_file(SEAM_WRITE, "NEWMENU.DBF", 2, 10); }, 5,
         "Can't write temporary menu file NEWMENU.DBF: _dbcerr is 1206"},
        {"copy flush", [] { seam_fail_file(SEAM_SYNC, "NEWMENU.DBF", 1); }, 5,
         "Can't flush temporary menu file NEWMENU.DBF"},
        {"old table link", [] { seam_fail_file(SEAM_LINK, "MENU.OLD", 1); }, 6,
         "Can't keep the old table MENU.DBF to MENU.OLD."},
        {"table rename", [] { seam_fail_file(SEAM_RENAME, "NEWMENU.DBF", 1); }, 6,
         "Can't rename NEWMENU.DBF to MENU.DBF."},
        {"old .OLD", [] { seam_fail_file(SEAM_DELETE, "MENU.OLD", 1); }, 6, "Can't delete MENU.OLD."},
        // Start-up opened the table as it was; the packed one is the second.
        {"packed open", [] { seam_fail_file(SEAM_OPEN, "MENU.DBF", 2); }, 6,
         "Can't open the packed table MENU.DBF."},
        // The new index's image is written when it is created, then its
        // leaf at close.
        {"index close", [] { seam_fail_file(SEAM_WRITE, "NEWMENU.NDX", 2); }, 7,
         "Can't write index file MENU.NDX: _dbcerr is 2802"},
        {"index flush", [] { seam_fail_file(SEAM_SYNC, "NEWMENU.NDX", 1); }, 7, "Can't flush index file MENU.NDX"},
        // Reads of MENU.DBF: the old table's header, its check's two marks
        // and the copy's one window (the pack's windows hold 64 KiB), the
        // packed table's header, then the first window of the indexing.
        {"index read", [] { seam_fail_file(SEAM_READ, "MENU.DBF", 6); }, 7,
         "Can't read menu file MENU.DBF: _dbcerr is 403"},
    };
    for (bool users : {false, true}) {
        // The first user of a users file works on MENU.DBF, as a run without one.
        std::vector<std::string> args = users ? std::vector<std::string>{"-r", "zero", "pw"}
                                              : std::vector<std::string>{"-r"};
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (users ? ", signed on" : ""));
            TempDir dir;
            write_file(dir.at("MENU.OLD"), "kept by an earlier run");
            if (users) write_file(dir.at("menu.usr"), users_file_bytes({{"ZERO", "PW"}, {"ONE", "PW"}}));
            auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
            make_menu(dir.path, "MENU", records);
            auto r = run_vantrel_inproc(dir.path, args, "", row.arm);
            EXPECT_EQ(r.status, row.status) << r.out;
            EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("without error"), std::string::npos);
            if (row.status == 5) {
                EXPECT_FALSE(file_present(dir.at("NEWMENU.DBF")));
            }
            expect_nothing_lost(dir, records);
            auto again = run_vantrel(dir.path, args);
            EXPECT_EQ(again.status, 0) << again.out;
            expect_packed(dir.path, records);
        }
    }
}

// A menu table whose second field has a length that table creation would
// correct (a date field not 8 long, a logical one not 1, a memo not 10): the
// packed copy could not take the records byte for byte, shorter records
// would lose their ends and longer ones read past the record buffer. The
// pack refuses before copying and leaves the menu files as they were.
TEST(Pack, FieldLengthsThatCreationWouldChangeStopThePack) {
    struct Row {
        char type;
        uint8_t length;
    } rows[] = {{'D', 20}, {'L', 20}, {'M', 20}, {'D', 7}, {'L', 0}};
    for (const Row& row : rows) {
        TempDir dir;
        make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GONE", true)}));
        std::string table = read_file(dir.at("MENU.DBF"));
        table[64 + 11] = row.type;  // second descriptor: type, then length
        table[64 + 16] = static_cast<char>(row.length);
        table[10] = static_cast<char>(9 + row.length + 1);  // record length of the two fields
        // The record count agrees with the file at the new record length.
        uint32_t count = 20 * 30 / static_cast<uint32_t>(9 + row.length + 1);
        le_put(table, 4, 4, count);
        write_file(dir.at("MENU.DBF"), table);
        std::string index = read_file(dir.at("MENU.NDX"));
        auto r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.status, 5) << row.type << int(row.length);
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") +
                         "\r\nCan't give the temporary menu file the field lengths of MENU.DBF"
                         "\r\nThe menu files are unchanged.\r\n")
            << row.type << int(row.length);
        expect_unchanged(dir.path, table, index);
    }
}

// The running counts of a large pack reach the console in pieces of a few
// thousand bytes. Whether the pack ends well or stops in the middle of the
// copy, every count shown comes whole, in order, before the next message.
TEST(Pack, CountsOfALargePackAreShownWholeAndInOrder) {
    std::vector<std::vector<MenuRecord>> parts;
    for (int m = 0; m < 250; ++m) {
        std::string name = "M";
        for (int k = m; k > 0 || name.size() == 1; k /= 26) name += static_cast<char>('A' + k % 26);
        parts.push_back(submenu(name, m % 7 == 3));
    }
    auto records = concat(parts);
    int live_count = static_cast<int>(live(records).size());

    TempDir dir;
    make_menu(dir.path, "MENU", records);
    auto r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", live_count));
    expect_packed(dir.path, records);

    // Reads of the menu table: its header, its check's two marks, then the
    // pack's windows of 2184 records of 30 bytes (its 64 KiB block); the
    // 5th read fails, after one window was copied from.
    const int window = (vantrel::DBF_BULK_BLOCK - 1) / 30;
    ASSERT_GT(static_cast<int>(records.size()), window);
    TempDir broken;
    make_menu(broken.path, "MENU", records);
    r = run_vantrel_inproc(broken.path, {"-r"}, "",
                           [] { vantrel::seam_fail_file(vantrel::SEAM_READ, "MENU.DBF", 5); });
    int shown = static_cast<int>(live(std::vector<MenuRecord>(records.begin(), records.begin() + window)).size());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, pack_heading("MENU.DBF") + progress(shown) +
                         "\r\nCan't read menu file MENU.DBF: _dbcerr is 403\r\nThe menu files are unchanged.\r\n");
}

// The menu system may append to the table while its index is built, when
// there is no index beside the table to take the key. A pack that finds the
// table grown once its index is whole builds the index again from the
// table as it is now, up to three builds; then it ends with 7, with no
// index beside the table. The records added stay in the table either way.
TEST(Pack, RecordsAddedWhileTheIndexIsBuiltAreIndexedOrThePackFails) {
    struct Row {
        int appends;  // records appended, one as each build's index is about to take its name
        int status;
        std::string tail;  // the output after the builds
    } rows[] = {
        {1, 0, PACKED},
        {2, 0, PACKED},
        {3, 7,
         "\r\nCan't build index file MENU.NDX: MENU.DBF changed while its index was built"
         "\r\n(another program wrote to it)."
         "\r\nThe packed table is in place; run vantrel -r again to rebuild the index.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.appends);
        TempDir dir;
        auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
        make_menu(dir.path, "MENU", records);
        auto r = run_vantrel_inproc(dir.path, {"-r"}, "", [&] {
            appends_left = row.appends;
            appends_made = 0;
            vantrel::pack_placing_hook = append_while_placing;
        });
        vantrel::pack_placing_hook = nullptr;
        std::vector<MenuRecord> now = live(records);
        std::vector<int> counts;
        for (int k = 0; k < std::min(row.appends + 1, 3); ++k) counts.push_back(20 + k);
        for (int k = 1; k <= row.appends; ++k) now.push_back(added(k));
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") + progress(20) + index_builds(counts) + row.tail);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 0) {
            expect_packed(dir.path, now);
        } else {
            expect_table(dir.at("MENU.DBF"), now);
            EXPECT_FALSE(file_present(dir.at("MENU.NDX")));
            EXPECT_FALSE(file_present(dir.at("NEWMENU.NDX")));
            auto again = run_vantrel(dir.path, {"-r"});
            EXPECT_EQ(again.status, 0) << again.out;
            expect_packed(dir.path, now);
        }
    }
}

// A table whose first field is not a 9-character ID has no menu index:
// its keys would be other bytes than its key expression names. The list,
// the delete and the pack refuse it before anything changes, and say what
// the first field is.
TEST(Pack, OnlyMenuTablesAreListedDeletedOrPacked) {
    using vantrel::FieldDescriptor;
    const FieldDescriptor title{"TITLE", 'C', 20, 0};
    const std::string must = "\r\nwhere a menu table's first field is ID, type C, length 9.";
    struct Row {
        const char* what;
        std::vector<FieldDescriptor> fields;
        std::string why;  // empty: a menu table
    } rows[] = {
        {"title first", {title, {"ID", 'C', 9, 0}}, "its first field is TITLE, type C, length 20," + must},
        {"an ID of 8", {{"ID", 'C', 8, 0}, title}, "its first field is ID, type C, length 8," + must},
        {"an ID of 10", {{"ID", 'C', 10, 0}, title}, "its first field is ID, type C, length 10," + must},
        {"a numeric ID", {{"ID", 'N', 9, 0}, title}, "its first field is ID, type N, length 9," + must},
        {"another name", {{"KEY", 'C', 9, 0}, title}, "its first field is KEY, type C, length 9," + must},
        {"id in lower case", {{"id", 'C', 9, 0}, title}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-l"}, {"-d", "MAIN"}, {"-r"}}) {
            SCOPED_TRACE(args[0]);
            TempDir dir;
            make_table(dir.path, row.fields);
            std::string table = read_file(dir.at("MENU.DBF"));
            std::string index = read_file(dir.at("MENU.NDX"));
            auto r = run_vantrel(dir.path, args, "N");
            if (row.why.empty()) {
                EXPECT_EQ(r.out.find("first field"), std::string::npos) << r.out;
                if (args[0] == "-l") {
                    EXPECT_EQ(r.out, listing_of({"MAIN"}));
                }
                if (args[0] == "-r") {
                    EXPECT_EQ(r.status, 0) << r.out;
                }
                continue;
            }
            if (args[0] == "-r") {
                EXPECT_EQ(r.status, 5);
                EXPECT_EQ(r.out, pack_heading("MENU.DBF") + "\r\nCan't pack MENU.DBF: " + row.why +
                                     "\r\nThe menu files are unchanged.\r\n");
            } else {
                EXPECT_EQ(r.status, 9);
                EXPECT_EQ(r.out, "\r\nCan't read menu file MENU.DBF: " + row.why + "\r\n");
            }
            expect_unchanged(dir.path, table, index);
        }
    }
}

// Bytes behind the last record that begin with the end-of-file byte, as
// transfer programs pad a file to a block, are no part of the table: the
// packed table is the one the unpadded table packs to, and the .OLD keeps
// the file as it was, padding and all.
TEST(Pack, PaddingBehindTheRecordsIsLeftOut) {
    auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
    TempDir plain, padded;
    make_menu(plain.path, "MENU", records);
    make_menu(padded.path, "MENU", records);
    std::string table = read_file(padded.at("MENU.DBF"));
    table.resize((table.size() / 512 + 1) * 512, '\x1a');
    write_file(padded.at("MENU.DBF"), table);
    for (const TempDir* dir : {&plain, &padded}) {
        auto r = run_vantrel(dir->path, {"-r"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", 20));
    }
    expect_packed(padded.path, records, table);
    EXPECT_EQ(read_file(padded.at("MENU.DBF")), read_file(plain.at("MENU.DBF")));
    EXPECT_EQ(read_file(padded.at("MENU.NDX")), read_file(plain.at("MENU.NDX")));
}

#ifndef _WIN32
// A record the menu system appends to the table while the pack reads it
// for the index, seen from outside: the pack stops at its count of the
// records indexed, the menu system appends, and the pack indexes the table
// again, the new record with the others.
TEST(Pack, ARecordAppendedDuringTheBuildIsIndexed) {
    TempDir dir;
    auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
    make_menu(dir.path, "MENU", records);
    std::string old_table = read_file(dir.at("MENU.DBF"));
    std::size_t before = pack_heading("MENU.DBF").size() + progress(20).size() + index_builds({0}).size();
    bool paused = false;
    RunResult r = run_vantrel_paused(
        dir.path, {"-r"}, before, [&] { append_record(dir.at("MENU.DBF"), added(1)); }, &paused);
    VTEST_REQUIRE(paused, "the pack could not be made to wait at its output");
    EXPECT_EQ(r.out, pack_heading("MENU.DBF") + progress(20) + index_builds({20, 21}) + PACKED);
    EXPECT_EQ(r.status, 0);
    std::vector<MenuRecord> now = live(records);
    now.push_back(added(1));
    expect_packed(dir.path, now, old_table);
}

// Header byte 29 names the code page of the table's text. The packed table
// keeps it, and an independent reader decodes it as it decodes the old one.
TEST(Pack, ThePackedTableKeepsItsCodePage) {
    VTEST_REQUIRE_PEERS();
    struct Row {
        uint8_t driver;
        std::string title;  // in that code page
    } rows[] = {
        {0x03, "Caf\xe9 cr\xe8me"},  // Windows ANSI
        {0x57, "Caf\xe9 cr\xe8me"},  // Windows ANSI, as other writers mark it
        {0x02, "Caf\x82 cr\x8ame"},  // DOS multilingual
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.driver));
        TempDir dir;
        auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
        for (MenuRecord& record : records) record.title = row.title + std::string(20 - row.title.size(), ' ');
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        table[29] = static_cast<char>(row.driver);
        write_file(dir.at("MENU.DBF"), table);
        auto decoded = [&](const std::string& name) {
            RunResult read = run_peer(dir.path, "read_table.py", {"dbfread", name});
            EXPECT_EQ(read.status, 0) << read.err;
            std::vector<std::string> lines;
            for (const std::string& line : lines_of(read.out))
                if (line.rfind("field|", 0) == 0 || line.rfind("live|", 0) == 0) lines.push_back(line);
            return lines;
        };
        std::vector<std::string> old_lines = decoded("MENU.DBF");
        ASSERT_EQ(old_lines.size(), 2u + 20u);
        EXPECT_EQ(old_lines[2], "live|'MAIN0'|'Caf\xc3\xa9 cr\xc3\xa8me'");

        auto r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::string packed = read_file(dir.at("MENU.DBF"));
        EXPECT_EQ(static_cast<uint8_t>(packed[29]), row.driver);
        for (std::size_t at : {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31})
            EXPECT_EQ(packed[at], '\0') << at;
        EXPECT_EQ(decoded("MENU.DBF"), old_lines);
        expect_packed(dir.path, records, table);
    }
}
#endif

#ifdef _WIN32
// Windows refuses to replace, delete or open a file that another process
// holds open without sharing it so. A pack that meets the menu table or its
// index held so ends in its failure status with its message and loses
// nothing: one that could copy the table finds out before anything changes
// that the file cannot be replaced, and leaves the table and the index as
// they were. Once the other process lets go, the pack runs through. The
// holder here is the test process, which is not the program's.
TEST(Pack, ATableHeldOpenByAnotherProcessStopsThePackAndLosesNothing) {
    struct Row {
        const char* what;
        const char* file;  // the file held
        DWORD sharing;     // what the holder lets others do with it
        int status;
        std::string message;
        bool index_kept;  // false: the old index went before the pack stopped
    } rows[] = {
        // The table opens and is copied; that it cannot be replaced is
        // found before the swap.
        {"table read and written by others", "MENU.DBF", FILE_SHARE_READ | FILE_SHARE_WRITE, 6,
         "Can't pack MENU.DBF: another program holds MENU.DBF open", true},
        {"table read, written and deleted by others", "MENU.DBF",
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 6,
         "Can't pack MENU.DBF: another program holds MENU.DBF open", true},
        {"index read and written by others", "MENU.NDX", FILE_SHARE_READ | FILE_SHARE_WRITE, 6,
         "Can't pack MENU.DBF: another program holds MENU.NDX open", true},
        // The table cannot be opened for writing at start-up.
        {"table only read by others", "MENU.DBF", FILE_SHARE_READ, 9,
         "\r\nCan't open menu file MENU.DBF. It must be in default directory!", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        std::string index = read_file(dir.at("MENU.NDX"));
        HANDLE held = ::CreateFileA(dir.at(row.file).c_str(), GENERIC_READ, row.sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        auto r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("without error"), std::string::npos);
        ::CloseHandle(held);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
        if (row.index_kept) {
            EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
            EXPECT_FALSE(file_present(dir.at("MENU.OLD")));
        }
        EXPECT_FALSE(file_present(dir.at("NEWMENU.DBF")));
        expect_nothing_lost(dir, records);
        auto again = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(again.status, 0) << again.out;
        expect_packed(dir.path, records);
    }
}

// A file deleted while another program holds it is moved aside as NAME.~
// and eight hex digits, and stays there for good when that program never
// closes it. A later pack removes such leftovers of the menu's own names
// once nothing holds them, and nothing else.
TEST(Pack, MovedAsideLeftoversGoOnceNothingHoldsThem) {
    TempDir dir;
    auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
    make_menu(dir.path, "MENU", records);
    const char* gone[] = {"MENU.NDX.~0000BEEF", "menu.old.~12ab34CD", "NEWMENU.DBF.~00000001"};
    const char* kept[] = {"OTHER.DBF.~0000BEEF", "MENU.NDX.~BEEF", "MENU.NDX.~0000BEEFX", "MENU.NDX.0000BEEF"};
    for (const char* name : gone) write_file(dir.at(name), "moved aside");
    for (const char* name : kept) write_file(dir.at(name), "someone else's");
    const std::string held_name = "MENU.DBF.~0000CAFE";
    write_file(dir.at(held_name), "moved aside, still held");
    HANDLE held = ::CreateFileA(dir.at(held_name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_packed(dir.path, records);
    for (const char* name : gone) EXPECT_FALSE(file_present(dir.at(name))) << name;
    for (const char* name : kept) EXPECT_EQ(read_file(dir.at(name)), "someone else's") << name;
    EXPECT_TRUE(file_present(dir.at(held_name)));
    ::CloseHandle(held);
    r = run_vantrel(dir.path, {"-r"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(file_present(dir.at(held_name)));
}

// A program started without a standard handle (an invalid one) gets none
// numbered 0, 1 or 2 by the C library: the first file it opens would take
// that number. The streams are made to exist before any file is opened, so
// no console text reaches the menu table and no answer is read from it.
TEST(Pack, MissingStandardHandlesNeverBecomeMenuFiles) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool input, output;  // which of the two the program is given
    } rows[] = {
        {"list without output", {"-l"}, true, false},
        {"delete without input", {"-d", "TOOLS"}, false, true},
        {"pack without output", {"-r"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir, io;
        auto records = concat({submenu("MAIN"), submenu("GONE", true), submenu("TOOLS")});
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        write_file(io.at("stdin"), "Y");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE in = row.input ? ::CreateFileA(io.at("stdin").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                              OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE;
        HANDLE out = row.output ? ::CreateFileA(io.at("stdout").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                CREATE_ALWAYS, 0, nullptr)
                                : INVALID_HANDLE_VALUE;
        STARTUPINFOA start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = in;
        start.hStdOutput = out;
        start.hStdError = INVALID_HANDLE_VALUE;
        std::string line = "vantrel";
        for (const std::string& a : row.args) line += " " + a;
        std::vector<char> words(line.begin(), line.end());
        words.push_back('\0');
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(::CreateProcessA(VANTREL_BIN, words.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path.c_str(),
                                     &start, &child));
        DWORD code = 99;
        ::WaitForSingleObject(child.hProcess, INFINITE);
        ::GetExitCodeProcess(child.hProcess, &code);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
        EXPECT_EQ(code, 0u);
        if (row.args[0] == "-r") {
            expect_packed(dir.path, records);
        } else {
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);  // nothing written into it, nothing deleted
        }
    }
}
#endif
