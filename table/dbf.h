// The table engine: dBASE III-style table files (.DBF).
//
// A handle is the address of one of DBF_MAX_OPEN slots, taken by a
// successful open and freed by dbf_close whatever it answers; every call on
// a handle checks it first (1 with DBF_ERR_HANDLE). Statuses are those of
// common/dbc.h; on failure _dbcerr holds a DBF_ERR_ code below. Record
// numbers count from 1. Single-threaded. The block, its costs and how
// damaged files are met are explained in table/dbf_handle.cpp and
// table/dbf_record.cpp; the byte layout is table/dbf_format.h.
#ifndef VANTREL_TABLE_DBF_H
#define VANTREL_TABLE_DBF_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dbc.h"

namespace vantrel {

constexpr int DBF_MAX_OPEN = 10;              // slots: tables open at one time
constexpr int DBF_MAX_FIELDS = 128;           // fields a table may have
constexpr int DBF_MIN_HEADER = 66;            // smallest header dbf_open takes for a table (one descriptor)
constexpr int DBF_MAX_RECORD_LENGTH = 16383;  // longest record dbf_open takes (DBF_ERR_RECORD_LONG)

// Every code the table engine leaves in _dbcerr, operation x 100 + case,
// with its text (worded to follow a file's name and a colon).
// clang-format off
#define VANTREL_DBF_CODES(X) \
    /* dbf_create */ \
    X(DBF_ERR_NO_FIELDS, 101, "the description has no field") \
    X(DBF_ERR_MANY_FIELDS, 102, "the description has more than 128 fields") \
    X(DBF_ERR_NAME, 103, "a field name is longer than 10 characters") \
    X(DBF_ERR_TYPE, 104, "a field type is none of C, D, L, M and N") \
    X(DBF_ERR_FIELD_LENGTH, 105, "a field's stored length is 0 or above 254") \
    X(DBF_ERR_DATA_LENGTH, 106, "the field lengths add up to more than 4000") \
    X(DBF_ERR_CREATE, 107, "cannot be created") \
    X(DBF_ERR_CREATE_WRITE, 108, "the new header was not written whole") \
    /* dbf_open, dbf_open_read */ \
    X(DBF_ERR_NO_SLOT, 201, "no free table slot") \
    X(DBF_ERR_OPEN, 202, "cannot be opened") \
    X(DBF_ERR_HEADER_SHORT, 203, "not a table: shorter than the smallest table header") \
    X(DBF_ERR_VERSION, 204, "not a table: the version byte is neither 0x03 nor 0x83") \
    X(DBF_ERR_RECORD_LENGTH, 205, "not a table: the record length disagrees with the field lengths") \
    X(DBF_ERR_RECORD_LONG, 206, "records longer than the engine's largest block") \
    /* dbf_close; 390 for every call on a handle */ \
    X(DBF_ERR_CLOSE_SEEK, 301, "the header's date cannot be reached") \
    X(DBF_ERR_CLOSE_WRITE, 302, "the header's date and record count were not written whole") \
    X(DBF_ERR_CLOSE_FILE, 303, "the file cannot be closed") \
    X(DBF_ERR_HANDLE, 390, "not the handle of an open table") \
    /* dbf_read */ \
    X(DBF_ERR_READ_RANGE, 401, "no record of that number: the end of the table") \
    X(DBF_ERR_READ_SEEK, 402, "the record's window cannot be reached") \
    X(DBF_ERR_READ, 403, "the record cannot be read") \
    X(DBF_ERR_MARK_BYTE, 404, "damaged: a record's deletion mark is neither a space nor *") \
    /* dbf_add */ \
    X(DBF_ERR_ADD_RANGE, 501, "no place of that number for a new record") \
    /* dbf_write, dbf_delete, dbf_recall */ \
    X(DBF_ERR_MARK_RANGE, 701, "no record of that number to change") \
    X(DBF_ERR_MARK_LOAD, 702, "the record to change cannot be read") \
    X(DBF_ERR_MARK_RELOAD, 703, "the record to change cannot be read after the write-back") \
    /* every record call; dbf_layout and dbf_check */ \
    X(DBF_ERR_STATE, 1001, "the block is in no known state") \
    X(DBF_ERR_SIZE, 1002, "the file's size cannot be had") \
    X(DBF_ERR_HEADER_CUT, 1003, "damaged: the header length cuts into the field descriptors") \
    X(DBF_ERR_RECORDS_MISSING, 1004, "damaged: the file ends before the last record its header counts") \
    X(DBF_ERR_RECORDS_UNCOUNTED, 1005, "damaged: the file holds records its header does not count") \
    X(DBF_ERR_MARKS_ASIDE, 1006, \
      "damaged: the first or last record has no deletion mark where the header length puts it") \
    /* the write-back of the block, in whatever call sends it back */ \
    X(DBF_ERR_APPEND, 1201, "new records cannot be appended behind the last record") \
    X(DBF_ERR_INSERT_SEEK, 1202, "the records cannot be reached for an insertion") \
    X(DBF_ERR_REWRITE_SEEK, 1203, "the changed records cannot be reached to write them back") \
    X(DBF_ERR_FLUSH_STATE, 1205, "the block to write back is in no known state") \
    X(DBF_ERR_WRITE, 1206, "the block was not written whole") \
    X(DBF_ERR_GAP_MEMORY, 1210, "no memory to move the records behind an insertion") \
    X(DBF_ERR_GAP_SEEK_LAST, 1211, "the end of the records behind an insertion cannot be reached") \
    X(DBF_ERR_GAP_READ, 1212, "the records behind an insertion cannot be read") \
    X(DBF_ERR_GAP_SEEK_MOVE, 1213, "the new place of records behind an insertion cannot be reached") \
    X(DBF_ERR_GAP_WRITE, 1214, "the records behind an insertion were not written whole") \
    X(DBF_ERR_GAP_SEEK_NEXT, 1215, "the next records behind an insertion cannot be reached") \
    X(DBF_ERR_GAP_SEEK_GAP, 1216, "the place of the inserted records cannot be reached") \
    /* memory */ \
    X(DBF_ERR_MEMORY, 3301, "no memory for a buffer") \
    X(DBF_ERR_FIELDS_MEMORY, 3401, "no memory for the field descriptors")
// clang-format on

VANTREL_DBF_CODES(VANTREL_CODE_CONSTANT)

// The text of a code of the list above; null for any other value.
const char* dbf_code_text(int16_t code);

// One field of a table, in memory.
struct FieldDescriptor {
    char name[11];     // NUL-terminated, at most 10 significant characters
    char type;         // type letter
    uint8_t length;    // field length in bytes
    uint8_t decimals;  // decimal count
};

// What an open table's header says, beside what its file holds now.
struct DbfLayout {
    uint32_t record_count;     // header bytes 4-7 as the table stands (grown by write-backs)
    uint16_t header_length;    // header bytes 8-9: file offset of record 1
    uint16_t header_needed;    // 32 * (field_count + 1) + 1: the descriptors and their terminator
    uint16_t record_length;    // header bytes 10-11
    uint64_t file_size;        // bytes of the file now
    uint64_t records_in_file;  // whole records between header_length and the end of the file, 0 when the file
                               // ends first
};

// An open table: one slot of the engine (table/dbf_int.h).
struct DbfHandle;

// The address of slot number (0 to DBF_MAX_OPEN - 1), in use or not; null
// for any other number.
DbfHandle* dbf_slot(int number);
// The number of the slot handle is the address of; -1 when none.
int dbf_slot_number(const DbfHandle* handle);
// True when handle is a slot in use; _dbcerr untouched.
bool dbf_slot_used(const DbfHandle* handle);

// Opens the table name read and write in the first free slot, into *handle
// (untouched on failure). Status 0; 1 with DBF_ERR_NO_SLOT, DBF_ERR_OPEN
// (errno says why), DBF_ERR_HEADER_SHORT, DBF_ERR_MEMORY, DBF_ERR_FIELDS_MEMORY;
// 2 with DBF_ERR_VERSION, DBF_ERR_RECORD_LENGTH, DBF_ERR_RECORD_LONG. A
// failure releases everything and frees the slot.
int16_t dbf_open(const char* name, DbfHandle** handle);

// dbf_open for reading only. Changes are taken in memory; their write-back
// fails (4 with DBF_ERR_WRITE or DBF_ERR_GAP_WRITE) and the file keeps every byte.
int16_t dbf_open_read(const char* name, DbfHandle** handle);

// Writes back the block, rewrites the header's date and count if a
// write-back happened, and frees the slot; every step runs, the first
// failure stands. Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_CLOSE_SEEK,
// DBF_ERR_CLOSE_FILE; 4 with DBF_ERR_CLOSE_WRITE or the write-back's code.
int16_t dbf_close(DbfHandle* handle);

// Sets data_length (record_length - 1), the update date, the field count
// and field_count descriptors (DBF_MAX_FIELDS serve any table).
// Status 0; 1 with DBF_ERR_HANDLE.
int16_t dbf_info(DbfHandle* handle, uint16_t* data_length, uint8_t* month, uint8_t* day, uint8_t* year,
                 uint8_t* field_count, FieldDescriptor* descriptors);

// Sets *layout from the slot and the file's size, reading nothing and
// making no counted seam call; waiting records are in neither count.
// Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_SIZE (*layout untouched).
int16_t dbf_layout(DbfHandle* handle, DbfLayout* layout);

// Whether the header agrees with the file: descriptors whole, the records
// counted all there and no more (0x1A bytes behind them are the end), the
// first and last record marked. Sets *layout and *records_held on 0 and 2.
// Status 0 sound; 2 with DBF_ERR_HEADER_CUT, DBF_ERR_RECORDS_MISSING,
// DBF_ERR_RECORDS_UNCOUNTED, DBF_ERR_MARKS_ASIDE, the first that applies;
// 1 with DBF_ERR_HANDLE, DBF_ERR_SIZE, DBF_ERR_READ.
int16_t dbf_check(DbfHandle* handle, DbfLayout* layout, uint64_t* records_held);

// What dbf_check found, in one phrase that follows a file's name and a
// colon: "the header counts 60 records but the file holds only 50 whole
// records", "the header length 90 cuts into the field descriptors, which
// need 97 bytes", and so on, from the code, the layout and the records
// held that dbf_check set. The caller adds its prefix and its line end.
std::string dbf_check_text(int16_t code, const DbfLayout& layout, uint64_t records_held);

// What a table header's bytes say, read without the file: what dbf_open
// takes a table by and what a repair weighs it by.
struct DbfHeader {
    uint8_t version;           // header byte 0
    bool version_known;        // 0x03 or 0x83, the versions dbf_open opens
    uint32_t record_count;     // header bytes 4-7
    uint16_t header_length;    // header bytes 8-9
    uint16_t record_length;    // header bytes 10-11
    int fields;                // descriptors in front of the list's end: the first slot that opens with
                               // the terminator or is not wholly among the bytes, or the 128th
    uint32_t field_lengths;    // their lengths added up
    bool terminated;           // the slot that ends the list is among the bytes and opens with 0x0D
    int fields_fit;            // the fewest descriptors (one or more, up to the list's end) whose lengths
                               // and the deletion byte add up to the record length; -1 when none
    uint64_t records_in_file;  // whole records between the header length and the end of a file of
                               // file_size bytes
};

// Examines the first n bytes of a table file of file_size bytes (n >=
// DBF_HDR_SIZE) into *header; reads and changes nothing else.
void dbf_header_examine(const uint8_t* bytes, std::size_t n, uint64_t file_size, DbfHeader* header);

// The block dbf_bulk gives: the most a block size holds.
constexpr uint16_t DBF_BULK_BLOCK = 65535;

// Gives the table a block of DBF_BULK_BLOCK bytes for moving many records
// in record order, after writing back what waits. Status 0; 1 with
// DBF_ERR_HANDLE, DBF_ERR_STATE, DBF_ERR_MEMORY (old size kept, no block
// held); 4 (the write-back failed).
int16_t dbf_bulk(DbfHandle* handle);
// The same with a block of the given bytes; a larger block held is kept.
int16_t dbf_block(DbfHandle* handle, uint16_t bytes);

// Creates or replaces name as an empty table of the first field_count
// descriptors, all checked before the file is made; no slot is used.
// Status 0; 1 with DBF_ERR_MEMORY, DBF_ERR_NO_FIELDS to DBF_ERR_DATA_LENGTH
// (no file made), DBF_ERR_CREATE; 4 with DBF_ERR_CREATE_WRITE (the short
// file stays).
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors);
// The same, with the language driver byte (header byte 29) set.
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors,
                   uint8_t language_driver);

