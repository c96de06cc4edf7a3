// vantrel-db: a developer's window on the two engines and their files.
//
// Subcommands, each a function that takes the words after its name and
// answers the process exit status:
//   dump-table FILE.DBF [--csv|--json] [--trim] [--encoding NAME]
//                                header, fields and records of a table
//   dump-index FILE.NDX [--dot]  header and every page of an index tree
//   check FILE.DBF FILE.NDX      structure of an index and its fit with a table
//   run [SCRIPT]                 engine calls read from a script, one per line
//   repair [--write [--marks live|deleted]] FILE.DBF
//                                what disagrees between a table's header and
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
// was); 2 a file cannot be read, the command line or script is wrong, or
// standard output cannot be written (repair: or the table cannot be
// repaired); 3 (run) another run holds a folder the script would change.
#ifndef VANTREL_TOOLS_VANTREL_DB_H
#define VANTREL_TOOLS_VANTREL_DB_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

constexpr int DB_EXIT_OK = 0;
constexpr int DB_EXIT_DAMAGE = 1;
constexpr int DB_EXIT_UNREADABLE = 2;
constexpr int DB_EXIT_IN_USE = 3;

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

// A record whose deletion byte is neither a space nor "*", as a repair
// names it.
struct DbRepairMark {
    uint64_t record;  // its number, from 1
    uint8_t mark;     // its deletion byte
    std::string id;   // its first field's bytes, quoted (db_quote)
};
// The records with such a byte that a repair names; the rest it counts.
constexpr int DB_REPAIR_MARKS_NAMED = 10;

// What a repair found in a table file and what it would change. The
// changes are the differences between the numbers as they stand and as
// they would be, and the flags.
struct DbRepairPlan {
    DbRepairVerdict verdict;  // what the examination came to
    std::string refusal;      // REFUSED, UNREADABLE: why, worded to follow the file's name and a colon
    uint64_t file_size;       // bytes of the file
    uint16_t record_length;   // header bytes 10-11
    int fields;               // field descriptors in front of the terminator
    std::string first_field;  // the first field's name, escaped (db_escape); empty when there is none
    uint32_t terminator_at;   // where the terminator lies: 32 * (fields + 1)
    bool terminator_missing;  // that byte is not 0x0D, and becomes it
    uint16_t header_length;   // header bytes 8-9 as they stand
    uint16_t header_new;      // the header length the records begin at: the one to keep or set
    uint64_t bad_record;      // with header_length, the first record whose mark is neither; 0 for none
    uint8_t bad_mark;         // that deletion byte
    uint32_t record_count;    // header bytes 4-7 as they stand
    uint32_t records_held;    // whole records behind header_new
    uint32_t torn;            // bytes of a torn last record behind them, up to any end-of-file byte
    bool torn_kept;           // that record is kept, its missing bytes spaces; else it is left out
    std::string torn_id;      // its first field's bytes, quoted, when it is kept
    bool eof_missing;         // no end-of-file byte ends the records: one is appended
    uint64_t padding;         // bytes behind the end-of-file byte: the file's end, not records
    uint64_t marks_bad;       // kept records whose deletion byte is neither a space nor "*"
    DbRepairMark marks_named[DB_REPAIR_MARKS_NAMED];  // the first of them, in record order
    uint8_t marks_become;  // what the repaired file makes those bytes: ' ', '*', or 0 when not told
};
// The records a repaired table holds: the whole ones and a kept torn one.
inline uint32_t db_repair_kept(const DbRepairPlan& plan) {
    return plan.records_held + (plan.torn_kept ? 1 : 0);
}

