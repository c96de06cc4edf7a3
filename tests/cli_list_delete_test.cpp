// The list and delete commands of the built program, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/cli.h"
#ifndef _WIN32
#include "tests/support/fs.h"
#endif
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

// Gives the numbers of the records marked deleted, in table order. Numbering starts at 1, so
// records[0] is reported as record 1; the expected lists in the delete tests count the same way.
std::vector<int> deleted_records(const std::string& table) {
    std::vector<int> marked;
    auto records = read_menu_table(table);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].deleted) marked.push_back(static_cast<int>(i + 1));
    return marked;
}

std::vector<int> numbers(int first, int last) {
    std::vector<int> n;
    for (int i = first; i <= last; ++i) n.push_back(i);
    return n;
}

// A menu of the named submenus, ten records each, in this order.
std::vector<MenuRecord> menu_of(const std::vector<std::string>& names) {
    std::vector<std::vector<MenuRecord>> parts;
    for (const std::string& name : names) parts.push_back(submenu(name));
    return concat(parts);
}

// The two lines that end a run whose index lacks keys of the table's records.
std::string lacking(int keys, int records) {
    return "\r\nMENU.NDX holds " + std::to_string(keys) + " keys for the " + std::to_string(records) +
           " records of MENU.DBF:\r\nthe index does not fit the table: run vantrel -r\r\n";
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
    // The damage needs a root block with a child below it, so the index must hold at least three
    // 512-byte blocks, counting block 0. ASSERT ends the test here, before the writes below touch
    // a smaller file.
    ASSERT_GE(index.size(), 3u * 512);
    // Point the root's first child back at the root: a cycle.
    uint32_t root = static_cast<uint8_t>(index[0]);
    // The child's block number takes four bytes, lowest first, from offset 4 of the root block.
    // With root 3, bytes 1540 to 1543 become 3, 0, 0, 0. One byte is enough for the root number in
    // an index this small.
    index[root * 512 + 4] = static_cast<char>(root);
    index[root * 512 + 5] = index[root * 512 + 6] = index[root * 512 + 7] = 0;
    write_file(dir.at("MENU.NDX"), index);
    auto r = run_vantrel(dir.path, {"-l"});
    // The heading is already out when the cycle is met, so the error follows it, and no submenu
    // name is printed.
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\nCan't read index file MENU.NDX: _dbcerr is 2707"
                     "\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
    EXPECT_EQ(r.status, 9);
}

