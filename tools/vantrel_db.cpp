// vantrel-db: command line and dispatch to the subcommands.
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

const char db_usage[] =
    "usage: vantrel-db dump-table [--csv] FILE.DBF\n"
    "       vantrel-db dump-index FILE.NDX\n"
    "       vantrel-db check FILE.DBF FILE.NDX\n"
    "       vantrel-db run [SCRIPT]\n"
    "       vantrel-db repair [--write] FILE.DBF\n"
    "       vantrel-db recall [--yes] FILE.DBF FILE.NDX NAME\n"
    "       vantrel-db dump-users FILE\n"
    "       vantrel-db --help | --version\n"
    "\n"
    "  dump-table  print a table's header, fields and records (--csv: records as CSV)\n"
    "  dump-index  print an index's header and its tree, page by page from the root\n"
    "  check       check an index's structure and its fit with the table;\n"
    "              exit 0 when sound, 1 when damage was found, 2 when a file cannot be read\n"
    "  run         carry out engine calls read from SCRIPT or standard input, one per line\n"
    "  repair      say what disagrees between a table's header and its file and what a repair\n"
    "              would change; --write makes the change and keeps the damaged file as FILE.BAD;\n"
    "              exit 0 when sound or repaired, 1 when damage was found and left as it was,\n"
    "              2 when it cannot be repaired or read\n"
    "  dump-users  list a users file's users and their menu files, never a password\n";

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

}  // namespace

// Usage errors answer 2 with the usage on standard error; --help prints it
// to standard output and answers 0, as --version does the release.
int db_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(db_usage, stdout);
        return DB_EXIT_OK;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("vantrel-db " VANTREL_VERSION "\n", stdout);
        return DB_EXIT_OK;
    }
    if (argc >= 2)
        for (const DbCommand& c : db_commands)
            if (std::strcmp(argv[1], c.name) == 0) {
                int status = c.run(argc - 2, argv + 2);
                if (status == DB_EXIT_USAGE) {
                    std::fputs(db_usage, stderr);
                    status = DB_EXIT_UNREADABLE;
                }
                return status;
            }
    if (argc >= 2) std::fprintf(stderr, "vantrel-db: unknown command: %s\n", argv[1]);
    std::fputs(db_usage, stderr);
    return DB_EXIT_UNREADABLE;
}

}  // namespace vantrel

int main(int argc, char** argv) {
#ifdef _WIN32
    // Dumps and scripts pass byte for byte, as on POSIX systems: no "\n"
    // becomes "\r\n" on the way out, no "\r" or ^Z is lost on the way in.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return vantrel::db_main(argc, argv);
}
