// vantrel-db run: engine calls read from a script, one per line.
//
// Each line names one engine call and its arguments; the call is carried
// out on the engines' slots as they stand and one result line is printed:
//   <call> <status> <_dbcerr> [outputs...]
// Before a call every output is filled (record numbers 4294967295, key and
// data bytes 0xFF, the deleted flag 255, the numbers of dbf_info 0), so an
// output the call did not write shows the fill. A line that is no call, or
// whose words do not fit it, or that is longer than 64 KiB, ends the run
// with exit status 2 and "error <line>: <reason>" on standard error, which
// quotes at most the start of a word; the calls before it stand.
//
// A call that opens a file for writing or makes one (dbf_open, dbf_create,
// ndx_open, ndx_create) first locks the folders that file's changes write
// in, exclusively and as a pack locks them, to the end of the run; a lock
// that another run holds, or that cannot be had, ends the run there with
// exit status 3, the call not made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "dos/dos.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tools/vantrel_db.h"

namespace vantrel {

namespace {

constexpr uint32_t RUN_FILL_RECNO = 4294967295u;
constexpr uint8_t RUN_FILL_BYTE = 0xFF;
constexpr int RUN_MAX_FIELDS = 255;          // field descriptors one line may give
constexpr std::size_t RUN_MAX_LINE = 65536;  // bytes of a script line, its line break not counted

struct RunWord {
    std::string text;  // the word's bytes, escapes resolved
    bool quoted;       // written as "..."
};

using RunWords = std::vector<RunWord>;

// ---- words ---------------------------------------------------------------

constexpr std::size_t RUN_SHOWN_BYTES = 40;  // bytes of a word a message quotes

// A word as a message quotes it: escaped as dumps escape bytes, and cut
// after its first RUN_SHOWN_BYTES bytes.
std::string run_shown(const std::string& text) {
    std::string shown;
    std::size_t n = text.size() < RUN_SHOWN_BYTES ? text.size() : RUN_SHOWN_BYTES;
    db_escape(shown, reinterpret_cast<const uint8_t*>(text.data()), n);
    if (n < text.size()) shown += db_format("... (%zu bytes)", text.size());
    return shown;
}

int run_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a line into words at runs of spaces (0x20 only). A word that
// begins with a double quote runs to the closing quote and must be followed
// by a space or the end of the line.
bool run_split(const std::string& line, RunWords& words, std::string& reason) {
    std::size_t i = 0, n = line.size();
    while (i < n) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        RunWord word{std::string(), false};
        if (line[i] != '"') {
            while (i < n && line[i] != ' ') word.text += line[i++];
            words.push_back(word);
            continue;
        }
        word.quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                word.text += c;
                continue;
            }
            if (i >= n) {
                reason = "backslash at the end of the line";
                return false;
            }
            char e = line[i++];
            if (e == '\\' || e == '"') {
                word.text += e;
            } else if (e == 'x' && i + 1 < n && run_hex(line[i]) >= 0 && run_hex(line[i + 1]) >= 0) {
                word.text += static_cast<char>(run_hex(line[i]) * 16 + run_hex(line[i + 1]));
                i += 2;
            } else {
                reason = "bad escape in a quoted word";
                return false;
            }
        }
        if (!closed) {
            reason = "quoted word not closed";
            return false;
        }
        if (i < n && line[i] != ' ') {
            reason = "no space after a quoted word";
            return false;
        }
        words.push_back(word);
    }
    return true;
}

