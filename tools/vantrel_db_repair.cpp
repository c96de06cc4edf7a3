// vantrel-db repair: what disagrees between a table's header and its file,
// and the one change that mends it.
//
// The file is read as raw bytes through the seam, never through dbf_open:
// the engine refuses some of these files at open (a missing terminator lets
// its descriptor list run on into the records). Memory is fixed whatever
// the file says: the head of REPAIR_HEAD bytes and one window of
// REPAIR_WINDOW bytes through which the records stream; the time is at most
// three passes over the records, each ending at the first deletion byte
// that is no mark.
//
// The examination, in order (X1-X6):
//   X1. The file holds at least the smallest table; the version byte is
//       one the engine opens; the record length is 1 to the engine's most.
//   X2. The descriptors are read slot by slot from offset 32 and their
//       lengths added up. The terminator is the first slot beginning with
//       0x0D where the lengths add up to the record length - 1. When no
//       such slot comes before the descriptors end (the 128th, or the head
//       of the file), the terminator is missing at the first slot where the
//       lengths, of one field or more, did add up to it. Where they never
//       do, the header cannot be read field by field: refused.
//   X3. The header length stays when it leaves the descriptors and their
//       terminator whole and every deletion byte behind it is a space or
//       "*" (a longer header is sound). Otherwise it is set to the one of
//       32 * fields + 33 (the terminator alone) and 32 * fields + 34 (with
//       the 0x00 this engine writes behind it) with which every deletion
//       byte is a mark; when neither or both are, refused.
//   X4. The file must reach the header's end, and the repaired table the
//       smallest size the engine opens.
//   X5. Behind the header: the whole records, then either nothing (the
//       end-of-file byte is missing), the end-of-file byte alone, or the
//       bytes of a torn record. With one-byte records a last byte 0x1A is
//       the end-of-file byte, not a record.
//   X6. The record count becomes the whole records held.
//
// The repaired file (W1-W6), written with the folder locked exclusively:
//   W1. The table's bytes up to its last whole record are copied to a
//       temporary file beside it, its header's count, header length and
//       terminator set as the plan says, and the end-of-file byte appended;
//       a torn record's bytes are not copied.
//   W2. It gets the table's owner, group and permissions and is flushed.
//   W3. The engine must open it and find it sound.
//   W4. An older FILE.BAD goes; the table, untouched, becomes FILE.BAD as
//       well (a hard link, or a flushed copy).
//   W5. The temporary file replaces the table in one rename.
//   W6. The folder is flushed.
// Until W5 the table is as it was; from W5 on it is the repaired one, and
// FILE.BAD holds the damaged one byte for byte. A failure before W5
// removes the temporary file and leaves the table as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include "common/dbc.h"
#include "common/fold.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_int.h"  // what the engine opens: DBF_MIN_HEADER, DBF_MAX_RECORD_LENGTH
#include "tools/vantrel_db.h"

