// vantrel-db: a developer's window on the two engines and their files.
//
// Subcommands, each a function that takes the words after its name and
// answers the process exit status:
//   dump-table FILE.DBF [--csv]  header, fields and records of a table
//   dump-index FILE.NDX          header and every page of an index tree
//   check FILE.DBF FILE.NDX      structure of an index and its fit with a table
//   run [SCRIPT]                 engine calls read from a script, one per line
//   repair [--write] FILE.DBF    what disagrees between a table's header and
//                                its file, and the change that mends it
//   dump-users FILE              a users file's users and their menu files
//
// dump-table, dump-index, check and dump-users open their files for reading
// only, so they work on files the running user may not change and can change
// none; run opens them for reading and writing, since its calls write. repair
// reads its table as raw bytes (the engine refuses some damaged tables at
// open) and, with --write only, puts a repaired table in its place.
//
// Everything reaches the files through the engines' public operations and,
// where a subcommand needs bytes the engines do not hand out (the table's
// version byte, the index's key expression), through the file seam of
// common/seam.h, decoded with the engines' own format constants; a users
// file is read by the program's own rules for it (driver/users.h). Bytes read
// from a file are never trusted as lengths or offsets: a damaged or hostile
// file gets a message naming the file and the problem, never a read outside
// a buffer.
//
// Exit statuses: 0 done (check: the pair is sound; repair: the table is
// sound or repaired); 1 damage found or reported (repair: and left as it
// was); 2 a file cannot be read, or the command line or script is wrong
// (repair: or the table cannot be repaired).
#ifndef VANTREL_TOOLS_VANTREL_DB_H
#define VANTREL_TOOLS_VANTREL_DB_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

constexpr int DB_EXIT_OK = 0;
constexpr int DB_EXIT_DAMAGE = 1;
constexpr int DB_EXIT_UNREADABLE = 2;
// Answered by a subcommand whose words are wrong: the usage is printed to
// standard error and the process ends with status 2.
constexpr int DB_EXIT_USAGE = -1;

int db_dump_table(int argc, char** argv);
int db_dump_index(int argc, char** argv);
int db_check(int argc, char** argv);
int db_run(int argc, char** argv);
int db_repair(int argc, char** argv);
int db_recall(int argc, char** argv);
int db_dump_users(int argc, char** argv);
// The whole command line: usage, --help and dispatch.
int db_main(int argc, char** argv);

struct DbfHandle;
struct DbfLayout;
// What the table engine's soundness check (dbf_check) found about a table.
struct DbTableSoundness {
    int16_t code;   // 0 when sound, else the DBF_ERR_ code of the first disagreement
    uint64_t held;  // whole records the file holds, its end-of-file byte not counted
};
// Opens a table with dbf_open_read and checks it with dbf_check, setting
// *layout and *sound; on failure names the file and the problem on standard
// error, leaves no table open and answers DB_EXIT_UNREADABLE. A damaged
// table is open: the caller reports what *sound says.
int db_table_open(const char* name, DbfHandle** handle, DbfLayout* layout, DbTableSoundness* sound);
// Records of an open table whose bytes the file holds whole: the header's
// record count, or fewer when the file is shorter than it says.
uint32_t db_table_present(const DbfLayout& layout, const DbTableSoundness& sound);

// ---- repair (vantrel_db_repair.cpp) ----------------------------------------

// What the examination of a table file came to.
enum DbRepairVerdict : uint8_t {
    DB_REPAIR_SOUND,       // the header agrees with the file: nothing to change
    DB_REPAIR_MENDABLE,    // damage the repair mends, by the changes the plan lists
    DB_REPAIR_REFUSED,     // damage it leaves alone, or no table: refusal says why
    DB_REPAIR_UNREADABLE,  // the file cannot be opened or read: refusal says why
};

// What a repair found in a table file and what it would change. The
// changes are the differences between the numbers as they stand and as
// they would be, and the two flags.
struct DbRepairPlan {
    DbRepairVerdict verdict;  // what the examination came to
    std::string refusal;      // REFUSED, UNREADABLE: why, worded to follow the file's name and a colon
    uint64_t file_size;       // bytes of the file
    uint16_t record_length;   // header bytes 10-11
    int fields;               // field descriptors in front of the terminator
    uint32_t terminator_at;   // where the terminator lies: 32 * (fields + 1)
    bool terminator_missing;  // that byte is not 0x0D, and becomes it
    uint16_t header_length;   // header bytes 8-9 as they stand
    uint16_t header_new;      // the header length the records begin at: the one to keep or set
    uint64_t bad_record;      // with header_length, the first record whose mark is neither; 0 for none
    uint8_t bad_mark;         // that deletion byte
    uint32_t record_count;    // header bytes 4-7 as they stand
    uint32_t records_held;    // whole records behind header_new: the count to keep or set
    uint32_t torn;            // bytes of a torn last record behind them, left out of the repaired table
    bool eof_missing;         // no end-of-file byte ends the records: one is appended
};

// Reads the table file name as raw bytes, through the seam and for reading
// only, and sets *plan. Memory is fixed whatever the file says; the file is
// read at most three times over, each pass ending at the first deletion
// byte that is no mark. Answers DB_EXIT_OK (SOUND), DB_EXIT_DAMAGE
// (MENDABLE) or DB_EXIT_UNREADABLE (REFUSED, UNREADABLE).
int db_repair_examine(const char* name, DbRepairPlan* plan);
// Writes the repaired table of a MENDABLE plan made from the file from to
// a new file to (replacing a file of that name): from's bytes up to its
// last whole record with the plan's header changes, then the end-of-file
// byte. Nothing is flushed. DB_EXIT_OK, or DB_EXIT_UNREADABLE when a file
// cannot be opened, read or written (to may then be left part-written).
int db_repair_write(const char* from, const char* to, const DbRepairPlan& plan);

// ---- shared helpers (vantrel_db_util.cpp) --------------------------------

// The words of a subcommand that takes one file and one option, at most
// once: sets *name to the file, the one word not beginning with '-', and
// *set when the option is there. False for any other word, or no file.
bool db_option_and_file(int argc, char** argv, const char* option, bool* set, const char** name);

// Appends the n bytes as they stand, with \\, \" and \xHH (lower-case hex)
// for the backslash, the double quote and every byte outside 0x20-0x7E.
void db_escape(std::string& out, const uint8_t* bytes, std::size_t n);
// The same between double quotes: a quoted word of the script language.
void db_quote(std::string& out, const uint8_t* bytes, std::size_t n);
// Numeric key text: "n:" and C's %.17g of the double whose 8 little-endian
// bytes these are (double_get of common/dbc.h).
void db_numeric_text(std::string& out, const uint8_t* bytes);
// Reads up to n bytes from offset 0 of a file through the seam. Answers the
// bytes read, or -1 when the file cannot be opened or read.
long db_read_head(const char* name, uint8_t* buf, long n);
// Reads up to n bytes from offset `at` of a file through the seam, opened
// for reading only. Answers the bytes read, or -1 when the file cannot be
// opened, positioned or read.
long db_read_at(const char* name, int64_t at, uint8_t* buf, long n);
// Writes the text to standard output as it stands.
void db_out(const std::string& text);
// printf into a string. The formats are C99's on every platform (mingw's
// own printf family on Windows), and checked as such.
#ifdef __MINGW32__
#define DB_PRINTF_FORMAT gnu_printf
#else
#define DB_PRINTF_FORMAT printf
#endif
std::string db_format(const char* format, ...) __attribute__((format(DB_PRINTF_FORMAT, 1, 2)));

}  // namespace vantrel

#endif