// Unsigned decimal digits only, at most max.
bool run_unsigned(const std::string& text, unsigned long max, unsigned long* value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

// A signed decimal 32-bit number.
bool run_recno(const RunWord& word, int32_t* value, std::string& reason) {
    const std::string& t = word.text;
    bool negative = !t.empty() && (t[0] == '-' || t[0] == '+') ? t[0] == '-' : false;
    std::size_t start = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    unsigned long v = 0;
    if (word.quoted || !run_unsigned(t.substr(start), negative ? 2147483648ul : 2147483647ul, &v)) {
        reason = "record number is not a signed 32-bit decimal: " + run_shown(t);
        return false;
    }
    *value = negative ? static_cast<int32_t>(-static_cast<long long>(v)) : static_cast<int32_t>(v);
    return true;
}

// T<n> or X<n>, n a single digit: the address of that slot, in use or not
// (dbf_slot(n) or ndx_slot(n), null past the last slot, which the engine
// refuses).
bool run_slot(const RunWord& word, char letter, int* slot, std::string& reason) {
    const std::string& t = word.text;
    if (word.quoted || t.size() != 2 || t[0] != letter || t[1] < '0' || t[1] > '9') {
        reason = std::string("not a slot ") + letter + "0 to " + letter + "9: " + run_shown(t);
        return false;
    }
    *slot = t[1] - '0';
    return true;
}

// The word an open answers after its status: the slot it took, T<n> or
// X<n>, or - when it took none.
void run_opened_slot(int16_t status, char letter, int slot, std::string& out) {
    if (status == DBC_OK && slot >= 0)
        out += db_format(" %c%d", letter, slot);
    else
        out += " -";
}

bool run_char(const RunWord& word, char* c, std::string& reason) {
    if (word.text.size() != 1) {
        reason = "type is not one character: " + run_shown(word.text);
        return false;
    }
    *c = word.text[0];
    return true;
}

// NAME,TYPE,LENGTH or NAME,TYPE,LENGTH,DECIMALS.
bool run_field(const RunWord& word, FieldDescriptor* field, std::string& reason) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = word.text.find(',', start);
        parts.push_back(word.text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    unsigned long length = 0, decimals = 0;
    if ((parts.size() != 3 && parts.size() != 4) || parts[1].size() != 1 ||
        !run_unsigned(parts[2], 255, &length) ||
        (parts.size() == 4 && !run_unsigned(parts[3], 255, &decimals))) {
        reason = "not a field NAME,TYPE,LENGTH[,DECIMALS] with numbers 0 to 255: " + run_shown(word.text);
        return false;
    }
    // A name of 11 characters or more fills all 11 bytes without a NUL; the
    // engine reads no further than the 11 bytes and refuses it (103).
    std::memset(field, 0, sizeof *field);
    std::size_t n = parts[0].size() < sizeof field->name ? parts[0].size() : sizeof field->name;
    std::memcpy(field->name, parts[0].data(), n);
    field->type = parts[1][0];
    field->length = static_cast<uint8_t>(length);
    field->decimals = static_cast<uint8_t>(decimals);
    return true;
}

// Table data: a quoted word padded with spaces to the data length.
bool run_data(const RunWord& word, std::size_t data_length, std::vector<uint8_t>& data, std::string& reason) {
    if (!word.quoted) {
        reason = "data is not a quoted word: " + run_shown(word.text);
        return false;
    }
    if (word.text.size() > data_length) {
        reason = db_format("data of %zu bytes is longer than the table's %zu", word.text.size(), data_length);
        return false;
    }
    data.assign(data_length + 1, ' ');
    std::memcpy(data.data(), word.text.data(), word.text.size());
    return true;
}

// A key: a quoted word padded with zero bytes to the key length, or n:VALUE,
// the 8-byte little-endian double that strtod reads from VALUE. The buffer
// holds at least 8 bytes so that a numeric key always fits.
bool run_key(const RunWord& word, std::size_t key_length, std::vector<uint8_t>& key, std::string& reason) {
    key.assign(key_length < 8 ? 8 : key_length, 0);
    if (word.quoted) {
        if (word.text.size() > key_length) {
            reason =
                db_format("key of %zu bytes is longer than the index's %zu", word.text.size(), key_length);
            return false;
        }
        std::memcpy(key.data(), word.text.data(), word.text.size());
        return true;
    }
    if (word.text.compare(0, 2, "n:") != 0 || word.text.size() == 2 ||
        word.text.find('\0') != std::string::npos) {
        reason = "key is neither a quoted word nor n:VALUE: " + run_shown(word.text);
        return false;
    }
    const char* text = word.text.c_str() + 2;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        reason = "not a number after n: " + run_shown(word.text);
        return false;
    }
    double_put(value, key.data());
    return true;
}

