// vantrel-db repair: what disagrees between a table's header and its file,
// and the one change that mends it.
//
// The file is read as raw bytes through the seam, never through dbf_open:
// the engine refuses some of these files at open (a missing terminator lets
// its descriptor list run on into the records). Memory is fixed whatever
// the file says: the head of REPAIR_HEAD bytes and one window of
// REPAIR_WINDOW bytes through which the records stream; the time is at most
// four passes over the file: one back from its end over the end-of-file
// bytes that end it, and one through the records for each header length
// weighed.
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
//       byte is a mark. When neither is, the header length as it stands
//       still stays, its stray deletion bytes a fault of their own, if it
//       leaves the descriptors whole, the first and the last whole record's
//       bytes are marks and at most half the records have a stray one: a
//       header off by a few bytes puts record 1's deletion byte on the 0x00
//       behind the terminator or on a data byte, and the deletion bytes of
//       nearly every record on data bytes; a byte lost or added inside the
//       file does so from there to the last record. A table that fails
//       these tests is refused rather than have data bytes taken for marks.
//       When both admitted lengths make every byte a mark, which is right
//       cannot be told: refused.
//   X4. The file must reach the header's end, and the repaired table the
//       smallest size the engine opens.
//   X5. Behind the header come whole records, up to the first record's
//       place that lies in the run of end-of-file bytes (0x1A) ending the
//       file, or where the counted records end and the end-of-file byte
//       follows them: the first such byte is the end-of-file byte, any
//       bytes behind it are padding (some transfer programs fill a block
//       with them), the file's end and no records. A record can never
//       begin with 0x1A, which is no mark. A record the file holds only in
//       part is torn. It is kept, its missing bytes spaces and its number
//       and first field named, when it begins with a mark and holds its
//       first field whole: then it is a record that lost its tail, and the
//       operator can find it and check or delete it. Anything less (a
//       deletion byte alone, part of the first field, a first byte that is
//       no mark) is no record to keep, and is left out. Either way FILE.BAD
//       keeps its bytes as they were.
//   X6. The record count becomes the records kept.
//
// The repaired file (W1-W6), written with the folder locked exclusively,
// after checks that change nothing: the table is no second name of the
// files the repair makes (FILE.BAD, the temporary file), no FILE.BAD is
// there already (it may hold the only copy of an earlier table's bytes),
// this user may change the table, and stray deletion bytes have been given
// a mark to become:
//   W1. The table's bytes up to its last whole record are copied to a
//       temporary file beside it, its header's count, header length and
//       terminator set as the plan says and its stray deletion bytes made
//       the mark chosen; a kept torn record follows, completed with spaces,
//       then the end-of-file byte. A torn record left out and padding are
//       not copied.
//   W2. It gets the table's owner, group and permissions, or the repair
//       stops (a table that became this user's could shut out its owner),
//       and is flushed.
//   W3. The engine must open it and find it sound.
//   W4. The table, untouched, becomes FILE.BAD as well (a hard link, or a
//       flushed copy).
//   W5. The temporary file replaces the table in one rename.
//   W6. The folder is flushed.
// Until W5 the table is as it was; from W5 on it is the repaired one, and
// FILE.BAD holds the damaged one byte for byte. A failure before W5
// removes the temporary file and leaves the table as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/dbc.h"
#include "common/fold.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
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

// ---- the file's records ----------------------------------------------------------

bool repair_is_mark(uint8_t byte) { return byte == DBF_MARK_LIVE || byte == DBF_MARK_DELETED; }

std::string repair_quoted(const uint8_t* bytes, std::size_t n) {
    std::string text;
    db_quote(text, bytes, n);
    return text;
}

// The records behind one header length, as the file holds them (X5).
struct RepairRecords {
    uint64_t held;        // whole records, an end-of-file byte not counted
    uint32_t torn;        // bytes of a record the file holds in part, up to any end-of-file byte
    uint8_t torn_mark;    // that record's first byte
    std::string torn_id;  // its first field, quoted, when the file holds it whole
    bool eof;             // an end-of-file byte ends the records
    uint64_t padding;     // bytes behind that end-of-file byte
    bool last_bad;        // the last whole record's deletion byte is no mark
    uint64_t bad_count;   // whole records whose deletion byte is no mark
    DbRepairMark bad[DB_REPAIR_MARKS_NAMED];  // the first of them
};

