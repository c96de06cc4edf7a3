// Menus as people keep them: names that extend one another (GAMES and
// GAMES2), submenus of other than ten records, one name twice, damaged
// tables and indexes that no longer fit their tables, end to end through
// the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/le.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

std::vector<bool> marks_of(const std::string& path) {
    std::vector<bool> marks;
    for (const MenuRecord& r : read_menu_table(path)) marks.push_back(r.deleted);
    return marks;
}

std::vector<std::string> ids_of(const std::vector<MenuRecord>& records) {
    std::vector<std::string> ids;
    for (const MenuRecord& r : records) ids.push_back(r.id);
    return ids;
}

}  // namespace

// The names' keys fall among one another's; each is listed once, the
// shorter first, and a delete marks exactly its own records, so that after
// a pack the others are whole and can still be listed and deleted.
TEST(Menus, NamesThatExtendOneAnother) {
    struct Case {
        std::vector<std::string> names;  // after MAIN, in table order
        std::string listed;              // -l
    } cases[] = {
        {{"TOOLS", "TOOLS2"}, "\tMAIN\r\n\tTOOLS\r\n\tTOOLS2"},
        {{"TOOLS2", "TOOLS"}, "\tMAIN\r\n\tTOOLS\r\n\tTOOLS2"},
        {{"NET", "NET1", "NET12"}, "\tMAIN\r\n\tNET\r\n\tNET1\r\n\tNET12"},
        {{"A00", "A", "A0"}, "\tA\r\n\tA0\r\n\tA00\r\n\tMAIN"},
        {{"GAMES", "GAMES2", "GAMES3"}, "\tGAMES\r\n\tGAMES2\r\n\tGAMES3\r\n\tMAIN"},
    };
    for (const Case& c : cases) {
        std::vector<MenuRecord> table = submenu("MAIN");
        for (const std::string& name : c.names) table = concat({table, submenu(name)});
        std::string expected = "\r\nSubmenus are:\r\n" + c.listed + "\r\n";
        {
            SCOPED_TRACE(c.listed);
            TempDir dir;
            make_menu(dir.path, "MENU", table);
            RunResult r = run_vantrel(dir.path, {"-l"});
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.out, model_listing(table));
            EXPECT_EQ(r.status, 0);
        }
        for (const std::string& name : c.names) {
            SCOPED_TRACE(name);
            TempDir dir;
            make_menu(dir.path, "MENU", table);
            RunResult r = run_vantrel(dir.path, {"-d", name}, "Y");
            EXPECT_EQ(r.out, delete_done(name));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(marks_of(dir.at("MENU.DBF")), model_marks(table, name));
            std::vector<MenuRecord> after = read_menu_table(dir.at("MENU.DBF"));
            EXPECT_EQ(run_vantrel(dir.path, {"-l"}).out, model_listing(after));
            ASSERT_EQ(run_vantrel(dir.path, {"-r"}).status, 0);
            EXPECT_EQ(ids_of(read_menu_table(dir.at("MENU.DBF"))), ids_of(live(after)));
            // Every other name is still whole, and can be deleted in turn.
            for (const std::string& other : c.names) {
                if (other == name) continue;
                std::vector<MenuRecord> packed = read_menu_table(dir.at("MENU.DBF"));
                r = run_vantrel(dir.path, {"-d", other}, "y");
                EXPECT_EQ(r.status, 0) << other << r.out;
                EXPECT_EQ(marks_of(dir.at("MENU.DBF")), model_marks(packed, other)) << other;
            }
        }
    }
}