// ---- outputs -------------------------------------------------------------

// Key and data lengths of a slot: those of the open slot, 0 for a free one.
// The table's is asked of the engine only for a slot in use, so that the
// question leaves _dbcerr as the script's calls left it.
std::size_t run_data_length(int slot) {
    DbfHandle* t = dbf_slot(slot);
    if (!dbf_slot_used(t)) return 0;
    uint16_t data_length = 0;
    uint8_t month = 0, day = 0, year = 0, count = 0;
    std::vector<FieldDescriptor> fields(DBF_MAX_FIELDS);
    return dbf_info(t, &data_length, &month, &day, &year, &count, fields.data()) == DBC_OK ? data_length : 0u;
}

// The index's is likewise asked only of a slot in use.
NdxInfo run_index_info(int slot) {
    NdxInfo info{};
    NdxHandle* x = ndx_slot(slot);
    if (ndx_slot_used(x)) ndx_info(x, &info);
    return info;
}

std::size_t run_key_length(int slot) { return run_index_info(slot).key_length; }

void run_put_key(std::string& out, int slot, const std::vector<uint8_t>& key, std::size_t key_length) {
    out += ' ';
    if (key_length > 0 && run_index_info(slot).numeric)
        db_numeric_text(out, key.data());
    else
        db_quote(out, key.data(), key_length);
}

void run_put_recno(std::string& out, uint32_t recno) {
    out += db_format(" %lu", static_cast<unsigned long>(recno));
}

// ---- calls ---------------------------------------------------------------

// Carries out one call; outputs are appended to out. False with a reason
// when the words do not fit the call (nothing is called then).
using RunCall = bool (*)(const RunWords& args, int16_t* status, std::string& out, std::string& reason);

bool run_count(const RunWords& args, std::size_t n, std::string& reason) {
    if (args.size() == n) return true;
    reason = db_format("expected %zu argument%s, found %zu", n, n == 1 ? "" : "s", args.size());
    return false;
}

bool run_dbf_create(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    if (args.empty()) return run_count(args, 1, reason);
    if (args.size() - 1 > static_cast<std::size_t>(RUN_MAX_FIELDS)) {
        reason = "more than 255 fields";
        return false;
    }
    std::vector<FieldDescriptor> fields(RUN_MAX_FIELDS + 1);
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!run_field(args[i], &fields[i - 1], reason)) return false;
    *status = dbf_create(db_file_name(args[0].text.c_str()).c_str(), static_cast<uint8_t>(args.size() - 1),
                         fields.data());
    return true;
}

// dbf_open and dbf_open_read: NAME.
bool run_dbf_opens(const RunWords& args, int16_t* status, std::string& out, bool write, std::string& reason) {
    if (!run_count(args, 1, reason)) return false;
    DbfHandle* handle = nullptr;
    std::string name = db_file_name(args[0].text.c_str());
    *status = write ? dbf_open(name.c_str(), &handle) : dbf_open_read(name.c_str(), &handle);
    run_opened_slot(*status, 'T', dbf_slot_number(handle), out);
    return true;
}

bool run_dbf_open(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_dbf_opens(args, status, out, true, reason);
}

bool run_dbf_open_read(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_dbf_opens(args, status, out, false, reason);
}

// A call whose one argument is a table's slot: T<n>.
bool run_table_slot(const RunWords& args, int* slot, std::string& reason) {
    return run_count(args, 1, reason) && run_slot(args[0], 'T', slot, reason);
}

bool run_dbf_close(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_table_slot(args, &slot, reason)) return false;
    *status = dbf_close(dbf_slot(slot));
    return true;
}

bool run_dbf_bulk(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_table_slot(args, &slot, reason)) return false;
    *status = dbf_bulk(dbf_slot(slot));
    return true;
}

void run_put_layout(std::string& out, const DbfLayout& l) {
    out += db_format(" %lu %u %u %u %llu %llu", static_cast<unsigned long>(l.record_count), l.header_length,
                     l.header_needed, l.record_length, static_cast<unsigned long long>(l.file_size),
                     static_cast<unsigned long long>(l.records_in_file));
}