namespace vantrel {
namespace {

// The head read at once: it holds the terminator's slot of the most fields
// and both header lengths that terminator admits.
constexpr int REPAIR_HEAD = dbf_header_length_for(DBF_MAX_FIELDS);
// The window through which records stream: any record of the engine fits.
constexpr long REPAIR_WINDOW = 65536;
static_assert(REPAIR_WINDOW > DBF_MAX_RECORD_LENGTH, "a window holds a whole record");
static_assert(REPAIR_WINDOW >= REPAIR_HEAD, "the first window of a copy holds every byte W1 sets");
// What ends the folder part of a file's name.
#ifdef _WIN32
constexpr char REPAIR_SEPARATORS[] = "/\\";
#else
constexpr char REPAIR_SEPARATORS[] = "/";
#endif

// ---- the file's records ----------------------------------------------------------

// The records behind one header length, as the file holds them.
struct RepairRecords {
    uint64_t held;        // whole records, an end-of-file byte not counted
    uint32_t torn;        // bytes behind them that make neither a record nor the end-of-file byte
    bool eof;             // the file ends in the end-of-file byte right behind them
    uint64_t bad_record;  // the first whole record whose deletion byte is no mark, 0 when none
    uint8_t bad_mark;     // that deletion byte
};

// Reads what the file holds from offset start on, records of length bytes
// (X5), and their deletion bytes up to the first that is no mark. false
// when the file cannot be read.
bool repair_records(int fd, uint64_t size, uint64_t start, uint16_t length, std::vector<uint8_t>& window,
                    RepairRecords* out) {
    RepairRecords r{};
    uint64_t avail = size > start ? size - start : 0;
    r.held = avail / length;
    uint64_t rest = avail % length;
    if (avail > 0) {
        uint8_t last = 0;
        if (seam_read_at(fd, &last, 1, static_cast<int64_t>(size - 1)) != 1) return false;
        if (length == 1 && last == DBF_EOF_BYTE) {
            --r.held;
            r.eof = true;
        } else if (length > 1 && rest == 1 && last == DBF_EOF_BYTE) {
            r.eof = true;
        } else {
            r.torn = static_cast<uint32_t>(rest);
        }
    }
    uint64_t first = 0, got = 0;  // the window holds the file's bytes [first, first + got)
    for (uint64_t i = 0; i < r.held; ++i) {
        uint64_t at = start + i * length;
        if (at >= first + got) {
            uint64_t left = size - at;
            long want = left < static_cast<uint64_t>(REPAIR_WINDOW) ? static_cast<long>(left) : REPAIR_WINDOW;
            if (seam_read_at(fd, window.data(), want, static_cast<int64_t>(at)) != want) return false;
            first = at;
            got = static_cast<uint64_t>(want);
        }
        uint8_t mark = window[at - first];
        if (mark != DBF_MARK_LIVE && mark != DBF_MARK_DELETED) {
            r.bad_record = i + 1;
            r.bad_mark = mark;
            break;
        }
    }
    *out = r;
    return true;
}

// ---- the examination -------------------------------------------------------------

std::string repair_byte_text(uint8_t byte) {
    std::string text;
    db_quote(text, &byte, 1);
    return text;
}

int repair_refuse(DbRepairPlan* plan, const std::string& why) {
    plan->verdict = DB_REPAIR_REFUSED;
    plan->refusal = why;
    return DB_EXIT_UNREADABLE;
}

int repair_unreadable(DbRepairPlan* plan, const std::string& why) {
    plan->verdict = DB_REPAIR_UNREADABLE;
    plan->refusal = why;
    return DB_EXIT_UNREADABLE;
}

// X2: sets plan->fields, terminator_at and terminator_missing from the
// head's n bytes; false when the header cannot be read field by field.
bool repair_descriptors(const uint8_t* head, long n, DbRepairPlan* plan) {
    uint32_t sum = 0;
    int candidate = -1;  // fields after which the lengths first added up to the record
    int k = 0;
    for (;; ++k) {
        long at = static_cast<long>(DBF_DESC_SIZE) * (k + 1);
        if (at >= n) break;
        if (head[at] == DBF_TERMINATOR && sum + 1 == plan->record_length) {
            plan->fields = k;
            plan->terminator_at = static_cast<uint32_t>(at);
            return true;
        }
        if (sum + 1 == plan->record_length && k >= 1 && candidate < 0) candidate = k;
        if (head[at] == DBF_TERMINATOR || k == DBF_MAX_FIELDS || at + DBF_DESC_SIZE > n) break;
        sum += head[at + DBF_DESC_LENGTH];
    }
    if (candidate < 0) return false;
    plan->fields = candidate;
    plan->terminator_at = static_cast<uint32_t>(DBF_DESC_SIZE * (candidate + 1));
    plan->terminator_missing = true;
    return true;
}

int repair_examine_open(int fd, DbRepairPlan* plan) {
    int64_t size = seam_size(fd);
    if (size < 0) return repair_unreadable(plan, "its size cannot be had");
    plan->file_size = static_cast<uint64_t>(size);
    uint8_t head[REPAIR_HEAD];
    long n = size < REPAIR_HEAD ? static_cast<long>(size) : REPAIR_HEAD;
    if (seam_read_at(fd, head, n, 0) != n) return repair_unreadable(plan, "its header cannot be read");

    // X1
    if (size < DBF_MIN_HEADER)
        return repair_refuse(plan,
                             db_format("the file is only %lld bytes long, shorter than the smallest table "
                                       "(%d bytes)",
                                       static_cast<long long>(size), DBF_MIN_HEADER));
    if (head[DBF_HDR_VERSION] != DBF_VERSION_PLAIN && head[DBF_HDR_VERSION] != DBF_VERSION_MEMO)
        return repair_refuse(plan, db_format("the version byte 0x%02x is neither 0x%02x nor 0x%02x",
                                             head[DBF_HDR_VERSION], DBF_VERSION_PLAIN, DBF_VERSION_MEMO));
    plan->record_count = long_get(head + DBF_HDR_COUNT);
    plan->header_length = short_get(head + DBF_HDR_HEADER_LENGTH);
    plan->record_length = short_get(head + DBF_HDR_RECORD_LENGTH);
    if (plan->record_length == 0 || plan->record_length > DBF_MAX_RECORD_LENGTH)
        return repair_refuse(plan, db_format("the record length %u is not 1 to %d bytes", plan->record_length,
                                             DBF_MAX_RECORD_LENGTH));

    // X2
    if (!repair_descriptors(head, n, plan))
        return repair_refuse(plan, db_format("the header cannot be read field by field: no terminator 0x%02x "
                                             "follows field descriptors whose lengths and the deletion byte "
                                             "add up to its record length %u",
                                             DBF_TERMINATOR, plan->record_length));
    const uint32_t needed = plan->terminator_at + 1;
    if (plan->file_size > needed && (plan->file_size - needed) / plan->record_length > UINT32_MAX)
        return repair_refuse(plan, "the file holds more records than a header can count");

    // X3
    std::vector<uint8_t> window(static_cast<std::size_t>(REPAIR_WINDOW));
    RepairRecords records{};
    bool chosen = false;
    if (plan->header_length >= needed) {
        if (!repair_records(fd, plan->file_size, plan->header_length, plan->record_length, window, &records))
            return repair_unreadable(plan, "its records cannot be read");
        plan->bad_record = records.bad_record;
        plan->bad_mark = records.bad_mark;
        chosen = records.bad_record == 0;
        plan->header_new = plan->header_length;
    }
    if (!chosen) {
        const uint32_t admitted[2] = {needed, needed + 1};
        int passing = 0;
        for (uint32_t length : admitted) {
            if (length == plan->header_length) continue;  // just found wanting
            RepairRecords r{};
            if (!repair_records(fd, plan->file_size, length, plan->record_length, window, &r))
                return repair_unreadable(plan, "its records cannot be read");
            if (r.bad_record != 0) continue;
            ++passing;
            records = r;
            plan->header_new = static_cast<uint16_t>(length);
        }
        std::string found =
            plan->header_length < needed
                ? db_format("the header length %u cuts into the field descriptors, which need %u bytes",
                            plan->header_length, needed)
                : db_format(
                      "with the header length %u the deletion byte of record %llu is %s, neither a space "
                      "nor *",
                      plan->header_length, static_cast<unsigned long long>(plan->bad_record),
                      repair_byte_text(plan->bad_mark).c_str());
        if (passing == 0)
            return repair_refuse(plan,
                                 found + db_format(", and neither of the header lengths its fields admit, "
                                                   "%u and %u, makes every deletion byte a space or *",
                                                   needed, needed + 1));
        if (passing == 2)
            return repair_refuse(plan,
                                 found + db_format(", and both header lengths its fields admit, %u and %u, "
                                                   "make every deletion byte a space or *: which is right "
                                                   "cannot be told",
                                                   needed, needed + 1));
    }

    // X4
    if (plan->file_size < plan->header_new)
        return repair_refuse(plan,
                             db_format("the file ends at byte %llu, inside its header of %u bytes",
                                       static_cast<unsigned long long>(plan->file_size), plan->header_new));

    // X5, X6
    if (plan->header_new + records.held * plan->record_length + 1 < static_cast<uint64_t>(DBF_MIN_HEADER))
        return repair_refuse(
            plan, db_format("the repaired table would be shorter than the smallest table (%d bytes)",
                            DBF_MIN_HEADER));
    plan->records_held = static_cast<uint32_t>(records.held);
    plan->torn = records.torn;
    plan->eof_missing = !records.eof;
    bool mend = plan->terminator_missing || plan->header_new != plan->header_length ||
                plan->records_held != plan->record_count || plan->eof_missing;
    plan->verdict = mend ? DB_REPAIR_MENDABLE : DB_REPAIR_SOUND;
    return mend ? DB_EXIT_DAMAGE : DB_EXIT_OK;
}

}  // namespace

int db_repair_examine(const char* name, DbRepairPlan* plan) {
    *plan = DbRepairPlan{};
    errno = 0;
    int fd = seam_open_read(name);
    if (fd < 0) {
        std::string why = "cannot be opened for reading";
        if (errno != 0) why += std::string(" (") + std::strerror(errno) + ")";
        return repair_unreadable(plan, why);
    }
    int status = repair_examine_open(fd, plan);
    seam_close(fd);
    return status;
}

// ---- the repaired file -------------------------------------------------------------

namespace {

// W1 on open files: false when a read or a write fails.
bool repair_copy(int in, int out, const DbRepairPlan& plan) {
    std::vector<uint8_t> window(static_cast<std::size_t>(REPAIR_WINDOW));
    const uint64_t total = plan.header_new + static_cast<uint64_t>(plan.records_held) * plan.record_length;
    for (uint64_t at = 0; at < total;) {
        uint64_t left = total - at;
        long want = left < static_cast<uint64_t>(REPAIR_WINDOW) ? static_cast<long>(left) : REPAIR_WINDOW;
        if (seam_read_at(in, window.data(), want, static_cast<int64_t>(at)) != want) return false;
        if (at == 0) {
            long_put(plan.records_held, window.data() + DBF_HDR_COUNT);
            short_put(plan.header_new, window.data() + DBF_HDR_HEADER_LENGTH);
            if (plan.terminator_missing) window[plan.terminator_at] = DBF_TERMINATOR;
        }
        if (seam_write(out, window.data(), want) != want) return false;
        at += static_cast<uint64_t>(want);
    }
    const uint8_t eof = DBF_EOF_BYTE;
    return seam_write(out, &eof, 1) == 1;
}

}  // namespace

int db_repair_write(const char* from, const char* to, const DbRepairPlan& plan) {
    if (plan.verdict != DB_REPAIR_MENDABLE) return DB_EXIT_UNREADABLE;
    int in = seam_open_read(from);
    if (in < 0) return DB_EXIT_UNREADABLE;
    int out = seam_create(to);
    if (out < 0) {
        seam_close(in);
        return DB_EXIT_UNREADABLE;
    }
    bool copied = repair_copy(in, out, plan);
    seam_close(in);
    bool closed = seam_close(out) == 0;
    return copied && closed ? DB_EXIT_OK : DB_EXIT_UNREADABLE;
}

// ---- the subcommand ------------------------------------------------------------------

namespace {

// The file beside name with the extension ext: name's extension replaced
// (or ext appended when it has none), in lower case when name's extension
// is, so that a table copied from DOS as menu.dbf keeps menu.bad.
std::string repair_sibling(const std::string& name, const char* ext) {
    std::size_t slash = name.find_last_of(REPAIR_SEPARATORS);
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) dot = name.size();
    return name.substr(0, dot) + fold_like(ext, name.substr(dot));
}

// What the examination found, one line each, worded to follow the name.
std::vector<std::string> repair_findings(const DbRepairPlan& p) {
    std::vector<std::string> lines;
    if (p.terminator_missing)
        lines.push_back(db_format("the header terminator 0x%02x behind its %d field descriptors is missing",
                                  DBF_TERMINATOR, p.fields));
    if (p.header_new != p.header_length) {
        if (p.header_length < p.terminator_at + 1)
            lines.push_back(
                db_format("the header length %u cuts into the field descriptors, which need %u bytes",
                          p.header_length, p.terminator_at + 1));
        else
            lines.push_back(
                db_format("with the header length %u the deletion byte of record %llu is %s, neither "
                          "a space nor *",
                          p.header_length, static_cast<unsigned long long>(p.bad_record),
                          repair_byte_text(p.bad_mark).c_str()));
    }
    std::string torn =
        p.torn ? db_format(" and %lu bytes of a torn one", static_cast<unsigned long>(p.torn)) : "";
    if (p.records_held != p.record_count)
        lines.push_back(db_format("the header counts %lu records, but the file holds %lu whole records",
                                  static_cast<unsigned long>(p.record_count),
                                  static_cast<unsigned long>(p.records_held)) +
                        torn);
    else if (p.torn)
        lines.push_back(db_format("the file holds the %lu records the header counts",
                                  static_cast<unsigned long>(p.records_held)) +
                        torn);
    else if (p.eof_missing)
        lines.push_back(
            db_format("the end-of-file byte 0x%02x behind the last record is missing", DBF_EOF_BYTE));
    return lines;
}

// The changes of a plan, each as it would be made or, once written, as
// made.
std::vector<std::string> repair_changes(const DbRepairPlan& p, bool made, const std::string& bad) {
    std::vector<std::string> lines;
    const char* would = made ? "" : "would ";
    if (p.terminator_missing)
        lines.push_back(db_format("%sset the header terminator at offset %lu", would,
                                  static_cast<unsigned long>(p.terminator_at)));
    if (p.header_new != p.header_length)
        lines.push_back(
            db_format("%sset the header length to %u, with which every deletion byte is a space or *", would,
                      p.header_new));
    if (p.records_held != p.record_count)
        lines.push_back(
            db_format("%sset the record count to %lu", would, static_cast<unsigned long>(p.records_held)));
    if (p.torn)
        lines.push_back(db_format("%s the %lu bytes of the torn record, which %s keeps",
                                  made ? "dropped" : "would drop", static_cast<unsigned long>(p.torn),
                                  bad.c_str()));
    if (p.eof_missing)
        lines.push_back(db_format("%s the file with the end-of-file byte", made ? "ended" : "would end"));
    return lines;
}

void repair_print(const std::string& name, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += name + ": " + line + "\n";
    db_out(out);
}

// A step of the write failed: the temporary file goes, and the table is as
// it was. Answers DB_EXIT_UNREADABLE.
int repair_failed(const char* name, const std::string& temp, const std::string& why) {
    int error = errno;
    if (!temp.empty()) file_delete(temp.c_str());
    std::fflush(stdout);
    std::string reason = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
    std::fprintf(stderr, "vantrel-db: %s: %s%s; the table is as it was\n", name, why.c_str(), reason.c_str());
    return DB_EXIT_UNREADABLE;
}

int repair_enter_folder(const std::string& folder) {
#ifdef _WIN32
    return ::_chdir(folder.c_str());
#else
    return ::chdir(folder.c_str());
#endif
}

// W1-W6 for the table found under file (in the current folder), named name
// in messages, its damaged copy bad (bad_shown in messages).
int repair_write_out(const char* name, const char* file, const DbRepairPlan& plan, const std::string& bad,
                     const std::string& bad_shown) {
    char target[DOS_PATH_MAX];
    std::size_t folder_length = 0;
    errno = 0;
    if (file_target(file, target, sizeof target, &folder_length) != DOS_OK)
        return repair_failed(name, "", "the file it names cannot be found");
    const std::string table = target;
    const std::string folder = folder_length ? table.substr(0, folder_length) : ".";
    const std::string temp = repair_sibling(table, ".$$$");
    if (text_equal_fold(temp, table) || text_equal_fold(bad, file))
        return repair_failed(name, "",
                             "its name leaves no other name for the repaired table or the damaged one");
    errno = 0;
    if (file_replaceable(table.c_str()) != DOS_OK)
        return repair_failed(name, "",
                             "a rename in its folder cannot replace it (a file mounted over its name, or on "
                             "another file system than its folder)");
    FileOwner owner{};
    if (file_owner(table.c_str(), &owner) != DOS_OK)
        return repair_failed(name, "", "its owner and permissions cannot be had");

    // W1-W3
    errno = 0;
    if (db_repair_write(table.c_str(), temp.c_str(), plan) != DB_EXIT_OK)
        return repair_failed(name, temp, "the repaired table cannot be written to " + temp);
    file_give_owner(temp.c_str(), &owner);
    errno = 0;
    if (file_sync(temp.c_str()) != DOS_OK)
        return repair_failed(name, temp, "the repaired table cannot be flushed");
    DbfHandle* check = nullptr;
    DbfLayout layout{};
    uint64_t held = 0;
    errno = 0;
    int16_t sound = dbf_open_read(temp.c_str(), &check);
    if (sound == DBC_OK) {
        sound = dbf_check(check, &layout, &held);
        dbf_close(check);
    }
    if (sound != DBC_OK)
        return repair_failed(name, temp, db_format("the repaired table is not sound (_dbcerr %d)", _dbcerr));

    // W4, W5
    errno = 0;
    int16_t gone = file_delete(bad.c_str());
    if (gone != DOS_OK && gone != DOS_NOT_FOUND)
        return repair_failed(name, temp, "the older " + bad_shown + " cannot be deleted");
    errno = 0;
    if (file_link(table.c_str(), bad.c_str()) != DOS_OK)
        return repair_failed(name, temp, "the damaged table cannot be kept as " + bad_shown);
    errno = 0;
    if (file_replace(temp.c_str(), table.c_str()) != DOS_OK)
        return repair_failed(name, temp, "the repaired table cannot take its name");

    // W6
    errno = 0;
    if (file_sync(folder.c_str()) != DOS_OK || (folder != "." && file_sync(".") != DOS_OK)) {
        int error = errno;
        std::fflush(stdout);
        std::fprintf(stderr,
                     "vantrel-db: %s: the repaired table is in place, but its folder cannot be flushed%s\n",
                     name, error != 0 ? (std::string(" (") + std::strerror(error) + ")").c_str() : "");
        return DB_EXIT_UNREADABLE;
    }
    return DB_EXIT_OK;
}

}  // namespace

