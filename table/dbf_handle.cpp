// Table handles: the table of open tables, opening, describing, closing and
// creating tables, each slot's memory, and the texts of the engine's codes.
//
// Handles. A caller's handle is the address of a slot; dbf_slot(n) is the
// address of slot n, in use or not. A slot is taken by a successful
// dbf_open or dbf_open_read and given back by the matching dbf_close, which
// frees it even when it fails; a failed open leaves the slot free. Every
// operation on a handle checks it first, so a handle that was closed, or
// that points anywhere but at a slot in use, gets 1 with DBF_ERR_HANDLE.
//
// Ownership. The slot owns its open file, its block buffer and its field
// array; all three are released by dbf_close and by every failed open. The
// record data buffers of dbf_read, dbf_add and dbf_write belong to the
// caller and must hold dbf_info's data_length (record length - 1) bytes.
// The engine never interprets field contents. Nothing is locked, and two
// handles on one file do not see each other's waiting changes.
//
// Statuses. 0 done; 1 failed; 2 not a table (dbf_open) or damaged
// (dbf_check); 3 record number out of range; 4 a write, or the write-back
// of the block, did not complete and data may be partly written or lost.
// dbf_open_read sets the codes of dbf_open. Two codes, DBF_ERR_STATE and
// DBF_ERR_FLUSH_STATE, name a block no operation leaves: a debug build
// stops where one is met (DBC_NEVER), a release build answers 1 with it.
//
// Damaged files. Bytes read from a file are checked and answered with a
// status, never trusted as sizes of memory:
//   - dbf_open refuses a record length above DBF_MAX_RECORD_LENGTH (it
//     cannot fit the largest block with the end-of-file byte).
//   - A file shorter than its record count says: reading or marking a record
//     whose bytes are missing fails and hands back nothing; a window that
//     reaches the real end of the file early is short but valid for the
//     records it holds. An insertion moves only the tail bytes that are
//     there and never touches a byte in front of the insertion point. An
//     append write-back refuses such a file (DBF_ERR_APPEND) rather than
//     write its batch behind the missing records.
//   - File offsets are computed in 64 bits; the record count is compared
//     with record numbers in 64 bits. A table whose record count has reached
//     2^32 - 1 takes no further record (DBF_ERR_ADD_RANGE).
//   - A header may describe no field at all (terminator at offset 32); such
//     a table opens with no field and record length 1.
//   - dbf_open takes the record count and the header length as they stand,
//     even when the count is below the records the file holds or record 1
//     would begin inside the field descriptors; dbf_layout and dbf_check
//     set them beside the file, for callers that must refuse such a table.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/seam.h"
#include "dos/dos.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_int.h"

