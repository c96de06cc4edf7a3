// The maintenance command: start-up, sign-on, and the list, delete and
// pack-and-reindex flows. Every path ends the process with an exit status.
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
extern int16_t users_mode;         // 1 when menu.usr exists at start-up
extern int16_t name_arg;           // command-line word holding the submenu name
extern std::string user_name;      // as typed or given; padded to 10 before sign-on
extern std::string user_password;  // as typed or given; padded to 6 before sign-on
extern int16_t user_index;         // position of the signed-on user, 0 without users file
extern char table_name[16];        // menu table name, e.g. MENU.DBF
extern char index_name[16];        // menu index name, e.g. MENU.NDX
extern DbfHandle* menu_table;      // opened at start-up
extern NdxHandle* menu_index;      // opened at start-up; null when -r goes on without it
extern int arg_count;              // command-line words, word 0 included
extern char** arg_words;           // the command-line words

// Runs one command as the command line asks and ends the process.
int vantrel_main(int argc, char** argv);

// Ends the process with the given status. Output is unbuffered, so nothing
// is pending. A run that would end with 0 after the console lost some of
// its texts ends with DRIVER_EXIT_CONSOLE instead: a caller must not take
// a report nobody saw for a success.
[[noreturn]] void driver_exit(int status);
// Test seam: puts the driver's process-wide state (the variables above, the
// console's record of lost output, the loaded users file) back as it is when
// the process starts, for a harness that runs vantrel_main more than once in
// one process.
void driver_reset();
// Test seam, null in the program: when set, driver_exit calls it with the
// status before ending the process. A hook that leaves by unwinding or a
// jump turns the end of the run into a return to whoever started it.
extern void (*driver_exit_hook)(int status);
// Test seam, null in the program: when set, the pack calls it each time a
// new index is whole on the disk and the table was found as the build read
// it, just before the index takes the index's name.
extern void (*pack_placing_hook)();

// Prints the usage text of the current mode and ends with status (0 when
// the usage was asked for).
[[noreturn]] void show_usage(int status = DRIVER_EXIT_DONE);
// Prints the open failure naming the file and, on a line of its own when
// given, why it could not be opened, in one piece, and ends with
// DRIVER_EXIT_UNREADABLE.
[[noreturn]] void report_open_failure(const char* name, const char* why = nullptr);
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
// Ends the run with DRIVER_EXIT_UNREADABLE, saying what disagrees, unless
// the open menu table is sound and a menu table; list and delete trust no
// other table.
void check_menu_table();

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

// The command flows, each ending the process.
[[noreturn]] void list_submenus();
[[noreturn]] void delete_submenu();
[[noreturn]] void pack_and_reindex();
// Common end of list and delete: line break, close index and table, exit
// with the table's close status.
[[noreturn]] void finish_command();

}  // namespace vantrel

#endif
