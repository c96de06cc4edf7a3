// Menu files found as DOS finds them, whatever the letter case of their
// names: a folder copied from DOS in lower or mixed case lists, deletes and
// packs exactly as one in capitals, and the files a pack writes keep the
// case of the files they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

std::vector<MenuRecord> small_menu() {
    return concat({submenu("MAIN"), submenu("GAMES", true), submenu("TOOLS")});
}

std::set<std::string> names_in(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.insert(entry.path().filename().string());
    return names;
}

// Renames a file to a name that may differ from its own only in letter
// case, through a name of its own between: such a rename is no rename at
// all where names are found whatever their case (on Windows).
void rename_to(const TempDir& dir, const std::string& from, const std::string& to) {
    std::filesystem::rename(dir.at(from), dir.at("lay-out.tmp"));
    std::filesystem::rename(dir.at("lay-out.tmp"), dir.at(to));
}

// A menu laid out in capitals, then renamed as the row says ("" leaves the
// index out).
void lay_out(const TempDir& dir, const std::string& table, const std::string& index) {
    make_menu(dir.path, "MENU", small_menu(), !index.empty());
    if (table != "MENU.DBF") rename_to(dir, "MENU.DBF", table);
    if (!index.empty() && index != "MENU.NDX") rename_to(dir, "MENU.NDX", index);
}

}  // namespace

TEST(Names, AnyLetterCaseListsDeletesAndPacksAsCapitalsDo) {
    struct Row {
        const char* table;
        const char* index;  // "" for none
        // The files after the pack, standing for MENU.DBF, MENU.NDX, MENU.OLD.
        std::array<std::string, 3> after;
    } rows[] = {
        {"menu.dbf", "menu.ndx", {"menu.dbf", "menu.ndx", "menu.old"}},
        {"Menu.Dbf", "MENU.ndx", {"Menu.Dbf", "MENU.ndx", "Menu.OLD"}},
        // A new index takes the case of the table.
        {"menu.dbf", "", {"menu.dbf", "menu.ndx", "menu.old"}},
    };
    const std::array<std::string, 3> capital_names{"MENU.DBF", "MENU.NDX", "MENU.OLD"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        TempDir capitals, dir;
        lay_out(capitals, "MENU.DBF", *row.index ? "MENU.NDX" : "");
        lay_out(dir, row.table, row.index);
        struct Step {
            std::vector<std::string> args;
            std::string input;
        } steps[] = {{{"-l"}, ""}, {{"-d", "TOOLS"}, "Y"}, {{"-r"}, ""}, {{"-l"}, ""}};
        for (const Step& step : steps) {
            RunResult want = run_vantrel(capitals.path, step.args, step.input);
            RunResult got = run_vantrel(dir.path, step.args, step.input);
            EXPECT_EQ(got.out, want.out) << step.args[0];
            EXPECT_EQ(got.status, want.status) << step.args[0];
        }
        // Besides the menu files, the folder holds what the same runs leave
        // in the capitals folder (the lock file of a platform whose folder
        // lock is one).
        std::set<std::string> expected(row.after.begin(), row.after.end());
        for (const std::string& name : names_in(capitals))
            if (std::find(capital_names.begin(), capital_names.end(), name) == capital_names.end())
                expected.insert(name);
        EXPECT_EQ(names_in(dir), expected);
        for (std::size_t i = 0; i < row.after.size(); ++i)
            EXPECT_EQ(read_file(dir.at(row.after[i])), read_file(capitals.at(capital_names[i]))) << row.after[i];
    }
}

namespace {

#ifdef _WIN32
// A text in a code page of this system.
std::string in_code_page(const wchar_t* text, unsigned code_page) {
    char bytes[64] = {};
    int n = ::WideCharToMultiByte(code_page, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return n > 0 ? std::string(bytes) : std::string();
}
#endif

}  // namespace

// Names in menu files are in the OEM code page in which DOS wrote them. A
// submenu name typed on the command line finds the one DOS wrote: on Linux
// the word's bytes are taken as they are, and on Windows the word is read
// in the OEM code page, whatever the ANSI code page of the C runtime's own
// words.
TEST(Names, ATypedNameIsReadInTheCodePageDOSWroteItIn) {
#ifdef _WIN32
    // CAF and an E with an acute accent, typed where the command line is
    // written in the ANSI code page.
    const std::string typed = in_code_page(L"CAF\u00C9", CP_ACP);
    const std::string stored = in_code_page(L"CAF\u00C9", CP_OEMCP);
    ASSERT_NE(typed, stored) << "the two code pages agree on this name";
#else
    const std::string typed = "CAF\x90";  // the OEM code page 437's E with an acute accent
    const std::string stored = typed;
#endif
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu(stored), submenu("TOOLS")}));
    RunResult r = run_vantrel(dir.path, {"-d", typed}, "Y");
    EXPECT_EQ(r.out, delete_done(stored));
    EXPECT_EQ(r.status, 0);
    std::vector<MenuRecord> records = read_menu_table(dir.at("MENU.DBF"));
    ASSERT_EQ(records.size(), 30u);
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].deleted, i >= 10 && i < 20) << i;
}