namespace vantrel {

DbfHandle dbf_tables[DBF_MAX_OPEN];

namespace {

// Block size for a sum of field lengths, by the block ladder; the last
// rung's data_max stops the walk for any length.
uint16_t dbf_ladder(uint32_t data_length) {
    int rung = 0;
    while (data_length > DBF_LADDER[rung].data_max) ++rung;
    return DBF_LADDER[rung].block_size;
}

// How a table file is opened: the only difference between dbf_open and
// dbf_open_read.
enum DbfOpenMode {
    DBF_OPEN_READ_WRITE,  // seam_open
    DBF_OPEN_READ_ONLY,   // seam_open_read
};

// The one release path of a failed open: everything the slot obtained,
// the file fd when one was opened (fd >= 0, whether or not the slot took
// it), and the slot itself.
void dbf_open_release(DbfHandle* h, int fd) {
    dbf_block_free(h);
    dbf_fields_free(h);
    if (fd >= 0) seam_close(fd);
    *h = DbfHandle{};
}

}  // namespace

// ---- slots ---------------------------------------------------------------

DbfHandle* dbf_slot(int number) {
    return number >= 0 && number < DBF_MAX_OPEN ? &dbf_tables[number] : nullptr;
}

// Compares addresses for equality only, so any pointer may be asked about.
int dbf_slot_number(const DbfHandle* handle) {
    for (int i = 0; i < DBF_MAX_OPEN; ++i)
        if (handle == &dbf_tables[i]) return i;
    return -1;
}

bool dbf_slot_used(const DbfHandle* handle) {
    int number = dbf_slot_number(handle);
    return number >= 0 && dbf_tables[number].state != 0;
}

// A switch over the list: two codes of one number would not compile.
const char* dbf_code_text(int16_t code) {
    switch (code) {
        VANTREL_DBF_CODES(VANTREL_CODE_TEXT_CASE)
        default: return nullptr;
    }
}

// ---- slot memory ---------------------------------------------------------

int16_t dbf_validate(DbfHandle* handle) {
    return dbf_slot_used(handle) ? DBC_OK : dbc_fail(DBC_FAILED, DBF_ERR_HANDLE);
}

int16_t dbf_block_alloc(uint16_t size, DbfHandle* handle) {
    DBC_ASSERT(handle->block == nullptr);
    void* p = seam_alloc(size);
    if (p == nullptr) return dbc_fail(DBC_FAILED, DBF_ERR_MEMORY);
    handle->block = static_cast<uint8_t*>(p);
    handle->block_size = size;
    return DBC_OK;
}

void dbf_block_free(DbfHandle* handle) {
    seam_free(handle->block);
    handle->block = nullptr;
    handle->block_first = 0;
    handle->block_used = 0;
}

int16_t dbf_fields_alloc(DbfHandle* handle) {
    DBC_ASSERT(handle->fields == nullptr);
    void* p = seam_alloc(sizeof(FieldDescriptor) * handle->field_count);
    if (p == nullptr) return dbc_fail(DBC_FAILED, DBF_ERR_FIELDS_MEMORY);
    handle->fields = static_cast<FieldDescriptor*>(p);
    return DBC_OK;
}

void dbf_fields_free(DbfHandle* handle) {
    seam_free(handle->fields);
    handle->fields = nullptr;
    handle->field_count = 0;
}

// ---- open ----------------------------------------------------------------

namespace {

// Reads the header of the file the slot holds open into a header buffer
// and fills in the slot from it, ending with the table's block. On failure
// the caller releases whatever the slot holds by then.
int16_t dbf_open_header(DbfHandle* h) {
    if (dbf_block_alloc(DBF_HEADER_READ, h) != DBC_OK) return DBC_FAILED;
    const uint8_t* hdr = h->block;
    long got = seam_read(h->os_handle, h->block, DBF_HEADER_READ);
    if (got < DBF_MIN_HEADER) return dbc_fail(DBC_FAILED, DBF_ERR_HEADER_SHORT);
    DbfHeader header{};
    dbf_header_examine(hdr, static_cast<std::size_t>(got), 0, &header);
    if (!header.version_known) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_VERSION);
    h->record_count = header.record_count;
    h->modified = 0;
    h->update_year = hdr[DBF_HDR_YEAR];
    h->update_month = hdr[DBF_HDR_MONTH];
    h->update_day = hdr[DBF_HDR_DAY];

    // The descriptors up to the list's end, whether a terminator ends it or
    // the bytes read or the 128th do.
    const int count = header.fields;
    const uint32_t sum = header.field_lengths;
    h->field_count = static_cast<uint8_t>(count);
    if (dbf_fields_alloc(h) != DBC_OK) return DBC_FAILED;
    for (int k = 0; k < count; ++k) {
        const uint8_t* d = hdr + DBF_DESC_SIZE * (k + 1);
        FieldDescriptor& f = h->fields[k];
        std::memset(f.name, 0, sizeof f.name);
        for (int c = 0; c < DBF_DESC_NAME_MAX && d[DBF_DESC_NAME + c] != 0; ++c) {
            f.name[c] = static_cast<char>(d[DBF_DESC_NAME + c]);
        }
        f.type = static_cast<char>(d[DBF_DESC_TYPE]);
        f.length = d[DBF_DESC_LENGTH];
        f.decimals = d[DBF_DESC_DECIMALS];
    }
    if (header.record_length != sum + 1) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORD_LENGTH);
    // A record must fit the largest block with the end-of-file byte.
    if (sum + 1 > DBF_MAX_RECORD_LENGTH) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORD_LONG);
    h->header_length = header.header_length;
    h->record_length = static_cast<uint16_t>(sum + 1);

    dbf_block_free(h);
    if (dbf_block_alloc(dbf_ladder(sum), h) != DBC_OK) return DBC_FAILED;
    h->block_capacity = static_cast<uint16_t>((h->block_size - 1) / h->record_length);
    h->block_first = 0;
    h->block_used = 0;
    h->state = DBF_CLEAN;
    return DBC_OK;
}

