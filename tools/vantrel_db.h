// vantrel-db: a developer's window on the two engines and their files.
//
// Subcommands, each a function that takes the words after its name and
// answers the process exit status:
//   dump-table FILE.DBF [--csv]  header, fields and records of a table
//   dump-index FILE.NDX          header and every page of an index tree
//   check FILE.DBF FILE.NDX      structure of an index and its fit with a table
//   run [SCRIPT]                 engine calls read from a script, one per line
//   dump-users FILE              a users file's users and their menu files
//
// dump-table, dump-index, check and dump-users open their files for reading
// only, so they work on files the running user may not change and can change
// none; run opens them for reading and writing, since its calls write.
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
// Exit statuses: 0 done (check: the pair is sound); 1 damage found or
// reported; 2 a file cannot be read, or the command line or script is wrong.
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
int db_dump_users(int argc, char** argv);
// The whole command line: usage, --help and dispatch.
int db_main(int argc, char** argv);

struct DbfHandle;
struct DbfLayout;
// Opens a table with dbf_open_read and sets *layout with dbf_layout; on
// failure names the file and the problem on standard error, leaves no table
// open and answers DB_EXIT_UNREADABLE.
int db_table_open(const char* name, DbfHandle** handle, DbfLayout* layout);
// Records of an open table whose bytes the file holds whole: the header's
// record count, or fewer when the file is shorter than it says.
uint32_t db_table_present(const DbfLayout& layout);
// Whole records the file holds behind its header, as the header's record
// count should count them: with record length 1 the end-of-file byte reads
// as one more record, and is not counted when it is the file's last byte.
uint64_t db_table_holds(const char* name, const DbfLayout& layout);

// ---- shared helpers (vantrel_db_util.cpp) --------------------------------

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
