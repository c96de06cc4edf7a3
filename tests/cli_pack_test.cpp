// The pack-and-reindex command, end to end, and its failures: after each
// one the menu files still hold every live record.
#include <gtest/gtest.h>

#include <algorithm>
#ifdef _WIN32
#include <windows.h>
#endif

#include "common/seam.h"
#include "table/dbf.h"
#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/le.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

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