// Where the run of end-of-file bytes that ends the file begins, not before
// floor: size when the last byte is none. false when the file cannot be read.
bool repair_tail_run(int fd, uint64_t size, uint64_t floor, std::vector<uint8_t>& window, uint64_t* run) {
    uint64_t end = size;
    while (end > floor) {
        uint64_t from = end - floor > static_cast<uint64_t>(REPAIR_WINDOW) ? end - REPAIR_WINDOW : floor;
        long want = static_cast<long>(end - from);
        if (seam_read_at(fd, window.data(), want, static_cast<int64_t>(from)) != want) return false;
        for (long k = want; k > 0; --k)
            if (window[static_cast<std::size_t>(k - 1)] != DBF_EOF_BYTE) {
                *run = from + static_cast<uint64_t>(k);
                return true;
            }
        end = from;
    }
    *run = floor;
    return true;
}

// Reads what the file holds from offset start on (X5): records of length
// bytes, count of them by the header, the file's closing run of end-of-file
// bytes beginning at tail, first fields of id_length bytes. false when the
// file cannot be read.
bool repair_records(int fd, uint64_t size, uint64_t start, uint16_t length, uint32_t count, uint64_t tail,
                    uint16_t id_length, std::vector<uint8_t>& window, RepairRecords* out) {
    RepairRecords r{};
    if (tail < start) tail = start;
    uint64_t first = 0, got = 0;  // the window holds the file's bytes [first, first + got)
    for (uint64_t i = 0, at = start; at < size; ++i, at += length) {
        if (at >= tail) {
            r.eof = true;
            r.padding = size - at - 1;
            break;
        }
        uint64_t need = size - at < length ? size - at : length;
        if (at < first || at + need > first + got) {
            uint64_t left = size - at;
            long want = left < static_cast<uint64_t>(REPAIR_WINDOW) ? static_cast<long>(left) : REPAIR_WINDOW;
            if (seam_read_at(fd, window.data(), want, static_cast<int64_t>(at)) != want) return false;
            first = at;
            got = static_cast<uint64_t>(want);
        }
        const uint8_t* record = window.data() + (at - first);
        if (i == count && record[0] == DBF_EOF_BYTE) {
            r.eof = true;
            r.padding = size - at - 1;
            break;
        }
        if (need < length) {
            r.torn = static_cast<uint32_t>(tail - at);
            r.torn_mark = record[0];
            if (id_length > 0 && r.torn > id_length) r.torn_id = repair_quoted(record + 1, id_length);
            r.eof = tail < size;
            r.padding = r.eof ? size - tail - 1 : 0;
            break;
        }
        ++r.held;
        r.last_bad = !repair_is_mark(record[0]);
        if (r.last_bad) {
            if (r.bad_count < DB_REPAIR_MARKS_NAMED)
                r.bad[r.bad_count] = DbRepairMark{i + 1, record[0], repair_quoted(record + 1, id_length)};
            ++r.bad_count;
        }
    }
    *out = r;
    return true;
}

// X3: the header length as it stands keeps stray deletion bytes as a fault
// of their own only where they cannot be a shifted header's, or records
// shifted by a byte lost or added on the way: the first and the last
// record's are marks, and at most half the records have a stray one.
bool repair_marks_stray(const RepairRecords& r) {
    return r.bad_count > 0 && r.bad[0].record != 1 && !r.last_bad && r.bad_count * 2 <= r.held;
}

// ---- the examination -------------------------------------------------------------

std::string repair_byte_text(uint8_t byte) { return repair_quoted(&byte, 1); }

