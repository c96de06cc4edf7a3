// vantrel-db recall, run as a program on real menu files beside vantrel -d:
// a recall of a name clears the marks of exactly the records a delete of
// that name marks, refuses what the delete refuses, asks once, and waits
// for no other run that holds the folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "table/dbf_format.h"
#include "tests/support/cli.h"
#include "tests/support/menu.h"
#ifndef _WIN32
#include "tests/support/fs.h"
#endif

using namespace vtest;

namespace {

RunResult db(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(VANTREL_DB_BIN, dir, args, input);
}

RunResult recall(const std::string& dir, const std::string& name, const std::string& input = "y\n") {
    return db(dir, {"recall", "MENU.DBF", "MENU.NDX", name}, input);
}

std::vector<std::string> marks_of(const TempDir& dir, const std::string& table = "MENU.DBF") {
    return record_lines(read_menu_table(dir.at(table)));
}

std::string question(const std::string& spelling, int records) {
    return "Recall the " + std::to_string(records) + " deleted records of submenu " + spelling +
           " in MENU.DBF? [y/N] ";
}

std::string recalled(const std::string& spelling, int records, const std::string& table = "MENU.DBF") {
    return "recalled " + std::to_string(records) + " records of " + spelling + " in " + table + "\n";
}

}  // namespace

// A delete and then a recall of the same name leave the table's marks as
// they were, whatever else the menu holds deleted, and the listing shows
// the submenu live again.
TEST(DbRecall, UndoesTheDeleteOfTheSameName) {
    struct Row {
        const char* what;
        std::vector<MenuRecord> menu;
        const char* typed;     // to vantrel -d and to the recall
        const char* spelling;  // the submenu both take it for
    } rows[] = {
        {"a name that another extends", concat({submenu("MAIN"), submenu("TOOLS"), submenu("TOOLS2", true)}),
         "TOOLS", "TOOLS"},
        {"the name that extends another", concat({submenu("MAIN"), submenu("TOOLS", true), submenu("TOOLS2")}),
         "TOOLS2", "TOOLS2"},
        {"two spellings, the other typed", concat({submenu("MAIN"), submenu("TOOLS"), submenu("TOOLs", true)}),
         "TOOLs", "TOOLS"},
        {"two spellings, neither typed", concat({submenu("MAIN"), submenu("TOOLS"), submenu("TOOLs")}), "tools",
         "TOOLS"},
        {"small letters typed", concat({submenu("MAIN"), submenu("NET"), submenu("TOOLS")}), "tools", "TOOLS"},
        {"capitals typed for a mixed spelling", concat({submenu("MAIN"), submenu("Tools")}), "TOOLS", "Tools"},
        {"a submenu of fewer records", concat({submenu("MAIN"), submenu("NET", false, 4), submenu("TOOLS")}),
         "NET", "NET"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", row.menu);
        std::vector<std::string> before = marks_of(dir);
        RunResult listed = run_vantrel(dir.path, {"-l"});
        ASSERT_EQ(run_vantrel(dir.path, {"-d", row.typed}, "y").status, 0);
        std::vector<std::string> deleted = marks_of(dir);
        int marked = 0;
        for (std::size_t i = 0; i < before.size(); ++i) marked += before[i] != deleted[i];
        ASSERT_GT(marked, 0);

        RunResult r = recall(dir.path, row.typed);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, recalled(row.spelling, marked));
        EXPECT_EQ(r.err, question(row.spelling, marked));
        EXPECT_EQ(marks_of(dir), before);
        EXPECT_EQ(run_vantrel(dir.path, {"-l"}).out, listed.out);
        RunResult again = recall(dir.path, row.typed);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, std::string(row.spelling) + " in MENU.DBF has no deleted records: nothing to recall\n");
        EXPECT_EQ(again.err, "");
    }
}