// The one body of dbf_open and dbf_open_read; mode chooses the seam call
// that opens the file, and nothing else depends on it. A handle the slot's
// 16 bits cannot hold is refused like a file that cannot be opened.
int16_t dbf_open_as(const char* name, DbfHandle** handle, DbfOpenMode mode) {
    DbfHandle* h = nullptr;
    for (int i = 0; i < DBF_MAX_OPEN && h == nullptr; ++i) {
        if (dbf_tables[i].state == 0) h = &dbf_tables[i];
    }
    if (h == nullptr) return dbc_fail(DBC_FAILED, DBF_ERR_NO_SLOT);
    *h = DbfHandle{};
    h->state = DBF_CLEAN;  // claimed at once

    int fd = mode == DBF_OPEN_READ_ONLY ? seam_open_read(name) : seam_open(name);
    int16_t status;
    if (fd < 0 || fd > INT16_MAX) {
        status = dbc_fail(DBC_FAILED, DBF_ERR_OPEN);
    } else {
        h->os_handle = static_cast<int16_t>(fd);
        status = dbf_open_header(h);
    }
    if (status != DBC_OK) {
        int err = errno;  // the reason of a file that could not be opened
        dbf_open_release(h, fd);
        errno = err;
        return status;
    }
    *handle = h;
    return DBC_OK;
}

}  // namespace

// The file's header length is taken as it stands, any type letter is
// accepted, the version byte must be 0x03 or 0x83 and the record length
// must be 1 + the sum of the field lengths. Reads the header in one read and
// writes nothing. DBF_ERR_MEMORY is the header buffer's or the block's. A
// file that cannot be opened leaves the system's reason in errno (ENOENT,
// EACCES, ...; on Windows EBUSY when another program holds the file without
// sharing it so).
int16_t dbf_open(const char* name, DbfHandle** handle) {
    return dbf_open_as(name, handle, DBF_OPEN_READ_WRITE);
}

// For a file the program may not change. A table only read writes nothing,
// through either kind of handle: dbf_close rewrites the header only after a
// write-back. A change through a read-only handle is made in memory and
// answered 0 while it waits in the block; the write-back that would carry it
// fails like any failed write-back (what waited is lost), in the operation
// that sends the block back or at the latest in dbf_close: 4 with
// DBF_ERR_WRITE, or with DBF_ERR_GAP_WRITE for an insertion in front of
// records the file holds (1 with DBF_ERR_APPEND for an append to a file
// shorter than its record count, as through any handle).
int16_t dbf_open_read(const char* name, DbfHandle** handle) {
    return dbf_open_as(name, handle, DBF_OPEN_READ_ONLY);
}

// ---- close ---------------------------------------------------------------

// The header update is the date (today) and the record count, 7 bytes at
// offset 1 in one write. A table that was only read is not written to. The
// handle is never usable after, whatever the status; the write-back codes
// are DBF_ERR_APPEND to DBF_ERR_GAP_SEEK_GAP.
int16_t dbf_close(DbfHandle* handle) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    int16_t status = DBC_OK;

    bool pending = h->state == DBF_APPEND || h->state == DBF_INSERT || h->state == DBF_DIRTY;
    if (pending && h->block_used != 0 && dbf_flush(h) != DBC_OK) {
        status = DBC_SHORT_WRITE;  // _dbcerr keeps the write-back's code
    }
    if (h->modified) {
        uint8_t update[DBF_HDR_UPDATE_SIZE];
        get_today(&update[DBF_HDR_MONTH - DBF_HDR_UPDATE_OFFSET],
                  &update[DBF_HDR_DAY - DBF_HDR_UPDATE_OFFSET],
                  &update[DBF_HDR_YEAR - DBF_HDR_UPDATE_OFFSET]);
        long_put(h->record_count, &update[DBF_HDR_COUNT - DBF_HDR_UPDATE_OFFSET]);
        long put = seam_write_at(h->os_handle, update, DBF_HDR_UPDATE_SIZE, DBF_HDR_UPDATE_OFFSET);
        if (put == SEAM_NO_PLACE) {
            if (status == DBC_OK) status = dbc_fail(DBC_FAILED, DBF_ERR_CLOSE_SEEK);
        } else if (put != DBF_HDR_UPDATE_SIZE && status == DBC_OK) {
            status = dbc_fail(DBC_SHORT_WRITE, DBF_ERR_CLOSE_WRITE);
        }
    }
    dbf_block_free(h);
    dbf_fields_free(h);
    if (seam_close(h->os_handle) != 0 && status == DBC_OK) status = dbc_fail(DBC_FAILED, DBF_ERR_CLOSE_FILE);
    *h = DbfHandle{};  // the slot is free (state 0)
    return status;
}