// The header as the plan found it, laid out as dbf_check lays a table out,
// so that its damage is worded as every command words it.
DbfLayout repair_layout(const DbRepairPlan& p) {
    DbfLayout layout{};
    layout.record_count = p.record_count;
    layout.header_length = p.header_length;
    layout.header_needed = static_cast<uint16_t>(p.terminator_at + 1);
    layout.record_length = p.record_length;
    layout.file_size = p.file_size;
    return layout;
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

// X2: sets plan->fields, terminator_at and terminator_missing from what
// the head says; false when the header cannot be read field by field.
bool repair_descriptors(const DbfHeader& header, DbRepairPlan* plan) {
    int fields = header.fields;
    if (!header.terminated || header.field_lengths + 1 != plan->record_length) {
        if (header.fields_fit < 1) return false;
        fields = header.fields_fit;
        plan->terminator_missing = true;
    }
    plan->fields = fields;
    plan->terminator_at = static_cast<uint32_t>(DBF_DESC_SIZE * (fields + 1));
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
    DbfHeader header{};
    dbf_header_examine(head, static_cast<std::size_t>(n), plan->file_size, &header);
    if (!header.version_known)
        return repair_refuse(plan, db_format("the version byte 0x%02x is neither 0x%02x nor 0x%02x",
                                             header.version, DBF_VERSION_PLAIN, DBF_VERSION_MEMO));
    plan->record_count = header.record_count;
    plan->header_length = header.header_length;
    plan->record_length = header.record_length;
    if (plan->record_length == 0 || plan->record_length > DBF_MAX_RECORD_LENGTH)
        return repair_refuse(plan, db_format("the record length %u is not 1 to %d bytes", plan->record_length,
                                             DBF_MAX_RECORD_LENGTH));

    // X2
    if (!repair_descriptors(header, plan))
        return repair_refuse(plan, db_format("the header cannot be read field by field: no terminator 0x%02x "
                                             "follows field descriptors whose lengths and the deletion byte "
                                             "add up to its record length %u",
                                             DBF_TERMINATOR, plan->record_length));
    const uint32_t needed = plan->terminator_at + 1;
    // A torn record kept counts as one more: the count is of records begun.
    if (plan->file_size > needed &&
        (plan->file_size - needed + plan->record_length - 1) / plan->record_length > UINT32_MAX)
        return repair_refuse(plan, "the file holds more records than a header can count");

    // X3
    std::vector<uint8_t> window(static_cast<std::size_t>(REPAIR_WINDOW));
    const uint16_t id_length = plan->fields >= 1 ? head[DBF_DESC_SIZE + DBF_DESC_LENGTH] : 0;
    if (plan->fields >= 1) {
        const uint8_t* name = head + DBF_DESC_SIZE + DBF_DESC_NAME;
        const void* nul = std::memchr(name, 0, DBF_DESC_NAME_MAX);
        std::size_t n =
            nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - name) : DBF_DESC_NAME_MAX;
        db_escape(plan->first_field, name, n);
    }
    uint64_t tail = 0;
    if (!repair_tail_run(fd, plan->file_size, needed, window, &tail))
        return repair_unreadable(plan, "its records cannot be read");
    RepairRecords records{};
    RepairRecords stated{};
    bool chosen = false;
    if (plan->header_length >= needed) {
        if (!repair_records(fd, plan->file_size, plan->header_length, plan->record_length, plan->record_count,
                            tail, id_length, window, &stated))
            return repair_unreadable(plan, "its records cannot be read");
        if (stated.bad_count > 0) {
            plan->bad_record = stated.bad[0].record;
            plan->bad_mark = stated.bad[0].mark;
        }
        chosen = stated.bad_count == 0;
        records = stated;
        plan->header_new = plan->header_length;
    }
    if (!chosen) {
        const uint32_t admitted[2] = {needed, needed + 1};
        int passing = 0;
        for (uint32_t length : admitted) {
            if (length == plan->header_length) continue;  // just found wanting
            RepairRecords r{};
            if (!repair_records(fd, plan->file_size, length, plan->record_length, plan->record_count, tail,
                                id_length, window, &r))
                return repair_unreadable(plan, "its records cannot be read");
            if (r.bad_count != 0) continue;
            ++passing;
            records = r;
            plan->header_new = static_cast<uint16_t>(length);
        }
        std::string found =
            plan->header_length < needed
                ? dbf_check_text(DBF_ERR_HEADER_CUT, repair_layout(*plan), 0)
                : db_format(
                      "with the header length %u the deletion byte of record %llu is %s, neither a space "
                      "nor *",
                      plan->header_length, static_cast<unsigned long long>(plan->bad_record),
                      repair_byte_text(plan->bad_mark).c_str());
        if (passing == 0 && plan->header_length >= needed && repair_marks_stray(stated)) {
            records = stated;
            plan->header_new = plan->header_length;
        } else if (passing == 0) {
            return repair_refuse(plan,
                                 found + db_format(", and neither of the header lengths its fields admit, "
                                                   "%u and %u, makes every deletion byte a space or *",
                                                   needed, needed + 1));
        } else if (passing == 2) {
            return repair_refuse(plan,
                                 found + db_format(", and both header lengths its fields admit, %u and %u, "
                                                   "make every deletion byte a space or *: which is right "
                                                   "cannot be told",
                                                   needed, needed + 1));
        }
    }

    // X4
    if (plan->file_size < plan->header_new)
        return repair_refuse(plan,
                             db_format("the file ends at byte %llu, inside its header of %u bytes",
                                       static_cast<unsigned long long>(plan->file_size), plan->header_new));

    // X5, X6
    plan->torn = records.torn;
    plan->torn_kept = records.torn > 0 && !records.torn_id.empty() && repair_is_mark(records.torn_mark);
    if (plan->torn_kept) plan->torn_id = records.torn_id;
    const uint64_t kept = records.held + (plan->torn_kept ? 1 : 0);
    if (plan->header_new + kept * plan->record_length + 1 < static_cast<uint64_t>(DBF_MIN_HEADER))
        return repair_refuse(
            plan, db_format("the repaired table would be shorter than the smallest table (%d bytes)",
                            DBF_MIN_HEADER));
    plan->records_held = static_cast<uint32_t>(records.held);
    plan->eof_missing = !records.eof;
    plan->padding = records.padding;
    plan->marks_bad = records.bad_count;
    for (int k = 0; k < DB_REPAIR_MARKS_NAMED; ++k) plan->marks_named[k] = records.bad[k];
    bool mend = plan->terminator_missing || plan->header_new != plan->header_length ||
                db_repair_kept(*plan) != plan->record_count || plan->eof_missing || plan->torn > 0 ||
                plan->marks_bad > 0;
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
    const uint64_t length = plan.record_length;
    const uint64_t records_end = plan.header_new + plan.records_held * length;
    const uint64_t total = records_end + (plan.torn_kept ? plan.torn : 0);
    for (uint64_t at = 0; at < total;) {
        uint64_t left = total - at;
        long want = left < static_cast<uint64_t>(REPAIR_WINDOW) ? static_cast<long>(left) : REPAIR_WINDOW;
        if (seam_read_at(in, window.data(), want, static_cast<int64_t>(at)) != want) return false;
        if (at == 0) {
            long_put(db_repair_kept(plan), window.data() + DBF_HDR_COUNT);
            short_put(plan.header_new, window.data() + DBF_HDR_HEADER_LENGTH);
            if (plan.terminator_missing) window[plan.terminator_at] = DBF_TERMINATOR;
        }
        if (plan.marks_become != 0) {
            // The first record that begins in this window, then every one.
            uint64_t b = plan.header_new;
            if (at > b) b += (at - b + length - 1) / length * length;
            const uint64_t end = at + static_cast<uint64_t>(want);
            for (; b < end && b < records_end; b += length)
                if (!repair_is_mark(window[b - at])) window[b - at] = plan.marks_become;
        }
        if (seam_write(out, window.data(), want) != want) return false;
        at += static_cast<uint64_t>(want);
    }
    if (plan.torn_kept) {
        const long missing = static_cast<long>(length - plan.torn);
        std::fill(window.begin(), window.begin() + missing, static_cast<uint8_t>(' '));
        if (seam_write(out, window.data(), missing) != missing) return false;
    }
    const uint8_t eof = DBF_EOF_BYTE;
    return seam_write(out, &eof, 1) == 1;
}

}  // namespace

