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
    errno = 0;
    int16_t status = dbf_open_read(name, handle);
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

// The narrowest a column may be: its field's length, or its name as shown.
std::size_t dump_column_width(const FieldDescriptor& f) {
    std::string name;
    db_escape(name, reinterpret_cast<const uint8_t*>(f.name), strnlen(f.name, sizeof f.name));
    return name.size() > f.length ? name.size() : f.length;
}

void dump_pad(std::string& out, std::size_t shown, std::size_t width) {
    if (shown < width) out.append(width - shown, ' ');
}

}  // namespace

// dump-table [--csv] FILE.DBF
int db_dump_table(int argc, char** argv) {
    bool csv = false;
    const char* name = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0 && !csv)
            csv = true;
        else if (!name && argv[i][0] != '-')
            name = argv[i];
        else
            return DB_EXIT_USAGE;
    }
    if (!name) return DB_EXIT_USAGE;

    uint8_t head[DBF_HDR_SIZE];
    long got = db_read_head(name, head, sizeof head);
    DbfHandle* table = nullptr;
    DbfLayout layout{};
    DbTableSoundness sound{};
    int opened = db_table_open(name, &table, &layout, &sound);
    if (opened != DB_EXIT_OK) return opened;
    if (got < DBF_HDR_SIZE) {
        std::fprintf(stderr, "vantrel-db: %s: the header cannot be read\n", name);
        dbf_close(table);
        return DB_EXIT_UNREADABLE;
    }

    uint16_t data_length = 0;
    uint8_t month = 0, day = 0, year = 0, count = 0;
    std::vector<FieldDescriptor> fields(DBF_MAX_FIELDS + 1);
    dbf_info(table, &data_length, &month, &day, &year, &count, fields.data());
    const uint32_t records = layout.record_count;
    const uint32_t present = db_table_present(layout, sound);

    std::string out;
    std::vector<uint8_t> data(data_length + 1u);
    // Columns are as wide as the widest shown value, escapes included, so a
    // first pass over the records measures them.
    std::vector<std::size_t> width(count);
    for (unsigned k = 0; k < count; ++k) width[k] = dump_column_width(fields[k]);
    for (uint32_t r = 1; r <= present && !csv; ++r) {
        uint8_t deleted = 0;
        if (dbf_read(table, static_cast<int32_t>(r), data.data(), &deleted) != DBC_OK) break;
        const uint8_t* at = data.data();
        for (unsigned k = 0; k < count; ++k) {
            std::string shown;
            db_escape(shown, at, fields[k].length);
            if (shown.size() > width[k]) width[k] = shown.size();
            at += fields[k].length;
        }
    }
    if (csv) {
        out += "record,deleted";
        for (unsigned k = 0; k < count; ++k) {
            out += ',';
            dump_csv_cell(out, fields[k].name, strnlen(fields[k].name, sizeof fields[k].name));
        }
        out += "\r\n";
    } else {
        out += db_format("table          %s\n", name);
        out += db_format("version        0x%02x\n", head[DBF_HDR_VERSION]);
        out += db_format("last update    %04d-%02u-%02u\n", 1900 + year, month, day);
        out += db_format("records        %lu\n", static_cast<unsigned long>(records));
        out += db_format("header length  %u\n", layout.header_length);
        out += db_format("record length  %u\n", layout.record_length);
        out += db_format("fields         %u\n", count);
        out += "    #  name        type  length  decimals  offset\n";
        unsigned offset = 1;
        for (unsigned k = 0; k < count; ++k) {
            const FieldDescriptor& f = fields[k];
            std::string shown;
            db_escape(shown, reinterpret_cast<const uint8_t*>(f.name), strnlen(f.name, sizeof f.name));
            std::string type;
            db_escape(type, reinterpret_cast<const uint8_t*>(&f.type), 1);
            out += db_format("  %3u  %-10s  %-4s  %6u  %8u  %6u\n", k + 1, shown.c_str(), type.c_str(),
                             f.length, f.decimals, offset);
            offset += f.length;
        }
        out += "\n  record  del  |";
        for (unsigned k = 0; k < count; ++k) {
            std::string shown;
            db_escape(shown, reinterpret_cast<const uint8_t*>(fields[k].name),
                      strnlen(fields[k].name, sizeof fields[k].name));
            out += shown;
            dump_pad(out, shown.size(), width[k]);
            out += '|';
        }
        out += '\n';
    }
    db_out(out);

    int status = DB_EXIT_OK;
    if (sound.code != 0) {
        std::fflush(stdout);
        if (sound.code == DBF_ERR_HEADER_CUT)
            std::fprintf(stderr,
                         "vantrel-db: %s: the header length %u cuts into the field descriptors, which need %u "
                         "bytes\n",
                         name, layout.header_length, layout.header_needed);
        else
            std::fprintf(stderr, "vantrel-db: %s: the header counts %lu records but the file holds %s%llu whole records\n",
                         name, static_cast<unsigned long>(records),
                         sound.code == DBF_ERR_RECORDS_MISSING ? "only " : "",
                         static_cast<unsigned long long>(sound.held));
        status = DB_EXIT_DAMAGE;
    }
    for (uint32_t r = 1; r <= present; ++r) {
        uint8_t deleted = 0;
        int16_t read = dbf_read(table, static_cast<int32_t>(r), data.data(), &deleted);
        if (read != DBC_OK) {
            std::fflush(stdout);
            std::fprintf(stderr, "vantrel-db: %s: record %lu cannot be read (status %d, _dbcerr %d)\n", name,
                         static_cast<unsigned long>(r), read, _dbcerr);
            status = DB_EXIT_DAMAGE;
            break;
        }
        out.clear();
        const uint8_t* at = data.data();
        if (csv) {
            out += db_format("%lu,%u", static_cast<unsigned long>(r), deleted);
            for (unsigned k = 0; k < count; ++k) {
                out += ',';
                dump_csv_cell(out, reinterpret_cast<const char*>(at), fields[k].length);
                at += fields[k].length;
            }
            out += "\r\n";
        } else {
            out += db_format("  %6lu  %-3s  |", static_cast<unsigned long>(r), deleted ? "*" : "");
            for (unsigned k = 0; k < count; ++k) {
                std::size_t before = out.size();
                db_escape(out, at, fields[k].length);
                dump_pad(out, out.size() - before, width[k]);
                out += '|';
                at += fields[k].length;
            }
            out += '\n';
        }
        db_out(out);
    }
    dbf_close(table);
    return status;
}

}  // namespace vantrel