// ---- info ----------------------------------------------------------------

int16_t dbf_info(DbfHandle* handle, uint16_t* data_length, uint8_t* month, uint8_t* day, uint8_t* year,
                 uint8_t* field_count, FieldDescriptor* descriptors) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    *data_length = static_cast<uint16_t>(handle->record_length - 1);
    *month = handle->update_month;
    *day = handle->update_day;
    *year = handle->update_year;
    *field_count = handle->field_count;
    for (int k = 0; k < handle->field_count; ++k) {
        const FieldDescriptor& f = handle->fields[k];
        FieldDescriptor& d = descriptors[k];
        std::memset(d.name, 0, sizeof d.name);
        for (int c = 0; c < DBF_DESC_NAME_MAX && f.name[c] != 0; ++c) d.name[c] = f.name[c];
        d.type = f.type;
        d.length = f.length;
        d.decimals = f.decimals;
    }
    return DBC_OK;
}

// ---- layout --------------------------------------------------------------

// Only the slot and seam_size are consulted: the header values are those
// read at open (or grown by write-backs), and the size is the file's now.
// A sound table has header_length >= header_needed and records_in_file ==
// record_count. The size comes from seam_size, which is not counted, so a
// run that calls this fails the same N-th call of a kind as one that does
// not. The end-of-file byte 0x1A behind the last record is one byte and
// never makes a whole record of 2 bytes or more; with record length 1 it
// does, so a sound table of that length, ended by its end-of-file byte,
// holds record_count + 1 records by this count.
int16_t dbf_layout(DbfHandle* handle, DbfLayout* layout) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    int64_t size = seam_size(handle->os_handle);
    if (size < 0) return dbc_fail(DBC_FAILED, DBF_ERR_SIZE);
    DbfLayout l{};
    l.record_count = handle->record_count;
    l.header_length = handle->header_length;
    l.header_needed = static_cast<uint16_t>(dbf_header_needed_for(handle->field_count));
    l.record_length = handle->record_length;
    l.file_size = static_cast<uint64_t>(size);
    // dbf_open never leaves a record length below 1 (the mark byte); the
    // test keeps a slot whose members were altered from dividing by 0.
    if (l.file_size > l.header_length && l.record_length != 0)
        l.records_in_file = (l.file_size - l.header_length) / l.record_length;
    *layout = l;
    return DBC_OK;
}

namespace {

// The byte at offset of the table's file into *byte; false when it cannot
// be read.
bool dbf_byte_at(DbfHandle* handle, uint64_t offset, uint8_t* byte) {
    return seam_read_at(handle->os_handle, byte, 1, static_cast<int64_t>(offset)) == 1;
}

bool dbf_is_mark(uint8_t byte) { return byte == DBF_MARK_LIVE || byte == DBF_MARK_DELETED; }

}  // namespace

// The one test of whether a table's header agrees with its file, which
// every command and tool applies before it trusts the table. A longer
// header is sound: some writers leave bytes after the terminator. The marks
// of the first and last record catch a header length a byte off, which
// shifts every record but keeps the count. Bytes behind the last record
// that begin with 0x1A are the file's end, however many, never records.
// Reads the first and the last record's marks, and the byte behind the
// last record when the file holds more; other records' marks are checked
// as they are read. Records waiting in the block are not in the file:
// check a table before changing it. *records_held counts whole records,
// the file's end not counted.
int16_t dbf_check(DbfHandle* handle, DbfLayout* layout, uint64_t* records_held) {
    DbfLayout l{};
    if (dbf_layout(handle, &l) != DBC_OK) return DBC_FAILED;
    uint64_t held = l.records_in_file;
    uint64_t end = l.header_length + static_cast<uint64_t>(l.record_count) * l.record_length;
    // Bytes behind the counted records that begin with the end-of-file
    // byte are the file's end, however many follow (a transfer program
    // pads the file to its block), not records; with one-byte records the
    // end-of-file byte alone is such a tail.
    if (held > l.record_count) {
        uint8_t first = 0, last = 0;
        if (!dbf_byte_at(handle, end, &first)) return dbc_fail(DBC_FAILED, DBF_ERR_READ);
        if (first == DBF_EOF_BYTE) {
            held = l.record_count;
        } else if (l.record_length == 1) {
            // Records the header does not count: the end-of-file byte
            // behind them is none of them.
            if (!dbf_byte_at(handle, l.file_size - 1, &last)) return dbc_fail(DBC_FAILED, DBF_ERR_READ);
            if (last == DBF_EOF_BYTE) --held;
        }
    }
    *layout = l;
    *records_held = held;
    if (l.header_length < l.header_needed) return dbc_fail(DBC_DAMAGED, DBF_ERR_HEADER_CUT);
    if (held < l.record_count) return dbc_fail(DBC_DAMAGED, DBF_ERR_RECORDS_MISSING);
    if (held > l.record_count) return dbc_fail(DBC_DAMAGED, DBF_ERR_RECORDS_UNCOUNTED);
    // A header length a byte or two off leaves the counts whole but puts
    // every record's mark among the bytes around it: the first and the last
    // record's marks tell, before any record is trusted.
    if (l.record_count > 0) {
        uint8_t first = 0, last = 0;
        if (!dbf_byte_at(handle, l.header_length, &first) ||
            (l.record_count > 1 && !dbf_byte_at(handle, end - l.record_length, &last)))
            return dbc_fail(DBC_FAILED, DBF_ERR_READ);
        if (!dbf_is_mark(first) || (l.record_count > 1 && !dbf_is_mark(last)))
            return dbc_fail(DBC_DAMAGED, DBF_ERR_MARKS_ASIDE);
    }
    return DBC_OK;
}