int db_repair_write(const char* from, const char* to, const DbRepairPlan& plan) {
    if (plan.verdict != DB_REPAIR_MENDABLE) return DB_EXIT_UNREADABLE;
    if (plan.marks_bad > 0 && !repair_is_mark(plan.marks_become)) return DB_EXIT_UNREADABLE;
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
    std::size_t start = dos_folder_length(name.c_str());
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) dot = name.size();
    return name.substr(0, dot) + fold_like(ext, name.substr(dot));
}

// A record as the report names it: its number and its first field.
std::string repair_record_name(const DbRepairPlan& p, uint64_t record, const std::string& id) {
    std::string text = db_format("record %llu", static_cast<unsigned long long>(record));
    if (p.fields >= 1) text += " (" + (p.first_field.empty() ? id : p.first_field + " " + id) + ")";
    return text;
}

// What the examination found, one line each, worded to follow the name.
std::vector<std::string> repair_findings(const DbRepairPlan& p) {
    std::vector<std::string> lines;
    if (p.terminator_missing)
        lines.push_back(db_format("the header terminator 0x%02x behind its %d field descriptors is missing",
                                  DBF_TERMINATOR, p.fields));
    if (p.header_new != p.header_length) {
        if (p.header_length < p.terminator_at + 1)
            lines.push_back(dbf_check_text(DBF_ERR_HEADER_CUT, repair_layout(p), 0));
        else
            lines.push_back(
                db_format("with the header length %u the deletion byte of record %llu is %s, neither "
                          "a space nor *",
                          p.header_length, static_cast<unsigned long long>(p.bad_record),
                          repair_byte_text(p.bad_mark).c_str()));
    }
    for (uint64_t k = 0; k < p.marks_bad && k < static_cast<uint64_t>(DB_REPAIR_MARKS_NAMED); ++k) {
        const DbRepairMark& m = p.marks_named[k];
        lines.push_back(repair_record_name(p, m.record, m.id) + " has the deletion byte " +
                        repair_byte_text(m.mark) + ", neither a space nor *");
    }
    if (p.marks_bad > static_cast<uint64_t>(DB_REPAIR_MARKS_NAMED))
        lines.push_back(db_format("and %llu more records have a deletion byte that is neither a space nor *",
                                  static_cast<unsigned long long>(p.marks_bad - DB_REPAIR_MARKS_NAMED)));
    std::string torn =
        p.torn ? db_format(" and %lu bytes of a torn one", static_cast<unsigned long>(p.torn)) : "";
    if (p.records_held != p.record_count)
        lines.push_back(dbf_check_text(p.records_held < p.record_count ? DBF_ERR_RECORDS_MISSING
                                                                       : DBF_ERR_RECORDS_UNCOUNTED,
                                       repair_layout(p), p.records_held) +
                        torn);
    else if (p.torn)
        lines.push_back(db_format("the file holds the %lu records the header counts",
                                  static_cast<unsigned long>(p.records_held)) +
                        torn);
    else if (p.eof_missing)
        lines.push_back(
            db_format("the end-of-file byte 0x%02x behind the last record is missing", DBF_EOF_BYTE));
    if (p.padding)
        lines.push_back(
            db_format("the %llu bytes behind the end-of-file byte are padding, the file's end and "
                      "no records",
                      static_cast<unsigned long long>(p.padding)));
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
    if (p.marks_bad) {
        const unsigned long long n = static_cast<unsigned long long>(p.marks_bad);
        if (p.marks_become == DBF_MARK_LIVE)
            lines.push_back(db_format(
                "%sset each such deletion byte to a space (%llu in all): the records are live", would, n));
        else if (p.marks_become == DBF_MARK_DELETED)
            lines.push_back(db_format(
                "%sset each such deletion byte to * (%llu in all): the records are deleted", would, n));
        else
            lines.push_back(
                "would set each such deletion byte only as told: --marks live makes it a space, "
                "--marks deleted makes it *");
    }
    if (db_repair_kept(p) != p.record_count)
        lines.push_back(
            db_format("%sset the record count to %lu", would, static_cast<unsigned long>(db_repair_kept(p))));
    if (p.torn_kept)
        lines.push_back(db_format(
            "%s %s, of which the file holds %lu of %u bytes, with %lu spaces: check it, "
            "or delete it",
            made ? "completed" : "would complete",
            repair_record_name(p, db_repair_kept(p), p.torn_id).c_str(), static_cast<unsigned long>(p.torn),
            p.record_length, static_cast<unsigned long>(p.record_length - p.torn)));
    else if (p.torn)
        lines.push_back(db_format("%s the %lu bytes of the torn record, which %s keeps",
                                  made ? "dropped" : "would drop", static_cast<unsigned long>(p.torn),
                                  bad.c_str()));
    if (p.eof_missing)
        lines.push_back(db_format("%s the file with the end-of-file byte", made ? "ended" : "would end"));
    if (p.padding)
        lines.push_back(db_format("%s the %llu bytes behind the end-of-file byte",
                                  made ? "dropped" : "would drop",
                                  static_cast<unsigned long long>(p.padding)));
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
    db_flush();
    std::string reason = error != 0 ? std::string(" (") + std::strerror(error) + ")" : "";
    std::fprintf(stderr, "vantrel-db: %s: %s%s; the table is as it was\n", name, why.c_str(), reason.c_str());
    return DB_EXIT_UNREADABLE;
}