// Submenus of other than ten records (a delete stopped part-way leaves a
// first part of one after the next pack; other programs write 9 or 11)
// and a name made again before the pack that would have removed it.
TEST(Menus, SubmenusOfAnySizeAndOneNameTwice) {
    struct Case {
        const char* what;
        std::vector<MenuRecord> table;
        std::string listed;
        std::string remove;
    } cases[] = {
        {"3, 9 and 11 records",
         concat({submenu("MAIN"), submenu("NET", false, 3), submenu("OFFICE", true, 9), submenu("TOOLS", false, 11),
                 submenu("ZED")}),
         "\tMAIN\r\n\tNET\r\n\tOFFICE\t(* Deleted *)\r\n\tTOOLS\r\n\tZED", "TOOLS"},
        {"a name deleted and made again", concat({submenu("MAIN"), submenu("FOO", true), submenu("FOO")}),
         "\tFOO\r\n\tMAIN", "FOO"},
        {"one record", concat({submenu("MAIN"), submenu("X", false, 1)}), "\tMAIN\r\n\tX", "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_menu(dir.path, "MENU", c.table);
        RunResult r = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n" + c.listed + "\r\n");
        EXPECT_EQ(r.status, 0);
        r = run_vantrel(dir.path, {"-d", c.remove}, "y");
        EXPECT_EQ(r.out, delete_done(c.remove));
        EXPECT_EQ(marks_of(dir.at("MENU.DBF")), model_marks(c.table, c.remove));
        ASSERT_EQ(run_vantrel(dir.path, {"-r"}).status, 0);
        std::vector<MenuRecord> packed = read_menu_table(dir.at("MENU.DBF"));
        for (const MenuRecord& m : packed) EXPECT_NE(submenu_name(m.id), c.remove) << m.id;
        EXPECT_EQ(run_vantrel(dir.path, {"-l"}).out, model_listing(packed));
    }
}

// Menus drawn at random from names that extend one another, in capitals,
// small letters, both and with '$', of random sizes, some deleted, some
// twice, in random record order: the listing and every delete, typed in
// any case, agree with the model, and a pack keeps exactly the rest.
TEST(Menus, RandomMenusAgreeWithTheModel) {
    std::mt19937 random(20270102);
    const std::vector<std::string> pieces = {"A", "B", "a", "b", "Ab", "bA", "$", "1", "2"};
    // The name with each letter's case flipped or kept at random.
    auto respelt = [&random](std::string name) {
        for (char& c : name)
            if (random() % 2 == 0 && std::isalpha(static_cast<unsigned char>(c)))
                c = static_cast<char>(c ^ 0x20);
        return name;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<MenuRecord> table;
        std::vector<std::string> names;
        int submenus = 1 + static_cast<int>(random() % 7);
        for (int s = 0; s < submenus; ++s) {
            std::string name;
            if (!names.empty() && random() % 3 == 0) {  // another spelling of a name drawn before
                name = respelt(names[random() % names.size()]);
            } else {
                while (name.empty() || (name.size() < 7 && random() % 3 != 0))
                    name += pieces[random() % pieces.size()];
            }
            names.push_back(name);
            table = concat({table, submenu(name, random() % 3 == 0, 1 + static_cast<int>(random() % 12))});
        }
        std::shuffle(table.begin(), table.end(), random);
        TempDir dir;
        make_menu(dir.path, "MENU", table);
        RunResult r = run_vantrel(dir.path, {"-l"});
        ASSERT_EQ(r.out, model_listing(table));
        const std::string typed = respelt(names[random() % names.size()]);
        r = run_vantrel(dir.path, {"-d", typed}, "y");
        EXPECT_EQ(r.out, delete_done(typed)) << typed;
        ASSERT_EQ(marks_of(dir.at("MENU.DBF")), model_marks(table, typed)) << typed;
        std::vector<MenuRecord> after = read_menu_table(dir.at("MENU.DBF"));
        ASSERT_EQ(run_vantrel(dir.path, {"-r"}).status, 0);
        std::vector<MenuRecord> packed = read_menu_table(dir.at("MENU.DBF"));
        EXPECT_EQ(ids_of(packed), ids_of(live(after)));
        EXPECT_EQ(run_vantrel(dir.path, {"-l"}).out, model_listing(packed));
        // A name the menu does not hold in any spelling is not found,
        // extensions or not.
        const std::string longer = typed + "B";
        if (longer.size() <= 8 && model_spelling(packed, longer).empty()) {
            r = run_vantrel(dir.path, {"-d", longer}, "y");
            EXPECT_EQ(r.out, "There is no submenu called " + longer + " in MENU.DBF\n");
            EXPECT_EQ(r.status, 1);
        }
    }
}

// Keys that name no submenu, a blank ID and IDs of one character, are
// listed under the empty name, once; no delete can name them.
TEST(Menus, KeysThatNameNoSubmenu) {
    std::vector<MenuRecord> table = concat({submenu("MAIN"), {{"         ", "blank", false}},
                                            {{"B        ", "one", false}}, submenu("B")});
    TempDir dir;
    make_menu(dir.path, "MENU", table);
    RunResult r = run_vantrel(dir.path, {"-l"});
    EXPECT_EQ(r.out, "\r\nSubmenus are:\r\n\t\r\n\tB\r\n\tMAIN\r\n");
    EXPECT_EQ(r.out, model_listing(table));
    r = run_vantrel(dir.path, {"-d", "B"}, "y");
    EXPECT_EQ(marks_of(dir.at("MENU.DBF")), model_marks(table, "B"));
}

// A table whose header disagrees with its file, or whose records carry
// marks that are neither a space nor "*", is refused by all three
// commands before anything changes, with what disagrees and how to go on.
TEST(Menus, DamagedTablesAreRefusedBeforeAnythingChanges) {
    std::vector<MenuRecord> records = concat({submenu("MAIN"), submenu("GAMES", true), submenu("TOOLS"),
                                              submenu("NET"), submenu("OFFICE")});
    const std::string heading = pack_heading("MENU.DBF");
    // A header length a byte off keeps the counts; the marks tell.
    auto marks_aside = [](int header_length) {
        return "the first or last record has no deletion mark where the header length " +
               std::to_string(header_length) + " puts it.";
    };
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string why;  // after "Can't ... MENU.DBF: "; empty for a damaged mark
        int copied;       // records the pack copies before it meets a damaged mark
    } rows[] = {
        // 66 + 50 * 30 bytes and the end-of-file byte; the file holds 42 and a half records.
        {"cut short", [&](std::string& b) { b.resize(98 + 42 * 30 + 15); },
         "the header counts 50 records but the file holds only 42 whole records.", 0},
        {"count below the records", [](std::string& b) { le_put(b, 4, 4, 45); },
         "the header counts 45 records but the file holds 50 whole records.", 0},
        {"count above the records", [](std::string& b) { le_put(b, 4, 4, 51); },
         "the header counts 51 records but the file holds only 50 whole records.", 0},
        {"header length cuts into the descriptors", [](std::string& b) { le_put(b, 8, 2, 90); },
         "the header length 90 cuts into the field descriptors, which need 97 bytes.", 0},
        // Every record shifts by a byte: each mark is the first letter of an
        // ID, or the header's last byte; the counts still agree.
        {"header length one byte too long", [](std::string& b) { le_put(b, 8, 2, 99); }, marks_aside(99), 0},
        {"header length one byte short", [](std::string& b) { le_put(b, 8, 2, 97); }, marks_aside(97), 0},
        // Record 20 lies under GAMES's last key, read by all three.
        {"a mark that is a letter", [&](std::string& b) { b[98 + 19 * 30] = 'X'; }, "", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        ASSERT_EQ(table.size(), 98u + 50 * 30 + 1);
        row.damage(table);
        write_file(dir.at("MENU.DBF"), table);
        const std::string index = read_file(dir.at("MENU.NDX"));
        const std::string mark_failure = "\r\nCan't read menu file MENU.DBF: _dbcerr is 404";
        struct Command {
            std::vector<std::string> args;
            std::string out;
            int status;
        } commands[] = {
            {{"-l"},
             row.why.empty() ? "\r\nSubmenus are:" + mark_failure + "\r\n" + REPAIR_HINT
                             : "\r\nCan't read menu file MENU.DBF: " + row.why + "\r\n" + REPAIR_HINT,
             9},
            {{"-d", "GAMES"},
             row.why.empty() ? mark_failure + "\r\n" + REPAIR_HINT
                             : "\r\nCan't read menu file MENU.DBF: " + row.why + "\r\n" + REPAIR_HINT,
             9},
            {{"-r"},
             heading + progress(row.copied) +
                 (row.why.empty() ? mark_failure : "\r\nCan't pack MENU.DBF: " + row.why) +
                 "\r\nThe menu files are unchanged.\r\n" + REPAIR_HINT,
             5},
        };
        for (const Command& c : commands) {
            SCOPED_TRACE(c.args[0]);
            RunResult r = run_vantrel(dir.path, c.args, "y");
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.status);
            expect_unchanged(dir.path, table, index);
        }
    }
}