// repair [--write] FILE.DBF
int db_repair(int argc, char** argv) {
    bool write = false;
    const char* name = nullptr;
    if (!db_option_and_file(argc, argv, "--write", &write, &name)) return DB_EXIT_USAGE;

    // The folder lock covers the current folder: the repair works in the
    // table's own.
    const std::string given = name;
    std::size_t slash = given.find_last_of(REPAIR_SEPARATORS);
    const std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (slash != std::string::npos) {
        // A root folder (/, or C:\ on Windows) keeps its separator.
        bool root = slash == 0 || given[slash - 1] == ':';
        std::string folder = given.substr(0, root ? slash + 1 : slash);
        errno = 0;
        if (repair_enter_folder(folder) != 0) {
            std::fprintf(stderr, "vantrel-db: %s: its folder cannot be entered (%s)\n", name,
                         std::strerror(errno));
            return DB_EXIT_UNREADABLE;
        }
    }
    char found[DOS_PATH_MAX];
    file_dos_name(base.c_str(), found, sizeof found);
    if (write) {
        // The folder of the table and, for a linked table, the folder its
        // link leads to, where the repaired table is written: both locked as
        // a pack locks them, so that no vantrel run works on them meanwhile.
        FolderLockFailure failure{};
        int16_t locked = folder_lock_for(found, true, &failure);
        if (locked == DOS_LOCK_VIOLATION) {
            std::fprintf(
                stderr,
                "vantrel-db: %s: another vantrel run holds its folder; nothing was changed. Try again "
                "when it has finished.\n",
                name);
            return DB_EXIT_UNREADABLE;
        }
        if (locked != DOS_OK && locked != DOS_NO_LOCKS) {
            std::fprintf(stderr, "vantrel-db: %s: its folder cannot be locked (%s); nothing was changed.\n",
                         name, failure.why ? failure.why : "the lock cannot be had");
            return DB_EXIT_UNREADABLE;
        }
        process_keep_on_hangup();
    }
    const std::string bad_shown = repair_sibling(given, ".BAD");
    char bad[DOS_PATH_MAX];
    file_dos_name(repair_sibling(found, ".BAD").c_str(), bad, sizeof bad);

    DbRepairPlan plan{};
    int status = db_repair_examine(found, &plan);
    if (plan.verdict == DB_REPAIR_UNREADABLE) {
        std::fprintf(stderr, "vantrel-db: %s: %s\n", name, plan.refusal.c_str());
        return DB_EXIT_UNREADABLE;
    }
    if (plan.verdict == DB_REPAIR_REFUSED) {
        repair_print(name, {"cannot be repaired: " + plan.refusal, "nothing was changed"});
        return DB_EXIT_UNREADABLE;
    }
    if (plan.verdict == DB_REPAIR_SOUND) {
        db_out(db_format("%s is sound: %lu records; nothing to repair\n", name,
                         static_cast<unsigned long>(plan.records_held)));
        return DB_EXIT_OK;
    }
    repair_print(name, repair_findings(plan));
    if (!write) {
        std::vector<std::string> lines = repair_changes(plan, false, bad_shown);
        lines.push_back(
            db_format("vantrel-db repair --write %s makes these changes and keeps the damaged file as %s",
                      name, bad_shown.c_str()));
        repair_print(name, lines);
        return status;
    }
    std::fflush(stdout);
    int written = repair_write_out(name, found, plan, bad, bad_shown);
    if (written != DB_EXIT_OK) return written;
    std::vector<std::string> lines = repair_changes(plan, true, bad_shown);
    lines.push_back("repaired; the damaged file is kept as " + bad_shown);
    repair_print(name, lines);
    return DB_EXIT_OK;
}

}  // namespace vantrel