// Names stored far from their index order, more of them than the listing
// reads at a time: the names come in index order with their own marks, and
// a record that cannot be read, or holds another key, ends the listing
// after exactly the names in front of it in index order.
TEST(List, ScatteredRecordsAreListedInIndexOrder) {
    const int names = 3000;
    auto name_of = [](int n) {
        char text[16];
        std::snprintf(text, sizeof text, "N%04d", n);
        return std::string(text);
    };
    std::vector<int> stored;  // the name held in each slot of ten records
    for (int slot = 0; slot < names; ++slot) stored.push_back(static_cast<int>((slot * 1237L) % names));
    std::vector<std::vector<MenuRecord>> parts;
    for (int n : stored) parts.push_back(submenu(name_of(n), n % 7 == 0));
    std::vector<int> slot_of(names);
    for (int slot = 0; slot < names; ++slot) slot_of[stored[slot]] = slot;
    auto listing_before = [&](int end) {
        std::string out = "\r\nSubmenus are:";
        for (int n = 0; n < end; ++n) out += "\r\n\t" + name_of(n) + (n % 7 == 0 ? "\t(* Deleted *)" : "");
        return out;
    };
    const long record = 30;
    struct Row {
        const char* what;
        int name;        // the name whose last record is spoilt, or -1
        char mark;       // its new mark, or 0
        const char* id;  // its new ID, or null
        std::string tail;
    } rows[] = {
        {"sound", -1, 0, nullptr, "\r\n"},
        {"damaged mark", 1500, '?', nullptr, "\r\nCan't read menu file MENU.DBF: _dbcerr is 404\r\n" + REPAIR_HINT},
        {"another key", 2500, 0, "ZZZZ9", "\r\nRecord %d of MENU.DBF does not hold the key MENU.NDX gives it:"
                                        "\r\nthe index does not fit the table: run vantrel -r\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", concat(parts));
        std::string table = read_file(dir.at("MENU.DBF"));
        std::string tail = row.tail;
        if (row.name >= 0) {
            long recno = slot_of[row.name] * 10L + 10;
            long header = static_cast<uint8_t>(table[8]) | static_cast<uint8_t>(table[9]) << 8;
            long at = header + (recno - 1) * record;
            if (row.mark) table[at] = row.mark;
            if (row.id) table.replace(at + 1, 5, row.id);
            write_file(dir.at("MENU.DBF"), table);
            std::size_t n = tail.find("%d");
            if (n != std::string::npos) tail.replace(n, 2, std::to_string(recno));
        }
        auto r = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(r.out, listing_before(row.name >= 0 ? row.name : names) + tail);
        EXPECT_EQ(r.status, row.name >= 0 ? 9 : 0);
    }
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
        // A name is shown whole, '$' and all.
        {{"-d", "X$Y"}, "", "There is no submenu called X$Y in MENU.DBF\n", 1},
        {{"-d", "TOOLS"}, "n\n", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "N", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "\n", delete_prompt("TOOLS"), 0},
        {{"-d", "TOOLS"}, "", delete_prompt("TOOLS"), 0},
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
        // Each answer gets a fresh directory, because the first pass leaves ABC marked.
        TempDir dir;
        // At ten records a submenu, TOOLS takes 1 to 10, MAIN 11 to 20, ABC 21 to 30 and ABCD 31
        // to 40. ABCD follows ABC in both table and index, so marking by prefix or running on too
        // far would show.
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
    // MAIN fills records 1 to 10, NET 11 to 14 and OFFICE starts at 15, so a fixed count of ten
    // would mark six records of OFFICE.
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("NET", false, 4), submenu("OFFICE")}));
    auto r = run_vantrel(dir.path, {"-d", "NET"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deleted_records(dir.at("MENU.DBF")), (std::vector<int>{11, 12, 13, 14}));
    // The last submenu of the index: the walk ends before ten keys.
    TempDir end;
    // ZED sorts after MAIN, so its three keys, for records 11 to 13, are the last in the index.
    make_menu(end.path, "MENU", concat({submenu("MAIN"), submenu("ZED", false, 3)}));
    r = run_vantrel(end.path, {"-d", "ZED"}, "y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deleted_records(end.at("MENU.DBF")), (std::vector<int>{11, 12, 13}));
}

TEST(Delete, UsersModeTakesTheNameFromTheFifthWord) {
    TempDir dir;
    // The names are stored in capitals but given in small letters below, so the match must ignore
    // case.
    write_file(dir.at("menu.usr"), users_file_bytes({{"ALICE", "SECRET"}}));
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES")}));
    // Counting the program's own name as the first word, GAMES is the fifth.
    auto r = run_vantrel(dir.path, {"-d", "alice", "secret", "GAMES"}, "Y");
    EXPECT_EQ(r.out, delete_done("GAMES"));
    EXPECT_EQ(deleted_records(dir.at("MENU.DBF")).size(), 10u);
    // With no fifth word the name is asked for and read from the input, then goes through the same
    // Main Menu refusal.
    r = run_vantrel(dir.path, {"-d", "alice", "secret"}, "MAIN\n");
    EXPECT_EQ(r.out, "Please enter submenu name: \r\nCan't delete the Main Menu!");
    EXPECT_EQ(r.status, 1);
}

// A typed name stands for the first submenu in index order whose name
// equals it with the letters folded, and only that spelling's records are
// marked: those the listing shows under it. Names are shown whole, '$' and
// all, in the question and in the listing.
TEST(Delete, ATypedNameDeletesTheFirstSpellingThatMatches) {
    struct Row {
        std::vector<std::string> names;  // as stored, in this order
        std::string typed;
        std::vector<int> marked;  // empty: no such submenu
    } rows[] = {
        {{"MAIN", "TOOLS", "TOOLs"}, "TOOLS", numbers(11, 20)},
        {{"MAIN", "TOOLS", "TOOLs"}, "TOOLs", numbers(11, 20)},
        {{"MAIN", "TOOLs", "TOOLS"}, "tools", numbers(21, 30)},
        {{"MAIN", "tools", "UTIL"}, "TOOLS", numbers(11, 20)},
        {{"MAIN", "tools"}, "TOOLS", numbers(11, 20)},
        {{"MAIN", "ToolS", "tOOLS"}, "TOOLS", numbers(11, 20)},
        // Names that extend the typed one lie among its spellings' keys.
        {{"MAIN", "TOOLS2", "tools"}, "TOOLS", numbers(21, 30)},
        {{"MAIN", "tools", "TOOLS2", "TOOLS"}, "Tools", numbers(31, 40)},
        {{"MAIN", "TOOLS2", "Tools"}, "tools2", numbers(11, 20)},
        {{"MAIN", "A$B", "a$b"}, "a$B", numbers(11, 20)},
        {{"MAIN", "ab1", "AB2"}, "AB", {}},
        {{"MAIN", "TOOLSX", "UTIL"}, "tools", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + " among " + row.names[1]);
        TempDir dir;
        make_menu(dir.path, "MENU", menu_of(row.names));
        std::string index = read_file(dir.at("MENU.NDX"));
        auto r = run_vantrel(dir.path, {"-d", row.typed}, "Y");
        EXPECT_EQ(r.out, row.marked.empty() ? "There is no submenu called " + row.typed + " in MENU.DBF\n"
                                            : delete_done(row.typed));
        EXPECT_EQ(r.status, row.marked.empty() ? 1 : 0);
        EXPECT_EQ(deleted_records(dir.at("MENU.DBF")), row.marked);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
        std::vector<std::string> sorted = row.names;
        std::sort(sorted.begin(), sorted.end());
        std::string gone = row.marked.empty() ? "" : row.names[static_cast<std::size_t>(row.marked[0] - 1) / 10];
        EXPECT_EQ(run_vantrel(dir.path, {"-l"}).out, listing_of(sorted, gone));
    }
}

// Records another program added without keys: the listing and a delete
// that misses its name say the index does not fit; a sound index, or a
// delete that finds its name, goes on as ever.
TEST(Delete, AnIndexThatLacksRecordsIsReported) {
    const std::vector<std::string> TWO{"MAIN", "TOOLS"};
    const std::vector<std::string> THREE{"MAIN", "TOOLS", "EDIT"};
    struct Row {
        std::vector<std::string> indexed, stored;  // the index is built from the first
        std::vector<std::string> args;
        std::string out;
        int status;
        std::vector<int> marked;
    } rows[] = {
        {TWO, THREE, {"-l"}, "\r\nSubmenus are:\r\n\tMAIN\r\n\tTOOLS" + lacking(20, 30), 9, {}},
        {{}, {"MAIN"}, {"-l"}, "\r\nSubmenus are:" + lacking(0, 10), 9, {}},
        // The listing walks TOOLS's keys twice for TOOLS2 among them; each
        // key counts once.
        {{"MAIN", "TOOLS", "TOOLS2"}, {"MAIN", "TOOLS", "TOOLS2", "X"}, {"-l"},
         "\r\nSubmenus are:\r\n\tMAIN\r\n\tTOOLS\r\n\tTOOLS2" + lacking(30, 40), 9, {}},
        {{"MAIN", "TOOLS", "TOOLS2"}, {"MAIN", "TOOLS", "TOOLS2"}, {"-l"},
         listing_of({"MAIN", "TOOLS", "TOOLS2"}), 0, {}},
        {TWO, THREE, {"-d", "EDIT"}, "There is no submenu called EDIT in MENU.DBF\n" + lacking(20, 30), 1, {}},
        {TWO, THREE, {"-d", "ZZZ"}, "There is no submenu called ZZZ in MENU.DBF\n" + lacking(20, 30), 1, {}},
        {TWO, THREE, {"-d", "TOOLS"}, delete_done("TOOLS"), 0, numbers(11, 20)},
        {TWO, TWO, {"-d", "EDIT"}, "There is no submenu called EDIT in MENU.DBF\n", 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back() + " over " + std::to_string(row.stored.size()));
        TempDir dir;
        make_menu(dir.path, "MENU", menu_of(row.indexed));
        make_menu(dir.path, "MENU", menu_of(row.stored), false);
        std::string index = read_file(dir.at("MENU.NDX"));
        auto r = run_vantrel(dir.path, row.args, "Y");
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(deleted_records(dir.at("MENU.DBF")), row.marked);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
    }
}

#ifndef _WIN32
// A delete only reads the index: one it may not change still deletes, and
// one it may not read is named as such.
TEST(Delete, TheIndexIsOnlyRead) {
    VTEST_REQUIRE_ROOT();
    struct Row {
        unsigned index_mode;
        std::string out;
        int status;
        std::vector<int> marked;
    } rows[] = {
        {0444, delete_done("TOOLS"), 0, numbers(11, 20)},
        {0200, open_failure("MENU.NDX", "no permission to read it"), 9, {}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        make_menu(dir.path, "MENU", menu_of({"MAIN", "TOOLS"}));
        std::string index = read_file(dir.at("MENU.NDX"));
        ASSERT_TRUE(give_to_nobody(dir.path, 0755));
        ASSERT_TRUE(give_to_nobody(dir.at("MENU.DBF"), 0644));
        ASSERT_TRUE(give_to_nobody(dir.at("MENU.NDX"), row.index_mode));
        auto r = run_vantrel_as_nobody(dir.path, {"-d", "TOOLS"}, "Y");
        VTEST_REQUIRE_RAN_AS_NOBODY(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(deleted_records(dir.at("MENU.DBF")), row.marked);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
    }
}
#endif
