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
#include <cerrno>
#include <cstdio>
#include <cstring>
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
        sound->code = status == DBC_NOT_TABLE ? _dbcerr : 0;
        if (status == DBC_OK || status == DBC_NOT_TABLE) return DB_EXIT_OK;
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
    uint8_t version;                      // the raw header's version byte
    DbfHandle* table;                     // open for reading
    DbfLayout layout;                     // the header's numbers
    DbTableSoundness sound;               // what dbf_check found
    uint8_t month, day, year;             // the last update
    uint8_t count;                        // fields
    std::vector<FieldDescriptor> fields;  // their descriptors
    uint32_t present;                     // records the file holds whole, at most the header's count
    std::vector<std::size_t> width;       // text: each column's width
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

// CSV: the line of column names.
void dump_csv_heading(const DumpTable& d, std::string& out) {
    out += "record,deleted";
    for (unsigned k = 0; k < d.count; ++k) {
        out += ',';
        dump_csv_cell(out, d.fields[k].name, strnlen(d.fields[k].name, sizeof d.fields[k].name));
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
    if (d.sound.code == DBF_ERR_HEADER_CUT)
        std::fprintf(stderr,
                     "vantrel-db: %s: the header length %u cuts into the field descriptors, which need %u "
                     "bytes\n",
                     d.name, d.layout.header_length, d.layout.header_needed);
    else
        std::fprintf(
            stderr, "vantrel-db: %s: the header counts %lu records but the file holds %s%llu whole records\n",
            d.name, static_cast<unsigned long>(d.layout.record_count),
            d.sound.code == DBF_ERR_RECORDS_MISSING ? "only " : "",
            static_cast<unsigned long long>(d.sound.held));
    return DB_EXIT_DAMAGE;
}

// One record's line, of the data in d.data.
void dump_record(const DumpTable& d, uint32_t r, uint8_t deleted, std::string& out) {
    const uint8_t* at = d.data.data();
    if (d.csv) {
        out += db_format("%lu,%u", static_cast<unsigned long>(r), deleted);
        for (unsigned k = 0; k < d.count; ++k) {
            out += ',';
            dump_csv_cell(out, reinterpret_cast<const char*>(at), d.fields[k].length);
            at += d.fields[k].length;
        }
        out += "\r\n";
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

}  // namespace

// dump-table [--csv] FILE.DBF
int db_dump_table(int argc, char** argv) {
    DumpTable d{};
    static const char* const operands[] = {"FILE.DBF"};
    int count = 0;
    if (!db_words("dump-table", argc, argv, "--csv", &d.csv, &d.name, 1, 1, operands, &count))
        return DB_EXIT_UNREADABLE;
    int opened = dump_open(d);
    if (opened != DB_EXIT_OK) return opened;

    std::string out;
    if (d.csv) {
        dump_csv_heading(d, out);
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
