// vantrel-db dump-table: a table's header, fields and records as text or CSV.
//
// The table is opened for reading only and read with the table engine
// (dbf_open_read, dbf_info, dbf_layout, dbf_read); only the version byte,
// which the engine checks but does not keep, is taken from the raw header
// through the seam. Records are walked from 1 up to the header's record
// count, but never beyond the whole records the file holds: a damaged
// header may count billions of records that are not there, and those are
// reported instead of read. A header that counts fewer records than the
// file holds, or whose header length cuts into the field descriptors, is
// reported as soon as the header has been shown.
//
// The exports, CSV and JSON Lines, can drop the fields' padding and recode
// the text to UTF-8. Plain CSV keeps the bytes as stored; JSON is always
// UTF-8, recoded by the code page the header's language driver names, or
// as ISO 8859-1 when it names none of the pages known here, so that every
// byte comes through as one character.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "tools/vantrel_db.h"

namespace vantrel {

// ---- opening, shared with check -------------------------------------------

int db_table_open(const char* name, DbfHandle** handle, DbfLayout* layout, DbTableSoundness* sound) {
    const std::string file = db_file_name(name);
    errno = 0;
    int16_t status = dbf_open_read(file.c_str(), handle);
    if (status == DBC_OK) {
        status = dbf_check(*handle, layout, &sound->held);
        sound->code = status == DBC_DAMAGED ? _dbcerr : 0;
        if (status == DBC_OK || status == DBC_DAMAGED) return DB_EXIT_OK;
        // Right after the open dbf_check fails only when the file's size
        // or its last byte cannot be had.
        int16_t code = _dbcerr;
        const char* problem = dbf_code_text(code);
        dbf_close(*handle);
        std::fprintf(stderr, "vantrel-db: %s: %s (status %d, _dbcerr %d)\n", name,
                     problem ? problem : "cannot be described", status, code);
        return DB_EXIT_UNREADABLE;
    }
    int error = errno;  // the system's reason for a file that cannot be opened
    // What is wrong with the file, or that no slot is free, is named by the
    // engine's text; the file was opened for reading, and the system's
    // reason follows when it gave one. A failure to obtain memory says only
    // that the file cannot be opened as a table.
    const char* problem = "cannot be opened as a table";
    std::string extra;
    switch (_dbcerr) {
        case DBF_ERR_OPEN:
            extra = " for reading";
            if (error != 0) extra += std::string(" (") + std::strerror(error) + ")";
            problem = dbf_code_text(_dbcerr);
            break;
        case DBF_ERR_NO_SLOT:
        case DBF_ERR_HEADER_SHORT:
        case DBF_ERR_VERSION:
        case DBF_ERR_RECORD_LENGTH:
        case DBF_ERR_RECORD_LONG: problem = dbf_code_text(_dbcerr); break;
        default: break;
    }
    std::fprintf(stderr, "vantrel-db: %s: %s%s (status %d, _dbcerr %d)\n", name, problem, extra.c_str(),
                 status, _dbcerr);
    return DB_EXIT_UNREADABLE;
}

uint32_t db_table_present(const DbfLayout& layout, const DbTableSoundness& sound) {
    return sound.held < layout.record_count ? static_cast<uint32_t>(sound.held) : layout.record_count;
}

namespace {

// ---- CSV ------------------------------------------------------------------

void dump_csv_cell(std::string& out, const char* bytes, std::size_t n) {
    bool quote = false;
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] == ',' || bytes[i] == '"' || bytes[i] == '\r' || bytes[i] == '\n') quote = true;
    if (!quote) {
        out.append(bytes, n);
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == '"') out += '"';
        out += bytes[i];
    }
    out += '"';
}

// ---- JSON ---------------------------------------------------------------------

