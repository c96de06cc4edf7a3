// The console output of whole runs of vantrel, as the tests expect it.
#ifndef VANTREL_TESTS_SUPPORT_MESSAGES_H
#define VANTREL_TESTS_SUPPORT_MESSAGES_H

#include <string>
#include <vector>

namespace vtest {

// The start of a pack of the table, up to its first running count.
std::string pack_heading(const std::string& table);
// The running count of a pack phase over the given number of records.
std::string progress(int count);
// A pack of the table that copies and indexes the given number of records
// and keeps the old table under old_name.
std::string pack_done(const std::string& table, const std::string& old_name, int records);
// The question a deletion of the submenu asks.
std::string delete_prompt(const std::string& name);
// A confirmed deletion of the submenu.
std::string delete_done(const std::string& name);
// The open failure of a menu file at start-up, with the line under it that
// says why (a reason such as "no such file"); an index's line adds that a
// pack rebuilds it, unless another program holds the index.
std::string open_failure(const std::string& name, const std::string& why);
// A listing of the submenus in the order given, the one named deleted
// marked so.
std::string listing_of(const std::vector<std::string>& names, const std::string& deleted = "");
// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);
// The line after every report of a damaged MENU.DBF.
extern const std::string REPAIR_HINT;

}  // namespace vtest

#endif
