// The list and delete commands of the built program, end to end.
#include <gtest/gtest.h>

#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

std::vector<int> deleted_records(const std::string& table) {
    std::vector<int> marked;
    auto records = read_menu_table(table);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].deleted) marked.push_back(static_cast<int>(i + 1));
    return marked;
}

}  // namespace

TEST(List, EmptyIndexListsOnlyTheHeading) {
    TempDir dir;
    make_menu(dir.path, "MENU", {});
    auto r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(List, EveryTenthKeyNamesASubmenuAndDeletedOnesAreMarked) {
    TempDir dir;
    // TOOLS is stored before MAIN; the index orders them. ZED has only five
    // keys and is listed all the same.
    make_menu(dir.path, "MENU",
              concat({submenu("TOOLS", true), submenu("MAIN"), submenu("ZED", false, 5)}));
    std::string before = read_file(dir.at("MENU.DBF"));
    auto r = run_vantrel(dir.path, {"-L", "ignored"});
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n\tMAIN\r\n\tTOOLS\t(* Deleted *)\r\n\tZED\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.at("MENU.DBF")), before);  // a listing changes nothing
}

TEST(List, MissingIndexIsReportedByName) {
    TempDir dir;
    make_menu(dir.path, "MENU", submenu("MAIN"), false);
    auto r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, open_failure("MENU.NDX", "no such file"));
    EXPECT_EQ(r.status, 9);
}

TEST(List, DamagedIndexEndsTheListing) {
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("TOOLS"), submenu("GAMES"),
                                        submenu("NET")}));
    std::string index = read_file(dir.at("MENU.NDX"));
    ASSERT_GE(index.size(), 3u * 512);
    // Point the root's first child back at the root: a cycle.
    uint32_t root = static_cast<uint8_t>(index[0]);
    index[root * 512 + 4] = static_cast<char>(root);
    index[root * 512 + 5] = index[root * 512 + 6] = index[root * 512 + 7] = 0;
    write_file(dir.at("MENU.NDX"), index);
    auto r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\nCan't read index file MENU.NDX: _dbcerr is 2707"
                     "\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
    EXPECT_EQ(r.status, 9);
}

TEST(Delete, RefusalsLeaveTheFilesAlone) {
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("ABC"), submenu("TOOLS")}));
    std::string table = read_file(dir.at("MENU.DBF"));
    std::string index = read_file(dir.at("MENU.NDX"));
    const std::string LENGTH = "\r\nSubmenu name must be 1-8 characters.\n";
    struct Row { std::vector<std::string> args; std::string input, out; int status; } rows[] = {
        {{"-d", "ABCDEFGHI"}, "", LENGTH, 1},
        {{"-d"}, "\n", "Please enter submenu name: " + LENGTH, 1},
        {{"-d"}, "", "Please enter submenu name: " + LENGTH, 1},
        {{"-d", "main"}, "", "\r\nCan't delete the Main Menu!", 1},
        {{"-d", "Main"}, "", "\r\nCan't delete the Main Menu!", 1},
        {{"-d", "MAINX"}, "", "There is no submenu called MAINX in MENU.DBF\n", 1},
        {{"-d", "AB"}, "", "There is no submenu called AB in MENU.DBF\n", 1},
        {{"-d", "ABC0"}, "", "There is no submenu called ABC0 in MENU.DBF\n", 1},
        {{"-d", "ZZZ"}, "", "There is no submenu called ZZZ in MENU.DBF\n", 1},
        // A '$' cuts that one print short; the fixed texts after it appear.
        {{"-d", "X$Y"}, "", "There is no submenu called X in MENU.DBF\n", 1},
        {{"-d", "TOOLS"}, "n\n", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "N", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "\n", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "", delete_prompt("TOOLS"), 0},
        {{"-d", "tools"}, "y", "There is no submenu called tools in MENU.DBF\n", 1},
    };
    for (const Row& row : rows) {
        auto r = run_vantrel(dir.path, row.args, row.input);
        EXPECT_EQ(r.out, row.out) << (row.args.size() > 1 ? row.args[1] : row.input);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
    }
}

TEST(Delete, YesMarksExactlyTheSubmenusTenRecords) {
    for (std::string answer : {"y", "Y\n"}) {
        TempDir dir;
        make_menu(dir.path, "MENU", concat({submenu("TOOLS"), submenu("MAIN"), submenu("ABC"),
                                            submenu("ABCD")}));
        std::string index = read_file(dir.at("MENU.NDX"));
        auto r = run_vantrel(dir.path, {"-d", "ABC"}, answer);
        EXPECT_EQ(r.out, delete_done("ABC"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(deleted_records(dir.at("MENU.DBF")),
                  (std::vector<int>{21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);  // keys stay until the pack
        auto list = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(list.out, "\r\nSubmenus are:\r\n\tABC\t(* Deleted *)\r\n\tABCD\r\n\tMAIN\r\n\tTOOLS\r\n");
    }
}

TEST(Delete, AShortSubmenuMarksOnlyItsOwnRecords) {
    // Four keys of NET, then the keys of OFFICE: only NET's four go.
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("NET", false, 4), submenu("OFFICE")}));
    auto r = run_vantrel(dir.path, {"-d", "NET"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deleted_records(dir.at("MENU.DBF")), (std::vector<int>{11, 12, 13, 14}));
    // The last submenu of the index: the walk ends before ten keys.
    TempDir end;
    make_menu(end.path, "MENU", concat({submenu("MAIN"), submenu("ZED", false, 3)}));
    r = run_vantrel(end.path, {"-d", "ZED"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deleted_records(end.at("MENU.DBF")), (std::vector<int>{11, 12, 13}));
}

TEST(Delete, UsersModeTakesTheNameFromTheFifthWord) {
    TempDir dir;
    write_file(dir.at("menu.usr"), users_file_bytes({{"ALICE", "SECRET"}}));
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES")}));
    auto r = run_vantrel(dir.path, {"-d", "alice", "secret", "GAMES"}, "Y");
    EXPECT_EQ(r.out, delete_done("GAMES"));
    EXPECT_EQ(deleted_records(dir.at("MENU.DBF")).size(), 10u);
    r = run_vantrel(dir.path, {"-d", "alice", "secret"}, "MAIN\n");
    EXPECT_EQ(r.out, "Please enter submenu name: \r\nCan't delete the Main Menu!");
    EXPECT_EQ(r.status, 1);
}
