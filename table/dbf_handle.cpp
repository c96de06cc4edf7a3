// Table handles: the table of open tables, opening, describing, closing and
// creating tables, each slot's memory, and the texts of the engine's codes.
#include <cerrno>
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

// One code and its text.
struct DbfCodeText {
    int16_t code;      // a DBF_ERR_ code
    const char* text;  // what it means, worded to follow a file's name and a colon
};

// Every code of table/dbf.h once, in code order, with its text.
constexpr DbfCodeText DBF_CODE_TEXTS[] = {
    {DBF_ERR_NO_FIELDS, "the description has no field"},
    {DBF_ERR_MANY_FIELDS, "the description has more than 128 fields"},
    {DBF_ERR_NAME, "a field name is longer than 10 characters"},
    {DBF_ERR_TYPE, "a field type is none of C, D, L, M and N"},
    {DBF_ERR_FIELD_LENGTH, "a field's stored length is 0 or above 254"},
    {DBF_ERR_DATA_LENGTH, "the field lengths add up to more than 4000"},
    {DBF_ERR_CREATE, "cannot be created"},
    {DBF_ERR_CREATE_WRITE, "the new header was not written whole"},
    {DBF_ERR_NO_SLOT, "no free table slot"},
    {DBF_ERR_OPEN, "cannot be opened"},
    {DBF_ERR_HEADER_SHORT, "not a table: shorter than the smallest table header"},
    {DBF_ERR_VERSION, "not a table: the version byte is neither 0x03 nor 0x83"},
    {DBF_ERR_RECORD_LENGTH, "not a table: the record length disagrees with the field lengths"},
    {DBF_ERR_RECORD_LONG, "records longer than the engine's largest block"},
    {DBF_ERR_CLOSE_SEEK, "the header's date cannot be reached"},
    {DBF_ERR_CLOSE_WRITE, "the header's date and record count were not written whole"},
    {DBF_ERR_CLOSE_FILE, "the file cannot be closed"},
    {DBF_ERR_HANDLE, "not the handle of an open table"},
    {DBF_ERR_READ_RANGE, "no record of that number: the end of the table"},
    {DBF_ERR_READ_SEEK, "the record's window cannot be reached"},
    {DBF_ERR_READ, "the record cannot be read"},
    {DBF_ERR_MARK_BYTE, "damaged: a record's deletion mark is neither a space nor *"},
    {DBF_ERR_ADD_RANGE, "no place of that number for a new record"},
    {DBF_ERR_MARK_RANGE, "no record of that number to change"},
    {DBF_ERR_MARK_LOAD, "the record to change cannot be read"},
    {DBF_ERR_MARK_RELOAD, "the record to change cannot be read after the write-back"},
    {DBF_ERR_MARK_STATE, "the block of the record to change is in no known state"},
    {DBF_ERR_STATE, "the block is in no known state"},
    {DBF_ERR_SIZE, "the file's size cannot be had"},
    {DBF_ERR_HEADER_CUT, "damaged: the header length cuts into the field descriptors"},
    {DBF_ERR_RECORDS_MISSING, "damaged: the file ends before the last record its header counts"},
    {DBF_ERR_RECORDS_UNCOUNTED, "damaged: the file holds records its header does not count"},
    {DBF_ERR_MARKS_ASIDE,
     "damaged: the first or last record has no deletion mark where the header length puts it"},
    {DBF_ERR_APPEND, "new records cannot be appended behind the last record"},
    {DBF_ERR_INSERT_SEEK, "the records cannot be reached for an insertion"},
    {DBF_ERR_REWRITE_SEEK, "the changed records cannot be reached to write them back"},
    {DBF_ERR_FLUSH_STATE, "the block to write back is in no known state"},
    {DBF_ERR_WRITE, "the block was not written whole"},
    {DBF_ERR_GAP_MEMORY, "no memory to move the records behind an insertion"},
    {DBF_ERR_GAP_SEEK_LAST, "the end of the records behind an insertion cannot be reached"},
    {DBF_ERR_GAP_READ, "the records behind an insertion cannot be read"},
    {DBF_ERR_GAP_SEEK_MOVE, "the new place of records behind an insertion cannot be reached"},
    {DBF_ERR_GAP_WRITE, "the records behind an insertion were not written whole"},
    {DBF_ERR_GAP_SEEK_NEXT, "the next records behind an insertion cannot be reached"},
    {DBF_ERR_GAP_SEEK_GAP, "the place of the inserted records cannot be reached"},
    {DBF_ERR_MEMORY, "no memory for a buffer"},
    {DBF_ERR_FIELDS_MEMORY, "no memory for the field descriptors"},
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

const char* dbf_code_text(int16_t code) {
    for (const DbfCodeText& c : DBF_CODE_TEXTS)
        if (c.code == code) return c.text;
    return nullptr;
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
    if (hdr[DBF_HDR_VERSION] != DBF_VERSION_PLAIN && hdr[DBF_HDR_VERSION] != DBF_VERSION_MEMO)
        return dbc_fail(DBC_NOT_TABLE, DBF_ERR_VERSION);
    h->record_count = long_get(hdr + DBF_HDR_COUNT);
    h->modified = 0;
    h->update_year = hdr[DBF_HDR_YEAR];
    h->update_month = hdr[DBF_HDR_MONTH];
    h->update_day = hdr[DBF_HDR_DAY];

    // Descriptor k lies at 32 * k; the list ends at the first slot opening
    // with the terminator, at the first slot not wholly read, or at 128.
    int count = 0;
    while (count < DBF_MAX_FIELDS) {
        long at = static_cast<long>(DBF_DESC_SIZE) * (count + 1);
        if (at + DBF_DESC_SIZE > got || hdr[at] == DBF_TERMINATOR) break;
        ++count;
    }
    h->field_count = static_cast<uint8_t>(count);
    if (dbf_fields_alloc(h) != DBC_OK) return DBC_FAILED;
    uint32_t sum = 0;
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
        sum += f.length;
    }
    if (short_get(hdr + DBF_HDR_RECORD_LENGTH) != sum + 1)
        return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORD_LENGTH);
    // A record must fit the largest block with the end-of-file byte.
    if (sum + 1 > DBF_MAX_RECORD_LENGTH) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORD_LONG);
    h->header_length = short_get(hdr + DBF_HDR_HEADER_LENGTH);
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