// Worded as the tools and the program report it, each with its own frame.
std::string dbf_check_text(int16_t code, const DbfLayout& layout, uint64_t records_held) {
    char text[160];
    const unsigned long count = layout.record_count;
    const unsigned long long held = records_held;
    switch (code) {
        case DBF_ERR_HEADER_CUT:
            std::snprintf(text, sizeof text,
                          "the header length %u cuts into the field descriptors, which need %u bytes",
                          layout.header_length, layout.header_needed);
            break;
        case DBF_ERR_RECORDS_MISSING:
            std::snprintf(text, sizeof text,
                          "the header counts %lu records but the file holds only %llu whole records", count,
                          held);
            break;
        case DBF_ERR_RECORDS_UNCOUNTED:
            std::snprintf(text, sizeof text,
                          "the header counts %lu records but the file holds %llu whole records", count, held);
            break;
        case DBF_ERR_MARKS_ASIDE:
            std::snprintf(text, sizeof text,
                          "the first or last record has no deletion mark where the header length %u puts it",
                          layout.header_length);
            break;
        default: {
            const char* known = dbf_code_text(code);
            std::snprintf(text, sizeof text, "%s (_dbcerr %d)", known ? known : "damaged", code);
            break;
        }
    }
    return text;
}

// ---- header bytes ----------------------------------------------------------

// Descriptor k lies at 32 * k. Each slot up to the list's end is weighed
// for the terminator and for the lengths so far fitting the record; a
// slot of which not even the first byte was read ends the list unweighed.
void dbf_header_examine(const uint8_t* bytes, std::size_t n, uint64_t file_size, DbfHeader* header) {
    DbfHeader h{};
    h.version = bytes[DBF_HDR_VERSION];
    h.version_known = h.version == DBF_VERSION_PLAIN || h.version == DBF_VERSION_MEMO;
    h.record_count = long_get(bytes + DBF_HDR_COUNT);
    h.header_length = short_get(bytes + DBF_HDR_HEADER_LENGTH);
    h.record_length = short_get(bytes + DBF_HDR_RECORD_LENGTH);
    h.fields_fit = -1;
    uint32_t sum = 0;
    int k = 0;
    for (;; ++k) {
        std::size_t at = static_cast<std::size_t>(DBF_DESC_SIZE) * (k + 1);
        if (at >= n) break;
        h.terminated = bytes[at] == DBF_TERMINATOR;
        if (k >= 1 && h.fields_fit < 0 && sum + 1 == h.record_length) h.fields_fit = k;
        if (h.terminated || k == DBF_MAX_FIELDS || at + DBF_DESC_SIZE > n) break;
        sum += bytes[at + DBF_DESC_LENGTH];
    }
    h.fields = k;
    h.field_lengths = sum;
    if (h.record_length != 0 && file_size > h.header_length)
        h.records_in_file = (file_size - h.header_length) / h.record_length;
    *header = h;
}

// ---- create --------------------------------------------------------------