// Reads the table file name as raw bytes, through the seam and for reading
// only, and sets *plan. Memory is fixed whatever the file says; the file is
// read at most four times over: once from its end back over its run of
// end-of-file bytes, and once through the records for each header length
// it weighs. Answers DB_EXIT_OK (SOUND), DB_EXIT_DAMAGE
// (MENDABLE) or DB_EXIT_UNREADABLE (REFUSED, UNREADABLE).
int db_repair_examine(const char* name, DbRepairPlan* plan);
// Writes the repaired table of a MENDABLE plan made from the file from to
// a new file to (replacing a file of that name): from's bytes up to its
// last whole record with the plan's header changes and its deletion bytes
// made marks_become, a kept torn record completed with spaces, then the
// end-of-file byte. Nothing is flushed. DB_EXIT_OK, or DB_EXIT_UNREADABLE
// when a file cannot be opened, read or written (to may then be left
// part-written), or when bad marks wait for a marks_become.
int db_repair_write(const char* from, const char* to, const DbRepairPlan& plan);

// ---- code pages (vantrel_db_codepage.cpp) ---------------------------------

// The code page of a table's text, as the exports recode it to UTF-8.
enum DbCodePage : uint8_t {
    DB_PAGE_NONE,    // bytes as they stand
    DB_PAGE_437,     // IBM PC, MS-DOS USA
    DB_PAGE_850,     // MS-DOS multilingual
    DB_PAGE_1252,    // Windows ANSI
    DB_PAGE_LATIN1,  // ISO 8859-1
    DB_PAGE_AUTO,    // the one the header's language driver names, else ISO 8859-1
};
// The page a name names, in any letter case (cp437, 437, ibm437, cp850,
// 850, ibm850, cp1252, 1252, windows-1252, latin-1, latin1, iso-8859-1,
// iso8859-1, l1, auto); false for any other name.
bool db_code_page_named(const char* name, DbCodePage* page);
// The page a header's language-driver byte names, or DB_PAGE_NONE.
DbCodePage db_code_page_of_driver(uint8_t driver);
// Appends the n bytes decoded from the page as UTF-8; DB_PAGE_NONE and
// DB_PAGE_AUTO append them as they stand.
void db_utf8_append(std::string& out, const uint8_t* bytes, std::size_t n, DbCodePage page);

// ---- shared helpers (vantrel_db_util.cpp) --------------------------------

// Says on standard error what is wrong with the command line, in one line
// after "vantrel-db: ", and where the usage is, then answers
// DB_EXIT_UNREADABLE, the status of a wrong command line.
int db_usage_error(const std::string& reason);
// The last step of every command: flushes and closes standard output. A
// write, flush or close that failed makes the status DB_EXIT_UNREADABLE,
// with the system's reason on standard error; a reader that went away (a
// closed pipe) ends the process quietly, as the broken pipe's signal would.
// Answers the status to exit with.
int db_finish_output(int status);
// True once a write to standard output has failed: a command that prints
// much stops there, and db_finish_output reports it.
bool db_output_failed();

// What a word of a command line is: the "--" that ends the options (it
// clears *options), an option (a word beginning with '-' while *options),
// or an operand ("-" alone is one).
enum DbWordKind { DB_WORD_END, DB_WORD_OPTION, DB_WORD_OPERAND };
DbWordKind db_word_kind(const char* word, bool* options);
// The words of a subcommand: at most one option, given at most once, and
// between least and most operands, whose names (for the messages) are in
// operand_names. "--" ends the options; "-" alone is an operand. Sets *set
// when the option is there (option may be null) and names[0..] to the
// operands, *count to their number. False, with the reason said by
// db_usage_error, for any other word.
bool db_words(const char* command, int argc, char** argv, const char* option, bool* set, const char** names,
              int least, int most, const char* const* operand_names, int* count);
// The name under which the file name is found, as vantrel finds its files
// whatever the case of their names' letters (file_dos_name): name itself
// when nothing else matches. Messages keep naming the file as given.
std::string db_file_name(const char* name);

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
// Flushes standard output, as a command does before it writes to standard
// error, keeping the reason of a failure for db_finish_output.
void db_flush();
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
