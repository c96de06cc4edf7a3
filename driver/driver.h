// The maintenance command: start-up, sign-on, and the list, delete and
// pack-and-reindex flows. Every path answers the exit status the process
// ends with; vantrel_main alone hands it to the process.
#ifndef VANTREL_DRIVER_DRIVER_H
#define VANTREL_DRIVER_DRIVER_H

#include <cstdint>
#include <string>

#include "driver/menu_key.h"
#include "index/ndx.h"
#include "table/dbf.h"

namespace vantrel {

// ---- exit statuses ------------------------------------------------------
// Every failure ends with a status other than 0; the usage text and a
// deletion not confirmed are choices and end with 0.
constexpr int DRIVER_EXIT_DONE = 0;        // done, usage shown, or a deletion not confirmed
constexpr int DRIVER_EXIT_REFUSED = 1;     // delete: bad name, MAIN, no such submenu, a failed mark,
                                           // or an index that does not fit the table
constexpr int DRIVER_EXIT_OLD_INDEX = 2;   // pack: the old index could not be deleted
constexpr int DRIVER_EXIT_NEW_INDEX = 3;   // pack: the new index could not be created
constexpr int DRIVER_EXIT_OPEN_INDEX = 4;  // pack: the new index could not be opened
constexpr int DRIVER_EXIT_COPY = 5;        // pack: the copy failed or was refused; menu files unchanged
constexpr int DRIVER_EXIT_SWAP = 6;        // pack: swapping the tables failed or was refused
constexpr int DRIVER_EXIT_INDEX = 7;       // pack: building the new index failed
constexpr int DRIVER_EXIT_SIGN_ON = 8;     // sign-on refused
constexpr int DRIVER_EXIT_UNREADABLE = 9;  // a menu file or the users file cannot be opened or
                                           // read, or the user has no menu file name
constexpr int DRIVER_EXIT_IN_USE = 10;     // a folder the run may change is held by another vantrel
                                           // run, or cannot be locked; nothing was changed
constexpr int DRIVER_EXIT_CONSOLE = 11;    // the work was done but the console lost its report
constexpr int DRIVER_EXIT_USAGE = 12;      // an unknown command word: the usage was shown

// ---- driver state, process-wide -----------------------------------------
// vantrel_main sets all of it afresh when it starts.
extern int16_t users_mode;         // 1 when menu.usr exists at start-up
extern int16_t name_arg;           // command-line word holding the submenu name
extern std::string user_name;      // as typed or given; padded to 10 before sign-on
extern std::string user_password;  // as typed or given; padded to 6 before sign-on
extern int16_t user_index;         // position of the signed-on user, 0 without users file
extern char table_name[16];        // menu table name, e.g. MENU.DBF; empty before the sign-on
extern char index_name[16];        // menu index name, e.g. MENU.NDX; empty before the sign-on
extern DbfHandle* menu_table;      // opened at start-up
extern NdxHandle* menu_index;      // opened at start-up; null when -r goes on without it
extern int arg_count;              // command-line words, word 0 included
extern char** arg_words;           // the command-line words

// Runs one command as the command line asks and answers the status the
// process ends with. A run that would end with 0 after the console lost
// some of its texts answers DRIVER_EXIT_CONSOLE instead: a caller must not
// take a report nobody saw for a success. Output is unbuffered, so nothing
// is pending when it returns. Each run begins from the driver's state as a
// process starts, so a harness may run it more than once in one process;
// what a run leaves open (the menu files, the users file, the folder
// locks) is released by the end of the process.
int vantrel_main(int argc, char** argv);

// ---- the commands ----------------------------------------------------------
// Each command word is one row of the start-up's command table (startup.cpp):
// its flow, its usage lines and what the start-up does before the flow.

// What the start-up does for a command before its flow runs.
enum CommandTrait : unsigned {
    OPENS_MENU = 1u << 0,         // signs on, locks the menu folders, opens the menu table and index
    CHANGES_FILES = 1u << 1,      // locks the folders alone, opens the table for writing and
                                  // finishes after a hang-up; without it, shares the folders
                                  // with other such runs and opens the table read-only
    TAKES_NAME = 1u << 2,         // a submenu name of 1 to 8 characters follows the sign-on
                                  // words, or is asked for once the menu files are open
    CHECKS_TABLE = 1u << 3,       // the menu table must be sound and a menu table
    INDEX_FOR_WRITING = 1u << 4,  // opens the index for writing; without it, read-only
    INDEX_MAY_LACK = 1u << 5,     // goes on with menu_index null when the index cannot be opened
};

// A command's flow. It runs once the start-up has done what the command's
// traits ask, on menu_table and menu_index when it opens the menu, and
// answers the exit status. name is the submenu name for a command that
// takes one, empty for the others.
using CommandFlow = int (*)(const std::string& name);

// The longest submenu name.
constexpr int SUBMENU_NAME_MAX = 8;

// Test seam, null in the program: when set, the pack calls it each time a
// new index is whole on the disk and the table was found as the build read
// it, just before the index takes the index's name.
extern void (*pack_placing_hook)();

// Prints the usage text of the current mode and answers status (0 when the
// usage was asked for).
int show_usage(int status = DRIVER_EXIT_DONE);
// Prints the open failure naming the file and, on a line of its own when
// given, why it could not be opened, in one piece, and answers
// DRIVER_EXIT_UNREADABLE.
int report_open_failure(const char* name, const char* why = nullptr);
// Prompts for the user name and then the password.
void prompt_sign_on();

// ---- a damaged menu table -------------------------------------------------
// What dbf_check found (its code, the layout and the records held), worded
// to follow the table's name and a colon.
std::string table_damage(int16_t code, const DbfLayout& layout, uint64_t held);
// The line that follows every report of a damaged menu table: how to go on.
void print_repair_hint();
// Empty when the open table's first field is a menu table's key field
// (ID in any letter case, type C, length 9); otherwise what the first
// field is beside what it must be, worded to follow the table's name and a
// colon.
std::string menu_table_misfit(DbfHandle* table);
// DRIVER_EXIT_DONE when the open menu table is sound and a menu table;
// otherwise says what disagrees and answers DRIVER_EXIT_UNREADABLE. List and
// delete trust no other table.
int check_menu_table();

// ---- a submenu's records, found through the menu index -------------------
// The delete and vantrel-db's recall find a submenu's records alike: the
// first name in index order that equals the name given with the letters A
// to Z folded, spelt as stored, and of it only the keys whose name part is
// that spelling byte for byte (not those of names that extend it). The walk
// reports and ends nothing: its caller words each end.

// Beyond the ends of ndx_next: the walk has delivered more keys than the
// table has records, which a sound index never does (one key per record).
constexpr int16_t SUBMENU_WALK_BEYOND = -1;

// How a check or a marking of a submenu's records ended.
enum SubmenuEnd : uint8_t {
    SUBMENU_DONE,          // every record checked or marked
    SUBMENU_NOT_FOUND,     // no name matches; keys and records tell whether the index lacks keys
    SUBMENU_INDEX_FAILED,  // the index cannot be walked: status (or SUBMENU_WALK_BEYOND) and code
    SUBMENU_READ_FAILED,   // record recno cannot be read: code
    SUBMENU_MISFIT,        // record recno does not hold the key the index gives it
    SUBMENU_MARK_FAILED,   // the mark of record recno could not be set: status and code
};

// One submenu of an open table and its open index, as the check found it.
struct SubmenuScan {
    DbfHandle* table;  // set by the caller, as index is
    NdxHandle* index;
    SubmenuEnd end;        // how the last check or marking ended
    std::string spelling;  // the submenu's name as stored
    uint64_t found;        // its keys, each checked against its record
    uint64_t deleted;      // of their records, those marked deleted
    int16_t status;        // the failure's status
    int16_t code;          // _dbcerr as the failure left it
    uint32_t recno;        // the record of a failure
    uint64_t keys;         // NOT_FOUND: the keys of the whole index
    uint64_t records;      // the table's record count, which bounds every walk
};

// Finds the submenu name (1 to 8 characters) stands for and reads each of
// its records, checking it against its key, stopping at the first that
// fails. Changes nothing. The table must have passed dbf_check.
SubmenuEnd submenu_check(SubmenuScan& scan, const std::string& name);
// After a check that found the submenu: walks its keys again and calls
// mark (dbf_delete, dbf_recall) on each record, none after one that fails.
SubmenuEnd submenu_mark(SubmenuScan& scan, int16_t (*mark)(DbfHandle* table, int32_t recno));

// The command flows (CommandFlow), and the common end of list and delete:
// line break, close index and table, answer the table's close status.
int list_submenus(const std::string& name);
int delete_submenu(const std::string& name);
int pack_and_reindex(const std::string& name);
int finish_command();

}  // namespace vantrel

#endif