bool repair_same_file(const FileId& a, const FileId& b) { return a.device == b.device && a.inode == b.inode; }

// The checks before W1, which change nothing: the names the repair makes
// are no second name of the table, no FILE.BAD is there to be lost, and
// this user may change the table. A repair run by another user than the
// table's owner would leave its owner a table that is no longer theirs.
int repair_refusals(const char* name, const std::string& table, const std::string& temp,
                    const std::string& bad, const std::string& bad_shown) {
    FileId table_id{};
    errno = 0;
    if (file_id(table.c_str(), true, &table_id) != DOS_OK)
        return repair_failed(name, "", "the file it names cannot be examined");
    // Entries are made and removed by name, links not followed: harm comes
    // only where the entry itself is the table's file.
    const std::pair<const std::string*, const std::string*> made[] = {{&bad, &bad_shown}, {&temp, &temp}};
    for (const auto& [entry, shown] : made) {
        FileId id{};
        if (file_id(entry->c_str(), false, &id) == DOS_OK && repair_same_file(id, table_id)) {
            errno = 0;
            return repair_failed(name, "",
                                 std::string(name) + " and " + *shown +
                                     " are one file (a link leads from one to the other), which the repair "
                                     "would lose");
        }
    }
    FileId there{};
    errno = 0;
    int16_t bad_there = file_id(bad.c_str(), false, &there);
    errno = 0;
    if (bad_there == DOS_OK)
        return repair_failed(name, "",
                             bad_shown +
                                 " is there already and may be the only copy of an earlier damaged "
                                 "table: move it away, then repair again");
    if (bad_there != DOS_NOT_FOUND)
        return repair_failed(name, "", "whether " + bad_shown + " is there cannot be told");
    errno = 0;
    int fd = seam_open(table.c_str());
    if (fd < 0) {
        int error = errno;
        bool denied = error == EACCES || error == EPERM || error == EROFS;
        return repair_failed(name, "",
                             denied ? "no permission to change it" : "it cannot be opened for writing");
    }
    seam_close(fd);
    return DB_EXIT_OK;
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
    if (text_equal_fold(bad, file))
        return repair_failed(name, "",
                             "its name leaves no other name for the repaired table or the damaged one");
    if (repair_refusals(name, table, temp, bad, bad_shown) != DB_EXIT_OK) return DB_EXIT_UNREADABLE;
    if (text_equal_fold(temp, table))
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
    if (file_give_owner(temp.c_str(), &owner) != DOS_OK) {
        errno = 0;
        return repair_failed(
            name, temp,
            db_format("the repaired table cannot have the owner, group and permissions of the "
                      "damaged one (user %lu, group %lu, mode %04lo): run the repair as its "
                      "owner or as root",
                      static_cast<unsigned long>(owner.user), static_cast<unsigned long>(owner.group),
                      static_cast<unsigned long>(owner.mode)));
    }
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
    if (file_link(table.c_str(), bad.c_str()) != DOS_OK)
        return repair_failed(name, temp, "the damaged table cannot be kept as " + bad_shown);
    errno = 0;
    if (file_replace(temp.c_str(), table.c_str()) != DOS_OK)
        return repair_failed(name, temp, "the repaired table cannot take its name");

    // W6
    errno = 0;
    if (file_sync(folder.c_str()) != DOS_OK || (folder != "." && file_sync(".") != DOS_OK)) {
        int error = errno;
        db_flush();
        std::fprintf(stderr,
                     "vantrel-db: %s: the repaired table is in place, but its folder cannot be flushed%s\n",
                     name, error != 0 ? (std::string(" (") + std::strerror(error) + ")").c_str() : "");
        return DB_EXIT_UNREADABLE;
    }
    return DB_EXIT_OK;
}