// After another program packed the table, the index gives records that
// hold other keys, or more keys than the table has records: -l says so
// rather than list what the pack removed.
TEST(Menus, ListingRefusesAnIndexThatDoesNotFitTheTable) {
    std::vector<MenuRecord> records = concat({submenu("MAIN"), submenu("TOOLS", true), submenu("NET")});
    struct Row {
        const char* what;
        std::vector<MenuRecord> table;  // the table as the other program left it
        std::string out;
    } rows[] = {
        // MAIN (records 1-10) still fits; NET's last key gives record 30,
        // which now holds a key of ZED.
        {"packed, then a submenu added", concat({live(records), submenu("ZED")}),
         "\r\nSubmenus are:\r\n\tMAIN\r\nRecord 30 of MENU.DBF does not hold the key MENU.NDX gives it:"
         "\r\nthe index does not fit the table: run vantrel -r\r\n"},
        // NET's run ends with the 21st key, and the table has 20 records.
        {"packed", live(records),
         "\r\nSubmenus are:\r\n\tMAIN\r\nCan't read index file MENU.NDX: it gives more keys than MENU.DBF has "
         "records\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", records);
        const std::string index = read_file(dir.at("MENU.NDX"));
        make_menu(dir.path, "MENU", row.table, false);  // the old index stays
        RunResult r = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
    }
}