#ifndef _WIN32
// Two names that differ only in case: the exact one wins; with none exact,
// no guess is made and the file counts as missing. A folder on Windows
// cannot hold two such names.
TEST(Names, OnlyAnExactOrASingleMatchIsTaken) {
    TempDir exact;
    lay_out(exact, "MENU.DBF", "MENU.NDX");
    write_file(exact.at("menu.dbf"), "not a table");
    RunResult r = run_vantrel(exact.path, {"-l"});
    EXPECT_EQ(r.status, 0) << r.out;

    TempDir two;
    lay_out(two, "menu.dbf", "MENU.NDX");
    std::filesystem::copy_file(two.at("menu.dbf"), two.at("Menu.dbf"));
    r = run_vantrel(two.path, {"-l"});
    EXPECT_EQ(r.out, open_failure("MENU.DBF", "several entries have that name in either letter case"));
    EXPECT_EQ(r.status, 9);
}
#endif

// MENU.USR is the users file as menu.usr is: the operator signs on.
TEST(Names, UsersFileInCapitalsSwitchesUsersMode) {
    TempDir dir;
    lay_out(dir, "MENU.DBF", "MENU.NDX");
    write_file(dir.at("MENU.USR"), users_file_bytes({{"ALICE", "SECRET"}}));
    RunResult r = run_vantrel(dir.path, {"-l", "alice", "wrong"});
    EXPECT_EQ(r.out, "\r\nInvalid user name and password");
    EXPECT_EQ(r.status, 8);
    r = run_vantrel(dir.path, {"-l", "alice", "secret"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// Any entry named menu.usr in letters of any case switches users mode on,
// and the sign-on needs it to be one file: a stray entry beside the users
// file, or under its name, never turns the sign-on off and is never chosen
// in place of the users file. Neither a delete without a password nor a
// sign-on against another users file gets through; the menu is unchanged.
TEST(Names, EveryEntryNamedLikeTheUsersFileCounts) {
    const std::string refused = "\r\nCan't read users file menu.usr\r\nFound ";
    const std::string real_users = users_file_bytes({{"ALICE", "SECRET"}});
    const std::string other_users = users_file_bytes({{"MALLORY", "PW"}});
    enum Kind { REAL_USERS, OTHER_USERS, FOLDER, LINK_TO_NOWHERE, LINK_TO_USERS };
    struct Entry {
        const char* name;
        Kind kind;
    };
    struct Row {
        const char* what;
        std::vector<Entry> entries;
        std::string found;  // what the refusal names; "" when the users file is used
    } rows[] = {
        {"the users file in mixed case", {{"Menu.Usr", REAL_USERS}}, ""},
        {"a folder", {{"menu.usr", FOLDER}}, "menu.usr, a folder."},
#ifndef _WIN32
        // A folder here tells names apart by case: several can be there.
        {"another case beside it, none exact",
         {{"MENU.USR", REAL_USERS}, {"Menu.Usr", OTHER_USERS}},
         "2 entries of that name in either letter case: MENU.USR, Menu.Usr."},
        {"the exact name beside it",
         {{"MENU.USR", REAL_USERS}, {"menu.usr", OTHER_USERS}},
         "2 entries of that name in either letter case: MENU.USR, menu.usr."},
        {"a folder beside it", {{"menu.usr", REAL_USERS}, {"MENU.USR", FOLDER}},
         "2 entries of that name in either letter case: MENU.USR, menu.usr."},
        {"a link that leads nowhere", {{"MENU.USR", LINK_TO_NOWHERE}},
         "MENU.USR, a symbolic link that leads to no file."},
        // A link counts as the file it leads to.
        {"a link to the users file", {{"menu.usr", LINK_TO_USERS}}, ""},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        lay_out(dir, "MENU.DBF", "MENU.NDX");
        write_file(dir.at("users.dat"), real_users);
        for (const Entry& e : row.entries) {
            switch (e.kind) {
                case REAL_USERS: write_file(dir.at(e.name), real_users); break;
                case OTHER_USERS: write_file(dir.at(e.name), other_users); break;
                case FOLDER: std::filesystem::create_directory(dir.at(e.name)); break;
                case LINK_TO_NOWHERE: std::filesystem::create_symlink("gone.usr", dir.at(e.name)); break;
                case LINK_TO_USERS: std::filesystem::create_symlink("users.dat", dir.at(e.name)); break;
            }
        }
        std::string table = read_file(dir.at("MENU.DBF"));
        RunResult no_password = run_vantrel(dir.path, {"-d", "TOOLS"}, "Y\n");
        RunResult other = run_vantrel(dir.path, {"-d", "mallory", "pw", "TOOLS"}, "Y\n");
        RunResult real = run_vantrel(dir.path, {"-l", "alice", "secret"});
        if (row.found.empty()) {
            // Users mode: the word after -d is a user name, and a password is asked for.
            EXPECT_EQ(no_password.out, "Please enter password: \r\nInvalid user name and password");
            EXPECT_EQ(no_password.status, 8);
            EXPECT_EQ(other.out, "\r\nInvalid user name and password");
            EXPECT_EQ(other.status, 8);
            EXPECT_EQ(real.out, listing_of({"GAMES", "MAIN", "TOOLS"}, "GAMES"));
            EXPECT_EQ(real.status, 0);
        } else {
            for (const RunResult* r : {&no_password, &other, &real}) {
                EXPECT_EQ(r->out, refused + row.found);
                EXPECT_EQ(r->status, 9);
            }
        }
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    }
}