// Record calls: each may answer 1 with DBF_ERR_HANDLE or DBF_ERR_STATE,
// and 4 with the write-back's code when it must write the block back first.

// Copies record recno's data bytes into data and sets *deleted (1 for "*").
// Status 0; 3 with DBF_ERR_READ_RANGE (the end of the table); 1 with
// DBF_ERR_MEMORY, DBF_ERR_READ_SEEK, DBF_ERR_READ, DBF_ERR_MARK_BYTE.
// data and *deleted are untouched unless the status is 0.
int16_t dbf_read(DbfHandle* handle, int32_t recno, uint8_t* data, uint8_t* deleted);
// As dbf_read, but a window it loads reaches from recno on to record last,
// as far as the block holds: for a caller reading scattered records in
// record-number order that knows which it reads next.
int16_t dbf_read_to(DbfHandle* handle, int32_t recno, int32_t last, uint8_t* data, uint8_t* deleted);

// Places a live record of data at recno: record count + 1 appends, a lower
// number inserts in front. Status 0; 3 with DBF_ERR_ADD_RANGE (also a full
// count); 1 with DBF_ERR_MEMORY.
int16_t dbf_add(DbfHandle* handle, int32_t recno, const uint8_t* data);

// Replaces record recno whole, live. Status 0; 3 with DBF_ERR_MARK_RANGE;
// 1 with DBF_ERR_MEMORY, DBF_ERR_MARK_LOAD, DBF_ERR_MARK_RELOAD.
int16_t dbf_write(DbfHandle* handle, int32_t recno, const uint8_t* data);
// Marks record recno deleted. Status as dbf_write.
int16_t dbf_delete(DbfHandle* handle, int32_t recno);
// Marks record recno live. Status as dbf_write.
int16_t dbf_recall(DbfHandle* handle, int32_t recno);

}  // namespace vantrel

#endif