// Outputs: record count, header length, header needed, record length, file
// size, records in the file; 0 each where the call set none.
bool run_dbf_layout(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_table_slot(args, &slot, reason)) return false;
    DbfLayout layout{};
    *status = dbf_layout(dbf_slot(slot), &layout);
    run_put_layout(out, layout);
    return true;
}

// Outputs: those of dbf_layout, then the records the file holds.
bool run_dbf_check(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_table_slot(args, &slot, reason)) return false;
    DbfLayout layout{};
    uint64_t held = 0;
    *status = dbf_check(dbf_slot(slot), &layout, &held);
    run_put_layout(out, layout);
    out += db_format(" %llu", static_cast<unsigned long long>(held));
    return true;
}

bool run_dbf_info(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_count(args, 1, reason) || !run_slot(args[0], 'T', &slot, reason)) return false;
    uint16_t data_length = 0;
    uint8_t month = 0, day = 0, year = 0, count = 0;
    // Room for every field any table can have, and more.
    std::vector<FieldDescriptor> fields(256);
    *status = dbf_info(dbf_slot(slot), &data_length, &month, &day, &year, &count, fields.data());
    out += db_format(" %u %u %u %u %u", data_length, month, day, year, count);
    if (*status != DBC_OK) return true;
    for (unsigned i = 0; i < count; ++i) {
        const FieldDescriptor& f = fields[i];
        out += ' ';
        out.append(f.name, strnlen(f.name, sizeof f.name));
        out += ',';
        out += f.type;
        out += db_format(",%u,%u", f.length, f.decimals);
    }
    return true;
}

bool run_dbf_read(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    int32_t recno;
    if (!run_count(args, 2, reason) || !run_slot(args[0], 'T', &slot, reason) ||
        !run_recno(args[1], &recno, reason))
        return false;
    std::size_t length = run_data_length(slot);
    std::vector<uint8_t> data(length + 1, RUN_FILL_BYTE);
    uint8_t deleted = 255;
    *status = dbf_read(dbf_slot(slot), recno, data.data(), &deleted);
    out += db_format(" %u ", deleted);
    db_quote(out, data.data(), length);
    return true;
}

// dbf_add and dbf_write: T<n> RECNO DATA.
bool run_dbf_put(const RunWords& args, int16_t* status, bool add, std::string& reason) {
    int slot;
    int32_t recno;
    std::vector<uint8_t> data;
    if (!run_count(args, 3, reason) || !run_slot(args[0], 'T', &slot, reason) ||
        !run_recno(args[1], &recno, reason) || !run_data(args[2], run_data_length(slot), data, reason))
        return false;
    *status =
        add ? dbf_add(dbf_slot(slot), recno, data.data()) : dbf_write(dbf_slot(slot), recno, data.data());
    return true;
}

bool run_dbf_add(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    return run_dbf_put(args, status, true, reason);
}

bool run_dbf_write(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    return run_dbf_put(args, status, false, reason);
}

// dbf_delete and dbf_recall: T<n> RECNO.
bool run_dbf_mark(const RunWords& args, int16_t* status, bool del, std::string& reason) {
    int slot;
    int32_t recno;
    if (!run_count(args, 2, reason) || !run_slot(args[0], 'T', &slot, reason) ||
        !run_recno(args[1], &recno, reason))
        return false;
    *status = del ? dbf_delete(dbf_slot(slot), recno) : dbf_recall(dbf_slot(slot), recno);
    return true;
}

bool run_dbf_delete(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    return run_dbf_mark(args, status, true, reason);
}

bool run_dbf_recall(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    return run_dbf_mark(args, status, false, reason);
}

bool run_ndx_create(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    unsigned long key_length = 0;
    char type;
    if (!run_count(args, 4, reason)) return false;
    if (!args[1].quoted) {
        reason = "key expression is not a quoted word: " + run_shown(args[1].text);
        return false;
    }
    if (args[2].quoted || !run_unsigned(args[2].text, 255, &key_length)) {
        reason = "key length is not a number 0 to 255: " + run_shown(args[2].text);
        return false;
    }
    if (!run_char(args[3], &type, reason)) return false;
    *status = ndx_create(db_file_name(args[0].text.c_str()).c_str(), args[1].text.c_str(),
                         static_cast<uint8_t>(key_length), type);
    return true;
}