// The words of repair: --write at most once, --marks live or --marks
// deleted at most once and only with --write, and the one file. false for
// anything else.
bool repair_words(int argc, char** argv, bool* write, uint8_t* marks, const char** name) {
    *write = false;
    *marks = 0;
    *name = nullptr;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        DbWordKind kind = db_word_kind(word, &options);
        bool option = kind == DB_WORD_OPTION;
        if (kind == DB_WORD_END) {
            continue;
        } else if (option && std::strcmp(word, "--write") == 0) {
            if (*write) return db_usage_error("repair: --write given twice"), false;
            *write = true;
        } else if (option && std::strcmp(word, "--marks") == 0) {
            if (*marks != 0) return db_usage_error("repair: --marks given twice"), false;
            if (i + 1 >= argc) return db_usage_error("repair: --marks needs live or deleted"), false;
            const char* value = argv[++i];
            if (std::strcmp(value, "live") == 0)
                *marks = DBF_MARK_LIVE;
            else if (std::strcmp(value, "deleted") == 0)
                *marks = DBF_MARK_DELETED;
            else
                return db_usage_error(std::string("repair: --marks takes live or deleted, not ") + value),
                       false;
        } else if (option) {
            return db_usage_error(std::string("repair: unknown option: ") + word), false;
        } else if (*name) {
            return db_usage_error(std::string("repair: one word too many: ") + word), false;
        } else {
            *name = word;
        }
    }
    if (!*name) return db_usage_error("repair: missing FILE.DBF"), false;
    if (*marks != 0 && !*write) return db_usage_error("repair: --marks goes with --write"), false;
    return true;
}

}  // namespace