int16_t dbf_open(const char* name, DbfHandle** handle) {
    return dbf_open_as(name, handle, DBF_OPEN_READ_WRITE);
}

int16_t dbf_open_read(const char* name, DbfHandle** handle) {
    return dbf_open_as(name, handle, DBF_OPEN_READ_ONLY);
}

// ---- close ---------------------------------------------------------------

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
    if (l.header_length < l.header_needed) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_HEADER_CUT);
    if (held < l.record_count) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORDS_MISSING);
    if (held > l.record_count) return dbc_fail(DBC_NOT_TABLE, DBF_ERR_RECORDS_UNCOUNTED);
    // A header length a byte or two off leaves the counts whole but puts
    // every record's mark among the bytes around it: the first and the last
    // record's marks tell, before any record is trusted.
    if (l.record_count > 0) {
        uint8_t first = 0, last = 0;
        if (!dbf_byte_at(handle, l.header_length, &first) ||
            (l.record_count > 1 && !dbf_byte_at(handle, end - l.record_length, &last)))
            return dbc_fail(DBC_FAILED, DBF_ERR_READ);
        if (!dbf_is_mark(first) || (l.record_count > 1 && !dbf_is_mark(last)))
            return dbc_fail(DBC_NOT_TABLE, DBF_ERR_MARKS_ASIDE);
    }
    return DBC_OK;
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