// ndx_open and ndx_open_read: NAME.
bool run_ndx_opens(const RunWords& args, int16_t* status, std::string& out, bool write, std::string& reason) {
    if (!run_count(args, 1, reason)) return false;
    NdxHandle* handle = nullptr;
    std::string name = db_file_name(args[0].text.c_str());
    *status = write ? ndx_open(name.c_str(), &handle) : ndx_open_read(name.c_str(), &handle);
    run_opened_slot(*status, 'X', ndx_slot_number(handle), out);
    return true;
}

bool run_ndx_open(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_ndx_opens(args, status, out, true, reason);
}

bool run_ndx_open_read(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_ndx_opens(args, status, out, false, reason);
}

// A call whose one argument is an index's slot: X<n>.
bool run_index_slot(const RunWords& args, int* slot, std::string& reason) {
    return run_count(args, 1, reason) && run_slot(args[0], 'X', slot, reason);
}

bool run_ndx_close(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    *status = ndx_close(ndx_slot(slot));
    return true;
}

bool run_ndx_first(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    *status = ndx_first(ndx_slot(slot));
    return true;
}

bool run_ndx_flush(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    *status = ndx_flush(ndx_slot(slot));
    return true;
}

bool run_ndx_bulk(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    *status = ndx_bulk(ndx_slot(slot));
    return true;
}

// Outputs: root page, next page, key length, keys per page, numeric (0 or
// 1), item size; 0 each where the call set none.
bool run_ndx_info(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    NdxInfo info{};
    *status = ndx_info(ndx_slot(slot), &info);
    out += db_format(" %lu %lu %u %u %u %u", static_cast<unsigned long>(info.root_page),
                     static_cast<unsigned long>(info.next_page), info.key_length, info.keys_per_page,
                     info.numeric, info.item_size);
    return true;
}

// Outputs: the expression's length and its bytes, quoted; 0 and "" where
// the call set none.
bool run_ndx_expression(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    std::vector<uint8_t> text(NDX_EXPRESSION_ROOM, 0);
    int length = 0;
    *status = ndx_expression(ndx_slot(slot), text.data(), &length);
    if (*status != DBC_OK || length < 0 || length > NDX_EXPRESSION_ROOM) length = 0;
    out += db_format(" %d ", length);
    db_quote(out, text.data(), static_cast<std::size_t>(length));
    return true;
}

// Outputs: the rules found broken, the pages read, the leaf items read and
// the levels read.
bool run_ndx_check(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    if (!run_index_slot(args, &slot, reason)) return false;
    NdxCheckCalls calls{nullptr, nullptr, nullptr};
    NdxCheckSummary summary{0, 0, 0, 0};
    *status = ndx_check(ndx_slot(slot), &calls, &summary);
    out += db_format(" %ld %ld %ld %d", summary.reports, summary.pages, summary.keys, summary.depth);
    return true;
}

// ndx_next and ndx_key: X<n>; outputs the key and the record number.
bool run_ndx_read(const RunWords& args, int16_t* status, std::string& out, bool next, std::string& reason) {
    int slot;
    if (!run_count(args, 1, reason) || !run_slot(args[0], 'X', &slot, reason)) return false;
    std::size_t key_length = run_key_length(slot);
    std::vector<uint8_t> key(key_length < 8 ? 8 : key_length, RUN_FILL_BYTE);
    uint32_t recno = RUN_FILL_RECNO;
    *status =
        next ? ndx_next(ndx_slot(slot), key.data(), &recno) : ndx_key(ndx_slot(slot), key.data(), &recno);
    run_put_key(out, slot, key, key_length);
    run_put_recno(out, recno);
    return true;
}

bool run_ndx_next(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_ndx_read(args, status, out, true, reason);
}

bool run_ndx_key(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    return run_ndx_read(args, status, out, false, reason);
}

