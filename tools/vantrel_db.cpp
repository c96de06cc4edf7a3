// vantrel-db: command line and dispatch to the subcommands.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

const char db_usage[] =
    "usage: vantrel-db dump-table [--csv | --json] [--trim] [--encoding NAME] FILE.DBF\n"
    "       vantrel-db dump-index [--dot] FILE.NDX\n"
    "       vantrel-db check FILE.DBF FILE.NDX\n"
    "       vantrel-db run [SCRIPT]\n"
    "       vantrel-db repair [--write [--marks live|deleted]] FILE.DBF\n"
    "       vantrel-db recall [--yes] FILE.DBF FILE.NDX NAME\n"
    "       vantrel-db dump-users FILE\n"
    "       vantrel-db --help | --version\n"
    "\n"
    "  dump-table  print a table's header, fields and records; --csv: the records as CSV,\n"
    "              their bytes as stored; --json: one JSON object a line, in UTF-8;\n"
    "              --trim: the values without padding (C and other fields lose trailing\n"
    "              spaces; N, F, D and L fields the spaces on both sides, blank ones all);\n"
    "              --encoding NAME: CSV or JSON recoded to UTF-8 from the code page NAME,\n"
    "              cp437, cp850, cp1252, latin-1 (also 437, 850, 1252, iso-8859-1, in any\n"
    "              case) or auto: the page the header's language driver names, else\n"
    "              latin-1; JSON without --encoding is auto;\n"
    "              exit 0 when done, 1 when the table is damaged, 2 when it cannot be read\n"
    "  dump-index  print an index's header and its tree, page by page from the root\n"
    "              (--dot: the tree as a Graphviz graph);\n"
    "              exit 0 when done, 1 when the tree is damaged, 2 when it cannot be read\n"
    "  check       check an index's structure and its fit with the table;\n"
    "              exit 0 when sound, 1 when damage was found, 2 when a file cannot be read\n"
    "  run         carry out engine calls read from SCRIPT or standard input, one per line;\n"
    "              exit 0 when every line was carried out, 2 at a wrong line or a script that\n"
    "              cannot be read, 3 when another run holds a folder the script would change\n"
    "  repair      say what disagrees between a table's header and its file and what a repair\n"
    "              would change; --write makes the change and keeps the damaged file as FILE.BAD,\n"
    "              --marks whether deletion bytes that are no mark become live or deleted;\n"
    "              exit 0 when sound or repaired, 1 when damage was found and left as it was,\n"
    "              2 when it cannot be repaired or read\n"
    "  recall      clear the deletion marks of the submenu vantrel -d NAME deletes, after one\n"
    "              question (--yes: none); exit 0 when recalled or not confirmed, 1 when refused,\n"
    "              2 when a file cannot be read or written, 3 when another run holds the folder\n"
    "  dump-users  list a users file's users and their menu files, never a password;\n"
    "              exit 0 when done, 1 when a user cannot sign on, 2 when it cannot be read\n"
    "\n"
    "Files are found whatever the case of their names' letters. Every command exits 2 on\n"
    "a wrong command line and when its output cannot be written.\n";

struct DbCommand {
    const char* name;                   // the subcommand word
    int (*run)(int argc, char** argv);  // takes the words after the name
};

// One command a line, as the usage lists them.
// clang-format off
const DbCommand db_commands[] = {
    {"dump-table", db_dump_table},
    {"dump-index", db_dump_index},
    {"check", db_check},
    {"run", db_run},
    {"repair", db_repair},
    {"recall", db_recall},
    {"dump-users", db_dump_users},
};
// clang-format on

// A wrong command line answers 2 with its reason on standard error;
// --help (also -h, and /? as DOS programs take it) prints the usage to
// standard output and answers 0, as --version does the release.
int db_command(int argc, char** argv) {
    if (argc < 2) return db_usage_error("no command given");
    const char* word = argv[1];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "/?") == 0) {
        if (argc > 2) return db_usage_error(std::string(word) + " takes nothing after it");
        db_out(db_usage);
        return DB_EXIT_OK;
    }
    if (std::strcmp(word, "--version") == 0) {
        if (argc > 2) return db_usage_error("--version takes nothing after it");
        db_out("vantrel-db " VANTREL_VERSION "\n");
        return DB_EXIT_OK;
    }
    for (const DbCommand& c : db_commands)
        if (std::strcmp(word, c.name) == 0) return c.run(argc - 2, argv + 2);
    return db_usage_error(std::string("unknown command: ") + word);
}

}  // namespace

int db_main(int argc, char** argv) { return db_finish_output(db_command(argc, argv)); }

}  // namespace vantrel

int main(int argc, char** argv) {
    // Before any file is opened: no file may become a standard stream, and
    // the file-size limit fails a write, as a full disk does, instead of
    // ending the process half-way. A reader that goes away ends the process
    // by the pipe's signal, quietly, as it ends the tools a pipe feeds.
    if (vantrel::process_prepare() != vantrel::DOS_OK) return vantrel::DB_EXIT_UNREADABLE;
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_DFL);
#endif
    // Dumps and scripts pass byte for byte on every platform: no "\n"
    // becomes "\r\n" on the way out, no "\r" or ^Z is lost on the way in.
    vantrel::dos_binary_streams();
    return vantrel::db_main(argc, argv);
}