// repair [--write [--marks live|deleted]] FILE.DBF
int db_repair(int argc, char** argv) {
    bool write = false;
    uint8_t marks = 0;
    const char* name = nullptr;
    if (!repair_words(argc, argv, &write, &marks, &name)) return DB_EXIT_UNREADABLE;

    // The folder lock covers the current folder: the repair works in the
    // table's own.
    const std::string given = name;
    std::string folder_part, base;
    dos_path_split(given, &folder_part, &base);
    if (!folder_part.empty()) {
        errno = 0;
        if (dos_enter_folder(dos_path_folder(given).c_str()) != 0) {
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
        repair_print(name, repair_findings(plan));  // padding, if any
        db_out(db_format("%s is sound: %lu records; nothing to repair\n", name,
                         static_cast<unsigned long>(plan.records_held)));
        return DB_EXIT_OK;
    }
    repair_print(name, repair_findings(plan));
    if (!write) {
        std::vector<std::string> lines = repair_changes(plan, false, bad_shown);
        const char* how = plan.marks_bad ? " --marks live" : "";
        const char* other = plan.marks_bad ? " (or --marks deleted)" : "";
        lines.push_back(
            db_format("vantrel-db repair --write%s %s%s makes these changes and keeps the damaged "
                      "file as %s",
                      how, name, other, bad_shown.c_str()));
        FileId there{};
        if (file_id(bad, false, &there) == DOS_OK)
            lines.push_back(bad_shown +
                            " is there already, and --write will not replace it: move it away first");
        repair_print(name, lines);
        return status;
    }
    if (plan.marks_bad > 0 && marks == 0) {
        db_flush();
        std::fprintf(
            stderr,
            "vantrel-db: %s: deletion bytes that are neither a space nor * (in %llu records) need --marks "
            "live or --marks deleted to say what they become; the table is as it was\n",
            name, static_cast<unsigned long long>(plan.marks_bad));
        return DB_EXIT_UNREADABLE;
    }
    plan.marks_become = plan.marks_bad > 0 ? marks : 0;
    db_flush();
    int written = repair_write_out(name, found, plan, bad, bad_shown);
    if (written != DB_EXIT_OK) return written;
    std::vector<std::string> lines = repair_changes(plan, true, bad_shown);
    lines.push_back("repaired; the damaged file is kept as " + bad_shown);
    lines.push_back(
        "run vantrel -r next: the index need not fit the repaired table's records, and the "
        "pack builds it anew");
    repair_print(name, lines);
    return DB_EXIT_OK;
}

}  // namespace vantrel
