/*
 * Compares the files a run left in a menu folder with records or bytes the test holds. The checks
 * are EXPECTs, so one that fails lets the rest run, and the whole-pack check builds on the table
 * check by handing it just the live records.
 */
#include "tests/support/expect.h"

#include <gtest/gtest.h>

#include "tests/support/cli.h"

namespace vtest {

void expect_table(const std::string& path, const std::vector<MenuRecord>& expected) {
    EXPECT_EQ(record_lines(read_menu_table(path)), record_lines(expected)) << path;
}

void expect_packed(const std::string& dir, const std::vector<MenuRecord>& original,
                   const std::optional<std::string>& old_table, const std::string& base) {
    std::vector<MenuRecord> expected = live(original);
    std::string at = dir + "/" + base;
    expect_table(at + ".DBF", expected);
    EXPECT_EQ(walk_index(at + ".NDX"), index_keys(expected));
    RunResult check = run_program(VANTREL_DB_BIN, dir, {"check", base + ".DBF", base + ".NDX"}, "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    if (old_table) {
        EXPECT_EQ(read_file(at + ".OLD"), *old_table);
    }
    EXPECT_FALSE(file_present(dir + "/NEWMENU.DBF"));
    EXPECT_FALSE(file_present(dir + "/NEWMENU.NDX"));
}

void expect_unchanged(const std::string& dir, const std::string& table, const std::string& index) {
    EXPECT_EQ(read_file(dir + "/MENU.DBF"), table);
    EXPECT_EQ(read_file(dir + "/MENU.NDX"), index);
    // An empty index stands for no file, so a MENU.NDX of zero bytes fails here although its bytes
    // match.
    EXPECT_EQ(file_present(dir + "/MENU.NDX"), !index.empty());
    EXPECT_FALSE(file_present(dir + "/MENU.OLD"));
    EXPECT_FALSE(file_present(dir + "/NEWMENU.DBF"));
}

}  // namespace vtest
