// vantrel-db recall: clears the deletion marks of one submenu's records,
// undoing vantrel -d before a pack has removed them.
//
// The submenu and its records are found by the walk the delete itself uses
// (submenu_check and submenu_mark, driver/driver.h), so a recall clears the
// marks of exactly the records vantrel -d of that name marks. Every record
// is checked against its key before anything changes, and the table is
// changed only after the one question is answered y (or with --yes), with
// its folder locked as vantrel -d locks it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dbc.h"
#include "dos/dos.h"
#include "driver/driver.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

// Locks, exclusively, the folders a change of the table writes in, as a
// delete of vantrel locks them: the table's own folder and, when the table
// is a link, the folder it leads to. Answers DB_EXIT_OK, or reports on
// standard error and answers DB_EXIT_IN_USE.
int recall_lock(const char* shown, const char* table) {
    FolderLockFailure failure{};
    int16_t locked = folder_lock_for(table, true, &failure);
    if (locked == DOS_OK || locked == DOS_NO_LOCKS) return DB_EXIT_OK;
    const char* which = failure.folder == 0 ? "its folder" : "the folder its link leads to";
    if (locked == DOS_LOCK_VIOLATION)
        std::fprintf(
            stderr,
            "vantrel-db: %s: another vantrel run holds %s; nothing was changed. Try again when it has "
            "finished.\n",
            shown, which);
    else
        std::fprintf(stderr, "vantrel-db: %s: %s cannot be locked (%s); nothing was changed.\n", shown, which,
                     failure.why ? failure.why : "the lock cannot be had");
    return DB_EXIT_IN_USE;
}

// Opens the table for reading and writing and checks it as every command
// checks a table before it trusts it. A damaged table is refused with
// DB_EXIT_DAMAGE, one that cannot be opened with DB_EXIT_UNREADABLE; both
// are reported on standard error and leave no table open.
int recall_open_table(const char* shown, const char* found, DbfHandle** table) {
    errno = 0;
    int16_t status = dbf_open(found, table);
    if (status != DBC_OK) {
        int error = errno;
        const char* problem = dbf_code_text(_dbcerr);
        std::string why = problem ? problem : "cannot be opened as a table";
        if (_dbcerr == DBF_ERR_OPEN) {
            why += " for reading and writing";
            if (error != 0) why += std::string(" (") + std::strerror(error) + ")";
        }
        std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", shown, why.c_str(), status,
                     _dbcerr);
        return DB_EXIT_UNREADABLE;
    }
    DbfLayout layout{};
    uint64_t held = 0;
    status = dbf_check(*table, &layout, &held);
    if (status == DBC_OK) return DB_EXIT_OK;
    int16_t code = _dbcerr;
    dbf_close(*table);
    if (status != DBC_DAMAGED) {
        const char* problem = dbf_code_text(code);
        std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", shown,
                     problem ? problem : "cannot be read", status, code);
        return DB_EXIT_UNREADABLE;
    }
    std::fprintf(
        stderr,
        "vantrel-db: %s: %s\nvantrel-db: nothing was changed; vantrel-db repair %s shows what a repair "
        "would change\n",
        shown, dbf_check_text(code, layout, held).c_str(), shown);
    return DB_EXIT_DAMAGE;
}

// Opens the index for reading only: a recall never changes it.
int recall_open_index(const char* shown, const char* found, NdxHandle** index) {
    errno = 0;
    int16_t status = ndx_open_read(found, index);
    if (status == DBC_OK) return DB_EXIT_OK;
    int error = errno;
    const char* problem = ndx_code_text(_dbcerr);
    std::string why = problem ? problem : "cannot be opened as an index";
    if (_dbcerr == NDX_ERR_OPEN_FILE && error != 0) why += std::string(" (") + std::strerror(error) + ")";
    std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", shown, why.c_str(), status, _dbcerr);
    return DB_EXIT_UNREADABLE;
}

// A name as messages show it: a table's bytes are escaped, never sent to
// the terminal as they stand.
std::string recall_shown(const std::string& name) {
    std::string shown;
    db_escape(shown, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    return shown;
}

// Why a walk of the index stopped early.
void recall_index_failure(const char* table, const char* index, const SubmenuScan& scan) {
    if (scan.status == SUBMENU_WALK_BEYOND) {
        std::fprintf(stderr, "vantrel-db: %s: it gives more keys than %s has records\n", index, table);
        return;
    }
    const char* problem = ndx_code_text(scan.code);
    std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", index,
                 problem ? problem : "cannot be read", scan.status, scan.code);
}

// Asks on standard error and reads one line of standard input: true when
// it begins with y or Y. The rest of the line is read and dropped, however
// long; the end of input is no.
bool recall_confirmed(const std::string& question) {
    std::fflush(stdout);
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    int first = std::getchar();
    int c = first;
    while (c != EOF && c != '\n') c = std::getchar();
    if (first == EOF) std::fputc('\n', stderr);
    return first == 'y' || first == 'Y';
}