namespace {

// Checks the description and lays the header, descriptors, terminator and
// end-of-file byte into work. Status 0 with *header_length the header
// length, or 1 with the first check that fails.
int16_t dbf_create_layout(uint8_t* work, uint8_t field_count, const FieldDescriptor* descriptors,
                          int* header_length) {
    std::memset(work, 0, DBF_HDR_SIZE);
    get_today(&work[DBF_HDR_MONTH], &work[DBF_HDR_DAY], &work[DBF_HDR_YEAR]);
    if (field_count == 0) return dbc_fail(DBC_FAILED, DBF_ERR_NO_FIELDS);
    if (field_count > DBF_MAX_FIELDS) return dbc_fail(DBC_FAILED, DBF_ERR_MANY_FIELDS);

    bool memo = false;
    uint32_t sum = 0;
    for (int k = 0; k < field_count; ++k) {
        const FieldDescriptor& f = descriptors[k];
        uint8_t* d = work + DBF_DESC_SIZE * (k + 1);
        std::memset(d, 0, DBF_DESC_SIZE);
        size_t name_length = 0;
        while (name_length < sizeof f.name && f.name[name_length] != 0) ++name_length;
        if (name_length > DBF_DESC_NAME_MAX) return dbc_fail(DBC_FAILED, DBF_ERR_NAME);
        std::memcpy(d + DBF_DESC_NAME, f.name, name_length);
        char type = static_cast<char>(static_cast<uint8_t>(f.type) & ~0xA0u);
        uint32_t length;
        switch (type) {
            case 'L': length = 1; break;
            case 'M':
                length = 10;
                memo = true;
                break;
            case 'D': length = 8; break;
            case 'C':
            case 'N': length = f.length; break;
            default: return dbc_fail(DBC_FAILED, DBF_ERR_TYPE);
        }
        if (length == 0 || length > DBF_MAX_FIELD_LENGTH) return dbc_fail(DBC_FAILED, DBF_ERR_FIELD_LENGTH);
        sum += length;
        if (sum > DBF_MAX_DATA_LENGTH) return dbc_fail(DBC_FAILED, DBF_ERR_DATA_LENGTH);
        d[DBF_DESC_TYPE] = static_cast<uint8_t>(type);
        d[DBF_DESC_LENGTH] = static_cast<uint8_t>(length);
        d[DBF_DESC_DECIMALS] = type == 'N' ? f.decimals : 0;
    }
    work[DBF_HDR_VERSION] = memo ? DBF_VERSION_MEMO : DBF_VERSION_PLAIN;
    int length = dbf_header_length_for(field_count);
    work[length - 2] = DBF_TERMINATOR;
    work[length - 1] = 0x00;
    work[length] = DBF_EOF_BYTE;
    short_put(static_cast<uint16_t>(length), work + DBF_HDR_HEADER_LENGTH);
    short_put(static_cast<uint16_t>(sum + 1), work + DBF_HDR_RECORD_LENGTH);
    *header_length = length;
    return DBC_OK;
}

// Lays the table into work and writes it to a new file name, which it
// closes again; the file is created only once the description passed.
int16_t dbf_create_file(uint8_t* work, const char* name, uint8_t field_count,
                        const FieldDescriptor* descriptors, uint8_t language_driver) {
    int header_length = 0;
    if (dbf_create_layout(work, field_count, descriptors, &header_length) != DBC_OK) return DBC_FAILED;
    work[DBF_HDR_LANGUAGE] = language_driver;
    int fd = seam_create(name);
    if (fd < 0) return dbc_fail(DBC_FAILED, DBF_ERR_CREATE);
    long want = header_length + 1;
    long wrote = seam_write(fd, work, want);
    seam_close(fd);
    if (wrote != want) return dbc_fail(DBC_SHORT_WRITE, DBF_ERR_CREATE_WRITE);
    return DBC_OK;
}

}  // namespace

// The work area is released on the one way out, whatever the outcome.
// Type letters count in either case and are stored upper case; D is stored
// with length 8, L with 1, M with 10 (and the version byte 0x83), C and N
// with the caller's length; decimals only for N. Writes header length + 1
// bytes (header, 0x0D 0x00, 0x1A) in one write. The checks run in the order
// of the codes, field by field. The language driver byte names the code
// page of the table's text, so a copy keeps it readable by readers that
// decode by that byte.
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors,
                   uint8_t language_driver) {
    uint8_t* work = static_cast<uint8_t*>(seam_alloc(DBF_HEADER_READ));
    if (work == nullptr) return dbc_fail(DBC_FAILED, DBF_ERR_MEMORY);
    int16_t status = dbf_create_file(work, name, field_count, descriptors, language_driver);
    seam_free(work);
    return status;
}

int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors) {
    return dbf_create(name, field_count, descriptors, 0);
}

}  // namespace vantrel