// A JSON string of UTF-8 text: the quote, the backslash and the controls
// escaped.
void dump_json_string(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// ---- text -----------------------------------------------------------------

// The field's name as shown: its bytes up to the NUL, escaped.
std::string dump_field_name(const FieldDescriptor& f) {
    std::string shown;
    db_escape(shown, reinterpret_cast<const uint8_t*>(f.name), strnlen(f.name, sizeof f.name));
    return shown;
}

// The narrowest a column may be: its field's length, or its name as shown.
std::size_t dump_column_width(const FieldDescriptor& f) {
    std::size_t name = dump_field_name(f).size();
    return name > f.length ? name : f.length;
}

void dump_pad(std::string& out, std::size_t shown, std::size_t width) {
    if (shown < width) out.append(width - shown, ' ');
}

// ---- the dump -------------------------------------------------------------

// The header's date of last update. The year byte counts from 1900, but
// some writers store only the year's last two digits there: a byte under
// 80, which no table of this program's making has had since 1980, is read
// as 20xx, and the bytes as stored are shown beside it.
std::string dump_date_text(uint8_t month, uint8_t day, uint8_t year) {
    if (year >= 80) return db_format("%04d-%02u-%02u", 1900 + year, month, day);
    return db_format("%04d-%02u-%02u  (stored as %u %u %u: the writer stored the year's last two digits)",
                     2000 + year, month, day, year, month, day);
}

// What a dump works from: the open table and what it shows of it.
struct DumpTable {
    const char* name;                     // the file as given
    bool csv;                             // CSV instead of text
    bool json;                            // JSON Lines instead of text
    bool trim;                            // exports: the fields without their padding
    const char* encoding;                 // exports: the code page named by --encoding, or null
    DbCodePage page;                      // exports: how the text is recoded
    uint8_t version;                      // the raw header's version byte
    uint8_t driver;                       // the raw header's language-driver byte
    DbfHandle* table;                     // open for reading
    DbfLayout layout;                     // the header's numbers
    DbTableSoundness sound;               // what dbf_check found
    uint8_t month, day, year;             // the last update
    uint8_t count;                        // fields
    std::vector<FieldDescriptor> fields;  // their descriptors
    uint32_t present;                     // records the file holds whole, at most the header's count
    std::vector<std::size_t> width;       // text: each column's width
    std::vector<std::string> keys;        // JSON: each field's name as its key, once
    std::vector<uint8_t> data;            // one record's data
};

// Opens the table and reads what the dump shows of it. Answers DB_EXIT_OK
// with the table open, or the status of a failure, reported, with nothing
// open.
int dump_open(DumpTable& d) {
    uint8_t head[DBF_HDR_SIZE];
    long got = db_read_head(db_file_name(d.name).c_str(), head, sizeof head);
    int opened = db_table_open(d.name, &d.table, &d.layout, &d.sound);
    if (opened != DB_EXIT_OK) return opened;
    if (got < DBF_HDR_SIZE) {
        std::fprintf(stderr, "vantrel-db: %s: the header cannot be read\n", d.name);
        dbf_close(d.table);
        return DB_EXIT_UNREADABLE;
    }
    d.version = head[DBF_HDR_VERSION];
    d.driver = head[DBF_HDR_LANGUAGE];
    uint16_t data_length = 0;
    d.fields.resize(DBF_MAX_FIELDS + 1);
    dbf_info(d.table, &data_length, &d.month, &d.day, &d.year, &d.count, d.fields.data());
    d.present = db_table_present(d.layout, d.sound);
    d.data.resize(data_length + 1u);
    return DB_EXIT_OK;
}

// Text columns are as wide as the widest shown value, escapes included, so
// a first pass over the records measures them. A record that cannot be
// read ends the pass; the records' own pass reports it.
void dump_measure(DumpTable& d) {
    d.width.resize(d.count);
    for (unsigned k = 0; k < d.count; ++k) d.width[k] = dump_column_width(d.fields[k]);
    for (uint32_t r = 1; r <= d.present; ++r) {
        uint8_t deleted = 0;
        if (dbf_read(d.table, static_cast<int32_t>(r), d.data.data(), &deleted) != DBC_OK) break;
        const uint8_t* at = d.data.data();
        for (unsigned k = 0; k < d.count; ++k) {
            std::string shown;
            db_escape(shown, at, d.fields[k].length);
            if (shown.size() > d.width[k]) d.width[k] = shown.size();
            at += d.fields[k].length;
        }
    }
}

// An export's text of n bytes: recoded by the dump's code page, when it has
// one, else as stored.
std::string dump_text(const DumpTable& d, const uint8_t* bytes, std::size_t n) {
    std::string text;
    db_utf8_append(text, bytes, n, d.page);
    return text;
}

std::string dump_name_text(const DumpTable& d, const FieldDescriptor& f) {
    return dump_text(d, reinterpret_cast<const uint8_t*>(f.name), strnlen(f.name, sizeof f.name));
}

// An export's value of a field: its bytes, without their padding under
// --trim. Numbers (N, F), dates (D) and logicals (L) lose the spaces on
// either side, so a blank one is empty; every other type keeps its leading
// spaces and loses its trailing ones.
std::string dump_value(const DumpTable& d, const FieldDescriptor& f, const uint8_t* at) {
    std::size_t begin = 0, end = f.length;
    if (d.trim) {
        char type = f.type >= 'a' && f.type <= 'z' ? static_cast<char>(f.type - 'a' + 'A') : f.type;
        while (end > begin && at[end - 1] == ' ') --end;
        if (type == 'N' || type == 'F' || type == 'D' || type == 'L')
            while (begin < end && at[begin] == ' ') ++begin;
    }
    return dump_text(d, at + begin, end - begin);
}

// JSON: the fields' names as the keys of a record's object. A name that an
// earlier field of a damaged table has already taken gets "~" and its
// field's number until it is new, so that a reader keeps every value.
void dump_json_keys(DumpTable& d) {
    std::set<std::string> taken;
    for (unsigned k = 0; k < d.count; ++k) {
        std::string name = dump_name_text(d, d.fields[k]);
        while (!taken.insert(name).second) name += db_format("~%u", k + 1);
        std::string key;
        dump_json_string(key, name);
        d.keys.push_back(key);
    }
}

// CSV: the line of column names.
void dump_csv_heading(const DumpTable& d, std::string& out) {
    out += "record,deleted";
    for (unsigned k = 0; k < d.count; ++k) {
        out += ',';
        std::string name = dump_name_text(d, d.fields[k]);
        dump_csv_cell(out, name.data(), name.size());
    }
    out += "\r\n";
}

// Text: the header's numbers, the field table and the records' column
// heading.
void dump_text_heading(const DumpTable& d, std::string& out) {
    out += db_format("table          %s\n", d.name);
    out += db_format("version        0x%02x\n", d.version);
    out += "last update    " + dump_date_text(d.month, d.day, d.year) + "\n";
    out += db_format("records        %lu\n", static_cast<unsigned long>(d.layout.record_count));
    out += db_format("header length  %u\n", d.layout.header_length);
    out += db_format("record length  %u\n", d.layout.record_length);
    out += db_format("fields         %u\n", d.count);
    out += "    #  name        type  length  decimals  offset\n";
    unsigned offset = 1;
    for (unsigned k = 0; k < d.count; ++k) {
        const FieldDescriptor& f = d.fields[k];
        std::string type;
        db_escape(type, reinterpret_cast<const uint8_t*>(&f.type), 1);
        out += db_format("  %3u  %-10s  %-4s  %6u  %8u  %6u\n", k + 1, dump_field_name(f).c_str(),
                         type.c_str(), f.length, f.decimals, offset);
        offset += f.length;
    }
    out += "\n  record  del  |";
    for (unsigned k = 0; k < d.count; ++k) {
        std::string shown = dump_field_name(d.fields[k]);
        out += shown;
        dump_pad(out, shown.size(), d.width[k]);
        out += '|';
    }
    out += '\n';
}

// Reports on standard error what dbf_check found wrong with the header, if
// anything, once the heading is out. Answers DB_EXIT_DAMAGE for damage,
// else DB_EXIT_OK.
int dump_report_damage(const DumpTable& d) {
    if (d.sound.code == 0) return DB_EXIT_OK;
    db_flush();
    std::fprintf(stderr, "vantrel-db: %s: %s\n", d.name,
                 dbf_check_text(d.sound.code, d.layout, d.sound.held).c_str());
    return DB_EXIT_DAMAGE;
}

// One record's line, of the data in d.data.
void dump_record(const DumpTable& d, uint32_t r, uint8_t deleted, std::string& out) {
    const uint8_t* at = d.data.data();
    if (d.csv) {
        out += db_format("%lu,%u", static_cast<unsigned long>(r), deleted);
        for (unsigned k = 0; k < d.count; ++k) {
            out += ',';
            std::string value = dump_value(d, d.fields[k], at);
            dump_csv_cell(out, value.data(), value.size());
            at += d.fields[k].length;
        }
        out += "\r\n";
        return;
    }
    if (d.json) {
        out += db_format("{\"record\":%lu,\"deleted\":%s,\"fields\":{", static_cast<unsigned long>(r),
                         deleted ? "true" : "false");
        for (unsigned k = 0; k < d.count; ++k) {
            if (k > 0) out += ',';
            out += d.keys[k];
            out += ':';
            dump_json_string(out, dump_value(d, d.fields[k], at));
            at += d.fields[k].length;
        }
        out += "}}\n";
        return;
    }
    out += db_format("  %6lu  %-3s  |", static_cast<unsigned long>(r), deleted ? "*" : "");
    for (unsigned k = 0; k < d.count; ++k) {
        std::size_t before = out.size();
        db_escape(out, at, d.fields[k].length);
        dump_pad(out, out.size() - before, d.width[k]);
        out += '|';
        at += d.fields[k].length;
    }
    out += '\n';
}

// The words of dump-table: the options, each at most once, in any order
// around the file, "--" ending them; --encoding takes the next word, or
// its value after '='. False, with the reason said, for any other word.
bool dump_words(DumpTable& d, int argc, char** argv) {
    bool options = true;
    bool encoding = false;
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        DbWordKind kind = db_word_kind(word, &options);
        if (kind == DB_WORD_END) continue;
        if (kind == DB_WORD_OPTION) {
            const char* value = nullptr;
            bool* flag = std::strcmp(word, "--csv") == 0    ? &d.csv
                         : std::strcmp(word, "--json") == 0 ? &d.json
                         : std::strcmp(word, "--trim") == 0 ? &d.trim
                                                            : nullptr;
            if (!flag && std::strncmp(word, "--encoding", 10) == 0 && (word[10] == '\0' || word[10] == '=')) {
                flag = &encoding;
                if (word[10] == '=') {
                    value = word + 11;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    db_usage_error("dump-table: --encoding needs a code page");
                    return false;
                }
            }
            if (!flag) {
                db_usage_error(std::string("dump-table: unknown option: ") + word);
                return false;
            }
            if (*flag) {
                db_usage_error("dump-table: " + std::string(word, std::strcspn(word, "=")) + " given twice");
                return false;
            }
            *flag = true;
            if (value && !db_code_page_named(value, &d.page)) {
                db_usage_error(std::string("dump-table: unknown code page: ") + value +
                               " (cp437, cp850, cp1252, latin-1 or auto)");
                return false;
            }
            if (value) d.encoding = value;
            continue;
        }
        if (d.name) {
            db_usage_error(std::string("dump-table: one word too many: ") + word);
            return false;
        }
        d.name = word;
    }
    const char* alone = d.trim ? "--trim" : d.encoding ? "--encoding" : nullptr;
    if (d.csv && d.json) {
        db_usage_error("dump-table: --csv and --json exclude each other");
        return false;
    }
    if (!d.csv && !d.json && alone) {
        db_usage_error(std::string("dump-table: ") + alone + " needs --csv or --json");
        return false;
    }
    if (!d.name) {
        db_usage_error("dump-table: missing FILE.DBF");
        return false;
    }
    return true;
}

}  // namespace