// Everything after the words are read: lock, open, check, ask, recall.
// The files are closed on every path that opened them.
int recall_run(const char* table_name, const char* index_name, const std::string& name, bool yes) {
    const std::string typed = recall_shown(name);
    // The files are found as vantrel finds them, whatever the case of their
    // names' letters; messages name them as given.
    char table_file[DOS_PATH_MAX], index_file[DOS_PATH_MAX];
    file_dos_name(table_name, table_file, sizeof table_file);
    file_dos_name(index_name, index_file, sizeof index_file);
    int status = recall_lock(table_name, table_file);
    if (status != DB_EXIT_OK) return status;
    // A recall that has begun to change the table finishes it.
    process_keep_on_hangup();

    SubmenuScan scan{};
    status = recall_open_table(table_name, table_file, &scan.table);
    if (status != DB_EXIT_OK) return status;
    status = recall_open_index(index_name, index_file, &scan.index);
    if (status != DB_EXIT_OK) {
        dbf_close(scan.table);
        return status;
    }

    status = DB_EXIT_OK;
    switch (submenu_check(scan, name)) {
        case SUBMENU_DONE: break;
        case SUBMENU_NOT_FOUND:
            std::fprintf(stderr, "vantrel-db: there is no submenu called %s in %s\n", typed.c_str(),
                         table_name);
            if (scan.keys < scan.records)
                std::fprintf(
                    stderr,
                    "vantrel-db: %s holds %llu keys for the %llu records of %s: it does not fit the table\n",
                    index_name, static_cast<unsigned long long>(scan.keys),
                    static_cast<unsigned long long>(scan.records), table_name);
            status = DB_EXIT_DAMAGE;
            break;
        case SUBMENU_MISFIT:
            std::fprintf(
                stderr,
                "vantrel-db: %s does not fit %s: record %lu does not hold the key the index gives it; "
                "nothing was changed\nvantrel-db: vantrel -r rebuilds the index, but it packs the "
                "deleted records away\n",
                index_name, table_name, static_cast<unsigned long>(scan.recno));
            status = DB_EXIT_DAMAGE;
            break;
        case SUBMENU_READ_FAILED: {
            const char* problem = dbf_code_text(scan.code);
            std::fprintf(stderr, "vantrel-db: %s: record %lu: %s (_dbcerr %d); nothing was changed\n",
                         table_name, static_cast<unsigned long>(scan.recno),
                         problem ? problem : "cannot be read", scan.code);
            // A mark that is neither live nor deleted is damage, which a
            // repair shows; anything else is a file that cannot be read.
            status = scan.code == DBF_ERR_MARK_BYTE ? DB_EXIT_DAMAGE : DB_EXIT_UNREADABLE;
            break;
        }
        default:  // SUBMENU_INDEX_FAILED, the one other end of a check
            recall_index_failure(table_name, index_name, scan);
            status = DB_EXIT_UNREADABLE;
            break;
    }
    const std::string spelling = recall_shown(scan.spelling);
    if (status == DB_EXIT_OK && scan.deleted == 0) {
        db_out(
            db_format("%s in %s has no deleted records: nothing to recall\n", spelling.c_str(), table_name));
    } else if (status == DB_EXIT_OK &&
               (yes || recall_confirmed(db_format(
                           "Recall the %llu deleted records of submenu %s in %s? [y/N] ",
                           static_cast<unsigned long long>(scan.deleted), spelling.c_str(), table_name)))) {
        SubmenuEnd marked = submenu_mark(scan, dbf_recall);
        if (marked == SUBMENU_INDEX_FAILED) {
            recall_index_failure(table_name, index_name, scan);
            status = DB_EXIT_UNREADABLE;
        } else if (marked != SUBMENU_DONE) {
            const char* problem = dbf_code_text(scan.code);
            std::fprintf(
                stderr,
                "vantrel-db: %s: the mark of record %lu cannot be cleared: %s (status %d, _dbcerr %d)\n",
                table_name, static_cast<unsigned long>(scan.recno),
                problem ? problem : "it cannot be written", scan.status, scan.code);
            status = DB_EXIT_UNREADABLE;
        }
        // Closing writes back the cleared marks and the header's date.
        ndx_close(scan.index);
        int16_t closed = dbf_close(scan.table);
        if (closed != DBC_OK && status == DB_EXIT_OK) {
            const char* problem = dbf_code_text(_dbcerr);
            std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", table_name,
                         problem ? problem : "cannot be written", closed, _dbcerr);
            status = DB_EXIT_UNREADABLE;
        }
        if (status != DB_EXIT_OK) {
            std::fprintf(stderr,
                         "vantrel-db: some of the records of %s may be recalled and others not; a second "
                         "recall finishes it\n",
                         spelling.c_str());
            return status;
        }
        db_out(db_format("recalled %llu records of %s in %s\n", static_cast<unsigned long long>(scan.deleted),
                         spelling.c_str(), table_name));
        return DB_EXIT_OK;
    }
    // Nothing was changed: the table was only read.
    ndx_close(scan.index);
    dbf_close(scan.table);
    return status;
}

}  // namespace

// recall [--yes] FILE.DBF FILE.NDX NAME
int db_recall(int argc, char** argv) {
    bool yes = false;
    const char* words[3] = {};
    int given = 0;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        DbWordKind kind = db_word_kind(word, &options);
        if (kind == DB_WORD_END) {
            continue;
        } else if (kind == DB_WORD_OPTION &&
                   (std::strcmp(word, "--yes") == 0 || std::strcmp(word, "-y") == 0)) {
            yes = true;
        } else if (kind == DB_WORD_OPTION) {
            return db_usage_error(std::string("recall: unknown option: ") + word);
        } else if (given < 3) {
            words[given++] = word;
        } else {
            return db_usage_error(std::string("recall: one word too many: ") + word);
        }
    }
    static const char* const operands[] = {"FILE.DBF", "FILE.NDX", "NAME"};
    if (given != 3) return db_usage_error(std::string("recall: missing ") + operands[given]);
    const std::string name = words[2];
    if (name.empty() || name.size() > static_cast<std::size_t>(SUBMENU_NAME_MAX)) {
        std::fprintf(stderr, "vantrel-db: a submenu name has 1 to 8 characters, not %zu\n", name.size());
        return DB_EXIT_DAMAGE;
    }
    return recall_run(words[0], words[1], name, yes);
}

}  // namespace vantrel
