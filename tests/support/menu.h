// Menu file fixtures, written and read back through the project's engines.
#ifndef VANTREL_TESTS_SUPPORT_MENU_H
#define VANTREL_TESTS_SUPPORT_MENU_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "table/dbf.h"

namespace vtest {

struct MenuRecord {
    std::string id;     // the ID field, padded to 9 characters
    std::string title;  // the TITLE field, padded to 20 characters
    bool deleted;
};

// A field of a table description, for dbf_create.
vantrel::FieldDescriptor field(const char* name, char type, uint8_t length, uint8_t decimals = 0);

// Ten records of a submenu: name + '0'..'9'.
std::vector<MenuRecord> submenu(const std::string& name, bool deleted = false, int count = 10);
std::vector<MenuRecord> concat(std::vector<std::vector<MenuRecord>> parts);
// The records not marked deleted, in order.
std::vector<MenuRecord> live(const std::vector<MenuRecord>& records);
// Each record as one line, for comparing tables: ID|TITLE, with |* after
// it when marked.
std::vector<std::string> record_lines(const std::vector<MenuRecord>& records);
// The keys of an index built whole from a table of these records: each
// record's ID once with its record number, in key order.
std::vector<std::pair<std::string, uint32_t>> index_keys(const std::vector<MenuRecord>& records);

// The model of the program's listing and deletes, by the keys of an index
// built whole from the table.
// The submenu name of an ID: trailing spaces and the distinguishing
// character dropped, every other character kept ('$' included).
std::string submenu_name(const std::string& id);
// What -l prints: every name once, in the order of its first key, marked as
// the record under its last key is.
std::string model_listing(const std::vector<MenuRecord>& table);
// The spelling that -d typed deletes: the first name in key order that
// equals typed with the letters A to Z folded; empty when none does.
std::string model_spelling(const std::vector<MenuRecord>& table, const std::string& typed);
// The deletion marks after -d typed: those marked before and every record
// of the spelling it deletes, and of no other spelling.
std::vector<bool> model_marks(const std::vector<MenuRecord>& table, const std::string& typed);

// Writes base.DBF (fields ID C 9, TITLE C 20) holding the records in order
// and, when with_index, base.NDX on ID with every record's key.
void make_menu(const std::string& dir, const std::string& base, const std::vector<MenuRecord>& records,
               bool with_index = true);
// The records of a table (ID and TITLE as stored, deletion marks).
std::vector<MenuRecord> read_menu_table(const std::string& path);
// The keys of an index in walk order, each with its record number.
std::vector<std::pair<std::string, uint32_t>> walk_index(const std::string& path);

}  // namespace vtest

#endif