// What a delete refuses, the recall refuses too, and the table keeps every
// byte.
TEST(DbRecall, RefusesWhatTheDeleteRefuses) {
    struct Row {
        const char* what;
        const char* name;
        int delete_status;
        int recall_status;
        std::string err;
    } rows[] = {
        {"a name not there", "NOPE", 1, 1, "vantrel-db: there is no submenu called NOPE in MENU.DBF\n"},
        {"a name that only begins one", "TOOL", 1, 1, "vantrel-db: there is no submenu called TOOL in MENU.DBF\n"},
        {"a name too long", "TOOLSTOOL", 1, 1, "vantrel-db: a submenu name has 1 to 8 characters, not 9\n"},
        {"an empty name", "", 1, 1, "vantrel-db: a submenu name has 1 to 8 characters, not 0\n"},
        {"an index that does not fit the table", "TOOLS", 1, 1,
         "vantrel-db: MENU.NDX does not fit MENU.DBF: record 21 does not hold the key the index gives it; "
         "nothing was changed\nvantrel-db: vantrel -r rebuilds the index, but it packs the deleted records "
         "away\n"},
        {"a record count the header disagrees with", "TOOLS", 9, 1,
         "vantrel-db: MENU.DBF: the header counts 60 records but the file holds only 30 whole records\nvantrel-db: nothing was "
         "changed; vantrel-db repair MENU.DBF shows what a repair would change\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES"), submenu("TOOLS", true)}));
        std::string what = row.what;
        if (what == "an index that does not fit the table") {
            // Another program packed GAMES out of the table and left the index.
            TempDir packed;
            make_menu(packed.path, "MENU", concat({submenu("MAIN"), submenu("TOOLS", true)}), false);
            write_file(dir.at("MENU.DBF"), read_file(packed.at("MENU.DBF")));
        } else if (what == "a record count the header disagrees with") {
            std::string table = read_file(dir.at("MENU.DBF"));
            vantrel::long_put(60, reinterpret_cast<uint8_t*>(&table[vantrel::DBF_HDR_COUNT]));
            write_file(dir.at("MENU.DBF"), table);
        }
        std::string table = read_file(dir.at("MENU.DBF"));
        EXPECT_EQ(run_vantrel(dir.path, {"-d", row.name}, "y").status, row.delete_status);
        RunResult r = recall(dir.path, row.name);
        EXPECT_EQ(r.status, row.recall_status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    }
}

// One question, answered on standard input unless --yes is given: only y
// or Y goes on; anything else, or no answer at all, changes nothing.
TEST(DbRecall, AsksOnceUnlessToldYes) {
    struct Row {
        std::vector<std::string> words;  // after "recall"
        const char* input;
        bool asked;
        bool done;
    } rows[] = {
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, "y\n", true, true},
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, "Yes\n", true, true},
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, "n\n", true, false},
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, "\n", true, false},
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, " y\n", true, false},
        {{"MENU.DBF", "MENU.NDX", "GAMES"}, "", true, false},
        {{"--yes", "MENU.DBF", "MENU.NDX", "GAMES"}, "n\n", false, true},
        {{"--yes", "--", "MENU.DBF", "MENU.NDX", "GAMES"}, "", false, true},
        {{"-y", "MENU.DBF", "MENU.NDX", "games"}, "", false, true},
        {{"--", "MENU.DBF", "MENU.NDX", "GAMES"}, "Y", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words[0] + " " + row.input);
        TempDir dir;
        make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES", true)}));
        std::string table = read_file(dir.at("MENU.DBF"));
        std::vector<std::string> args{"recall"};
        args.insert(args.end(), row.words.begin(), row.words.end());
        RunResult r = db(dir.path, args, row.input);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string asked = row.asked ? question("GAMES", 10) : "";
        EXPECT_EQ(r.err, std::string(row.input).empty() && row.asked ? asked + "\n" : asked);
        EXPECT_EQ(r.out, row.done ? recalled("GAMES", 10) : "");
        if (row.done)
            EXPECT_EQ(marks_of(dir), record_lines(concat({submenu("MAIN"), submenu("GAMES")})));
        else
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    }
}

