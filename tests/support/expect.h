// What the tests expect of a menu folder after a run, read back from its
// files: the table as given, a whole pack, or the menu files as they were.
#ifndef VANTREL_TESTS_SUPPORT_EXPECT_H
#define VANTREL_TESTS_SUPPORT_EXPECT_H

#include <optional>
#include <string>
#include <vector>

#include "tests/support/menu.h"

namespace vtest {

// The table at path holds exactly these records, in order, marks included.
void expect_table(const std::string& path, const std::vector<MenuRecord>& expected);

// The folder holds a whole, sound pack of original under base: base.DBF
// holds exactly its live records, in order and unmarked; base.NDX holds each
// record's key once, in key order; vantrel-db check finds the pair sound;
// no temporary table or index is left; and, when old_table is given,
// base.OLD holds those bytes, the table as it was.
void expect_packed(const std::string& dir, const std::vector<MenuRecord>& original,
                   const std::optional<std::string>& old_table = std::nullopt, const std::string& base = "MENU");

// The menu files are as they were: MENU.DBF holds table and MENU.NDX holds
// index (an empty index: there is none), and there is neither a MENU.OLD
// nor a temporary table.
void expect_unchanged(const std::string& dir, const std::string& table, const std::string& index);

}  // namespace vtest

#endif