bool run_ndx_find(const RunWords& args, int16_t* status, std::string& out, std::string& reason) {
    int slot;
    std::vector<uint8_t> key;
    if (!run_count(args, 2, reason) || !run_slot(args[0], 'X', &slot, reason) ||
        !run_key(args[1], run_key_length(slot), key, reason))
        return false;
    uint32_t recno = RUN_FILL_RECNO;
    *status = ndx_find(ndx_slot(slot), key.data(), &recno);
    run_put_recno(out, recno);
    return true;
}

bool run_ndx_add(const RunWords& args, int16_t* status, std::string&, std::string& reason) {
    int slot;
    int32_t recno;
    std::vector<uint8_t> key;
    if (!run_count(args, 3, reason) || !run_slot(args[0], 'X', &slot, reason) ||
        !run_key(args[1], run_key_length(slot), key, reason) || !run_recno(args[2], &recno, reason))
        return false;
    *status = ndx_add(ndx_slot(slot), key.data(), recno);
    return true;
}

struct RunEntry {
    const char* name;  // first word of the line
    RunCall call;      // parses the arguments and makes the call
    bool writes;       // its first argument names a file it opens for writing or makes
};

// clang-format off
const RunEntry run_calls[] = {
    {"dbf_create", run_dbf_create, true},     {"dbf_open", run_dbf_open, true},
    {"dbf_open_read", run_dbf_open_read, false}, {"dbf_close", run_dbf_close, false},
    {"dbf_info", run_dbf_info, false},        {"dbf_layout", run_dbf_layout, false},
    {"dbf_check", run_dbf_check, false},      {"dbf_bulk", run_dbf_bulk, false},
    {"dbf_read", run_dbf_read, false},        {"dbf_add", run_dbf_add, false},
    {"dbf_write", run_dbf_write, false},      {"dbf_delete", run_dbf_delete, false},
    {"dbf_recall", run_dbf_recall, false},
    {"ndx_create", run_ndx_create, true},     {"ndx_open", run_ndx_open, true},
    {"ndx_open_read", run_ndx_open_read, false}, {"ndx_close", run_ndx_close, false},
    {"ndx_flush", run_ndx_flush, false},      {"ndx_info", run_ndx_info, false},
    {"ndx_bulk", run_ndx_bulk, false},        {"ndx_expression", run_ndx_expression, false},
    {"ndx_check", run_ndx_check, false},
    {"ndx_first", run_ndx_first, false},      {"ndx_next", run_ndx_next, false},
    {"ndx_key", run_ndx_key, false},          {"ndx_find", run_ndx_find, false},
    {"ndx_add", run_ndx_add, false},
};
// clang-format on

// The folders a run has locked, as a pack locks them: the folder of every
// file the script opens for writing or makes and, for a linked file, the
// folder its links lead to, each held exclusively from before the file is
// opened to the end of the run.
struct RunLock {
    std::vector<std::string> folders;  // locked so far
};

// The folders a change of the file name writes in: its own, and the one
// its links lead to.
std::vector<std::string> run_folders_of(const std::string& name) {
    std::string found[2];
    std::size_t count = file_change_folders(name.c_str(), found);
    return std::vector<std::string>(found, found + count);
}

// Locks the folders of the file name, with those already held. Answers
// DB_EXIT_OK, or DB_EXIT_IN_USE or DB_EXIT_UNREADABLE with the reason.
int run_lock_for(RunLock& lock, const std::string& shown, const std::string& name, std::string& reason) {
    std::vector<std::string> wanted = lock.folders;
    for (const std::string& f : run_folders_of(name)) {
        bool held = false;
        for (const std::string& w : wanted) held = held || w == f;
        if (!held) wanted.push_back(f);
    }
    if (wanted.size() == lock.folders.size()) return DB_EXIT_OK;
    if (wanted.size() > DOS_LOCK_FOLDERS) {
        reason = db_format("a script changes files in at most %zu folders", DOS_LOCK_FOLDERS);
        return DB_EXIT_UNREADABLE;
    }
    std::vector<const char*> folders;
    for (const std::string& f : wanted) folders.push_back(f.c_str());
    FolderLockFailure failure{};
    int16_t locked = folder_lock(folders.data(), folders.size(), true, &failure);
    if (locked == DOS_OK || locked == DOS_NO_LOCKS) {
        lock.folders = wanted;
        return DB_EXIT_OK;
    }
    lock.folders.clear();
    if (locked == DOS_LOCK_VIOLATION)
        reason = "another vantrel run holds the folder of " + shown + "; try again when it has finished";
    else
        reason = "the folder of " + shown +
                 " cannot be locked: " + (failure.why ? failure.why : "the lock cannot be had");
    return DB_EXIT_IN_USE;
}