// Words that are not a recall's are a usage error, and nothing is opened.
TEST(DbRecall, WrongWordsAreAUsageError) {
    std::vector<std::vector<std::string>> rows{
        {"recall"},
        {"recall", "MENU.DBF", "MENU.NDX"},
        {"recall", "MENU.DBF", "MENU.NDX", "GAMES", "NET"},
        {"recall", "--force", "MENU.DBF", "MENU.NDX", "GAMES"},
        {"recall", "MENU.DBF", "MENU.NDX", "-GAMES"},
    };
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES", true)}));
    std::string table = read_file(dir.at("MENU.DBF"));
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args.size());
        RunResult r = db(dir.path, args, "y\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    // After "--" a name may begin with a dash.
    EXPECT_EQ(db(dir.path, {"recall", "--", "MENU.DBF", "MENU.NDX", "-GAMES"}, "y\n").status, 1);
}

// The files are found whatever the letter case of their names, in another
// folder too; messages name them as given. After the recall a pack keeps
// the submenu's records.
TEST(DbRecall, FindsItsFilesAsVantrelDoesAndThePackKeepsTheRecords) {
    TempDir dir;
    std::filesystem::create_directory(dir.at("sub"));
    TempDir made;
    make_menu(made.path, "MENU", concat({submenu("MAIN"), submenu("GAMES", true), submenu("NET", true)}));
    std::filesystem::copy_file(made.at("MENU.DBF"), dir.at("sub/menu.dbf"));
    std::filesystem::copy_file(made.at("MENU.NDX"), dir.at("sub/Menu.Ndx"));
    RunResult r = db(dir.path, {"recall", "--yes", "sub/MENU.DBF", "sub/MENU.NDX", "Games"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, recalled("GAMES", 10, "sub/MENU.DBF"));
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(run_vantrel(dir.at("sub"), {"-r"}).status, 0);
    EXPECT_EQ(marks_of(dir, "sub/menu.dbf"), record_lines(concat({submenu("MAIN"), submenu("GAMES")})));
}

#ifndef _WIN32
// While another run holds the table's folder, shared (a listing) or alone
// (a delete, a pack), the recall waits for nothing and changes nothing.
TEST(DbRecall, RefusesWhileAnotherRunHoldsTheFolder) {
    struct Row {
        const char* run_in;  // under the scratch folder
        const char* table;   // as given
        const char* index;
    } rows[] = {{"sub", "MENU.DBF", "MENU.NDX"}, {"", "sub/MENU.DBF", "sub/MENU.NDX"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.table);
        TempDir dir;
        std::filesystem::create_directory(dir.at("sub"));
        make_menu(dir.at("sub"), "MENU", concat({submenu("MAIN"), submenu("GAMES", true)}));
        std::string table = read_file(dir.at("sub/MENU.DBF"));
        int folder = ::open(dir.at("sub").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        for (int held : {LOCK_SH, LOCK_EX}) {
            ASSERT_EQ(::flock(folder, held | LOCK_NB), 0);
            RunResult r = db(dir.at(row.run_in), {"recall", "--yes", row.table, row.index, "GAMES"});
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("vantrel-db: ") + row.table +
                                 ": another vantrel run holds its folder; nothing was changed. Try again when it "
                                 "has finished.\n");
            EXPECT_EQ(read_file(dir.at("sub/MENU.DBF")), table);
            ::flock(folder, LOCK_UN);
        }
        ::close(folder);
        EXPECT_EQ(db(dir.at(row.run_in), {"recall", "--yes", row.table, row.index, "GAMES"}).status, 0);
    }
}

// A table this user may not change is a file that cannot be written:
// nothing is asked and nothing changes.
TEST(DbRecall, RefusesATableItMayNotChange) {
    VTEST_REQUIRE_ROOT();
    TempDir dir;
    make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES", true)}));
    ASSERT_TRUE(give_to_nobody(dir.path, 0755));
    ASSERT_TRUE(give_to_nobody(dir.at("MENU.DBF"), 0444));
    ASSERT_TRUE(give_to_nobody(dir.at("MENU.NDX"), 0444));
    std::string table = read_file(dir.at("MENU.DBF"));
    RunResult r = run_program_as_nobody(VANTREL_DB_BIN, dir.path, {"recall", "MENU.DBF", "MENU.NDX", "GAMES"}, "y\n");
    VTEST_REQUIRE_RAN_AS_NOBODY(r);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vantrel-db: MENU.DBF: cannot be opened for reading and writing (Permission denied) "
              "(status 1, _dbcerr 202)\n");
    EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
}
#endif