// dump-table [--csv | --json] [--trim] [--encoding NAME] FILE.DBF
int db_dump_table(int argc, char** argv) {
    DumpTable d{};
    d.page = DB_PAGE_NONE;
    if (!dump_words(d, argc, argv)) return DB_EXIT_UNREADABLE;
    int opened = dump_open(d);
    if (opened != DB_EXIT_OK) return opened;
    // Plain CSV keeps the bytes as stored. JSON, and CSV told a code page,
    // are recoded: by the page named, or, for JSON without --encoding and
    // for "auto", by the header's language driver, or as ISO 8859-1 when
    // it names no page known here.
    if (d.json && !d.encoding) d.page = DB_PAGE_AUTO;
    if (d.page == DB_PAGE_AUTO) {
        d.page = db_code_page_of_driver(d.driver);
        if (d.page == DB_PAGE_NONE) d.page = DB_PAGE_LATIN1;
    }

    std::string out;
    if (d.csv) {
        dump_csv_heading(d, out);
    } else if (d.json) {
        dump_json_keys(d);  // JSON Lines: the records alone, one object a line
    } else {
        dump_measure(d);
        dump_text_heading(d, out);
    }
    db_out(out);
    int status = dump_report_damage(d);
    for (uint32_t r = 1; r <= d.present && !db_output_failed(); ++r) {
        uint8_t deleted = 0;
        int16_t read = dbf_read(d.table, static_cast<int32_t>(r), d.data.data(), &deleted);
        if (read != DBC_OK) {
            db_flush();
            std::fprintf(stderr, "vantrel-db: %s: record %lu cannot be read (status %d, _dbcerr %d)\n",
                         d.name, static_cast<unsigned long>(r), read, _dbcerr);
            status = DB_EXIT_DAMAGE;
            break;
        }
        out.clear();
        dump_record(d, r, deleted, out);
        db_out(out);
    }
    dbf_close(d.table);
    return status;
}

}  // namespace vantrel