// One line: DB_EXIT_OK when it was carried out or skipped, else the status
// to end the run with and the reason.
int run_line(const std::string& line, RunLock& lock, std::string& reason) {
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[0] == '#') return DB_EXIT_OK;
    RunWords words;
    if (!run_split(line, words, reason)) return DB_EXIT_UNREADABLE;
    const RunEntry* entry = nullptr;
    if (!words[0].quoted)
        for (const RunEntry& e : run_calls)
            if (words[0].text == e.name) entry = &e;
    if (!entry) {
        reason = "unknown call: " + run_shown(words[0].text);
        return DB_EXIT_UNREADABLE;
    }
    RunWords args(words.begin() + 1, words.end());
    if (entry->writes && !args.empty()) {
        int locked = run_lock_for(lock, run_shown(args[0].text), db_file_name(args[0].text.c_str()), reason);
        if (locked != DB_EXIT_OK) return locked;
    }
    int16_t status = 0;
    std::string outputs;
    if (!entry->call(args, &status, outputs, reason)) return DB_EXIT_UNREADABLE;
    db_out(db_format("%s %d %d", entry->name, status, _dbcerr) + outputs + "\n");
    return DB_EXIT_OK;
}

}  // namespace

// run [SCRIPT]: "-" or no script reads standard input.
int db_run(int argc, char** argv) {
    static const char* const operands[] = {"SCRIPT"};
    const char* script = nullptr;
    int count = 0;
    if (!db_words("run", argc, argv, nullptr, nullptr, &script, 0, 1, operands, &count))
        return DB_EXIT_UNREADABLE;
    std::FILE* in = stdin;
    const bool named = count == 1 && std::strcmp(script, "-") != 0;
    const char* name = named ? script : "standard input";
    if (named) {
        in = std::fopen(db_file_name(script).c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "vantrel-db run: %s: cannot be opened: %s\n", name, std::strerror(errno));
            return DB_EXIT_UNREADABLE;
        }
    }
    RunLock lock;
    std::string line;
    long number = 0;
    int status = DB_EXIT_OK;
    for (;;) {
        int c = std::fgetc(in);
        if (c != EOF && c != '\n') {
            if (line.size() == RUN_MAX_LINE) {
                db_flush();
                std::fprintf(stderr, "error %ld: line longer than %zu bytes: %s\n", number + 1, RUN_MAX_LINE,
                             run_shown(line).c_str());
                status = DB_EXIT_UNREADABLE;
                break;
            }
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && std::ferror(in)) {
            db_flush();
            std::fprintf(stderr, "vantrel-db run: %s: read error after line %ld\n", name, number);
            status = DB_EXIT_UNREADABLE;
            break;
        }
        if (c == EOF && line.empty()) break;
        ++number;
        std::string reason;
        int done = run_line(line, lock, reason);
        if (done != DB_EXIT_OK) {
            db_flush();
            std::fprintf(stderr, "error %ld: %s\n", number, reason.c_str());
            status = done;
            break;
        }
        // Output nobody can have ends the script: its later calls would go
        // unreported.
        if (db_output_failed()) {
            status = DB_EXIT_UNREADABLE;
            break;
        }
        line.clear();
        if (c == EOF) break;
    }
    db_flush();
    if (in != stdin) std::fclose(in);
    if (!lock.folders.empty()) folder_unlock();
    return status;
}

}  // namespace vantrel
