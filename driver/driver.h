// The maintenance command: start-up, sign-on, and the list, delete and
// pack-and-reindex flows. Every path ends the process with an exit status.
#ifndef VANTREL_DRIVER_DRIVER_H
#define VANTREL_DRIVER_DRIVER_H

#include <cstdint>
#include <string>

#include "index/ndx.h"
#include "table/dbf.h"

namespace vantrel {

// Characters of a menu index key: the record's ID field, a submenu name and
// one distinguishing character.
constexpr int MENU_KEY_LENGTH = 9;

// ---- driver state, process-wide -----------------------------------------
extern int16_t users_mode;        // 1 when menu.usr exists at start-up
extern int16_t name_arg;          // command-line word holding the submenu name
extern std::string user_name;     // as typed or given; padded to 10 before sign-on
extern std::string user_password; // as typed or given; padded to 6 before sign-on
extern int16_t user_index;        // position of the signed-on user, 0 without users file
extern char table_name[16];       // menu table name, e.g. MENU.DBF
extern char index_name[16];       // menu index name, e.g. MENU.NDX
extern DbfHandle* menu_table;     // opened at start-up
extern NdxHandle* menu_index;     // opened at start-up; null when -r goes on without it
extern int arg_count;             // command-line words, word 0 included
extern char** arg_words;          // the command-line words

// Runs one command as the command line asks and ends the process.
int vantrel_main(int argc, char** argv);

// Ends the process with the given status. Output is unbuffered, so nothing
// is pending.
[[noreturn]] void driver_exit(int status);
// Test seam, null in the program: when set, driver_exit calls it with the
// status before ending the process. A hook that leaves by unwinding or a
// jump turns the end of the run into a return to whoever started it.
extern void (*driver_exit_hook)(int status);

// Prints the usage text of the current mode and ends with status 0.
[[noreturn]] void show_usage();
// Prints the open failure naming the file, in one piece, and ends with 0.
[[noreturn]] void report_open_failure(const char* name);
// Prompts for the user name and then the password.
void prompt_sign_on();

// The command flows, each ending the process.
[[noreturn]] void list_submenus();
[[noreturn]] void delete_submenu();
[[noreturn]] void pack_and_reindex();
// Common end of list and delete: line break, close index and table, exit
// with the table's close status.
[[noreturn]] void finish_command();

}  // namespace vantrel

#endif
