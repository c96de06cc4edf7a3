// The table engine: dBASE III-style table files (.DBF).
//
// Slot model. The engine keeps every open table in one slot of the fixed
// table dbf_tables[DBF_MAX_OPEN]. A caller's handle (DbfHandle*) is the
// address of a slot; a slot is free exactly when its state is 0. A slot
// lives from a successful dbf_open or dbf_open_read to the matching
// dbf_close, which frees it even when it fails; a failed open leaves the
// slot free. Every
// operation on a handle validates it first (dbf_validate), so a handle that
// was closed, or that points anywhere but at a slot in use, gets 390.
//
// Ownership. The slot owns its open file, its block buffer (block,
// block_size bytes) and its field array (fields, field_count entries); all
// three are released by dbf_close and by every failed dbf_open. The record
// data buffers of dbf_read, dbf_add and dbf_write belong to the caller and
// must hold record_length - 1 bytes (dbf_info's data_length). The engine
// never interprets field contents.
//
// Single-threaded use only: nothing is locked, and two handles on one file
// do not see each other's waiting changes.
//
// Statuses (common/dbc.h): 0 done; 1 failed; 2 not a table (dbf_open); 3
// record number out of range; 4 a write, or the write-back of the block, did
// not complete and data may be partly written or lost. On failure _dbcerr
// is set to operation x 100 + case; nothing clears it (dbf_open_read sets
// the codes of dbf_open). Record numbers count
// from 1 and are signed 32-bit; a number below 1 names no record.
//
// The block buffer. Each open table holds one block through which all
// record access goes. It holds a run of consecutive records exactly as they
// lie in the file (record block_first + i at i * record_length, mark byte
// first): a window of records read from the file, or a batch of new
// records waiting to be appended or inserted. The file is written only when
// the block goes back (a write-back): when an operation needs the block for
// other records, when a batch reaches block_capacity, and at dbf_close.
// The states and what they keep true:
//
//   1. No block held (block null) means block_first 0 and block_used 0.
//      A released block is obtained again, block_size bytes, by the next
//      operation that needs one.
//   2. block_used 0: nothing waits to be written, whatever the state; an
//      empty block behaves the same in every state, and a write-back always
//      leaves the block empty.
//   3. DBF_CLEAN: the block holds block_used records as read from the file,
//      block_first onward, or nothing: every whole record one read of
//      block_size bytes yields, at most block_size / record_length. Whole
//      records behind the count may come with it; no record number reaches
//      them, and they go back unchanged with a dirty window.
//   4. DBF_DIRTY: as 3, and at least one record was changed in memory; the
//      whole window goes back in one write.
//   5. DBF_APPEND: block_used new records numbered from block_first =
//      record_count + 1, to follow the file's last record.
//   6. DBF_INSERT: block_used new records to go in front of the file's
//      record block_first, 1 <= block_first <= record_count.
//   7. In DBF_APPEND and DBF_INSERT block_used stays below block_capacity
//      between operations, so a batch and one end-of-file byte always fit.
//   8. The effective record count is record_count + block_used in
//      DBF_APPEND and DBF_INSERT, record_count otherwise: waiting new
//      records already carry their numbers and can be read and marked, and
//      the records behind an insertion point are numbered as they will be.
//   9. A failed write-back, seek or read releases the block (keeps 1): what
//      waited in it is lost; record_count and modified keep their values.
//
// Costs: a window is one seek and one read; a batch of appends is one seek
// and one write; any number of marks and rewrites inside one window cost
// one write when the window goes back; an insertion batch moves the file's
// tail once, in DBF_MOVE_CHUNK chunks from the end backwards.
//
// Damaged files. Bytes read from a file are checked and answered with a
// status, never trusted as sizes of memory:
//   - dbf_open refuses a record length above 16383 bytes (it cannot fit the
//     largest block with the end-of-file byte): status 2, _dbcerr 206.
//   - A file shorter than its record count says: reading or marking a record
//     whose bytes are missing fails (403, or 702/703) and hands back
//     nothing; a window that reaches the real end of the file early is short
//     but valid for the records it holds. An insertion moves only the tail
//     bytes that are there and never moves or overwrites a byte in front of
//     the insertion point.
//     An append write-back refuses such a file (1201, status 1) rather
//     than write its batch behind the missing records.
//   - File offsets are computed in 64 bits; the record count is compared
//     with record numbers in 64 bits. A table whose record count has reached
//     2^32 - 1 takes no further record (dbf_add answers 3, 501).
//   - A header may describe no field at all (terminator at offset 32); such
//     a table opens with field_count 0 and record length 1.
//   - dbf_open takes the record count and the header length as they stand,
//     even when the count is below the records the file holds or record 1
//     would begin inside the field descriptors; dbf_layout sets them beside
//     the file, for callers that must refuse such a table.
#ifndef VANTREL_TABLE_DBF_H
#define VANTREL_TABLE_DBF_H

#include <cstdint>

#include "common/dbc.h"

namespace vantrel {

constexpr int DBF_MAX_OPEN = 10;       // slots in the table of open tables
constexpr int DBF_MAX_FIELDS = 128;    // fields a table may have
constexpr int DBF_HEADER_READ = 4200;  // bytes dbf_open reads from offset 0
constexpr int DBF_MOVE_CHUNK = 8192;   // chunk of the insertion tail move

// Block states (DbfHandle::state); 0 means a free slot.
enum : uint8_t {
    DBF_CLEAN = 1,   // records as read, or nothing; nothing needs writing
    DBF_APPEND = 2,  // new records following the file's last record
    DBF_INSERT = 4,  // new records to insert in front of record block_first
    DBF_DIRTY = 8,   // records as read, at least one changed in memory
};

// One field of a table, in memory.
struct FieldDescriptor {
    char name[11];     // NUL-terminated, at most 10 significant characters
    char type;         // type letter
    uint8_t length;    // field length in bytes
    uint8_t decimals;  // decimal count
};

// What an open table's header says, beside what its file holds now.
struct DbfLayout {
    uint32_t record_count;     // header bytes 4-7 (the slot's record_count)
    uint16_t header_length;    // header bytes 8-9: file offset of record 1
    uint16_t header_needed;    // 32 * (field_count + 1) + 1: the descriptors and their terminator
    uint16_t record_length;    // header bytes 10-11
    uint64_t file_size;        // bytes of the file now
    uint64_t records_in_file;  // whole records between header_length and the end of the file, 0 when the file ends first
};

// One slot of the table of open tables.
struct DbfHandle {
    int16_t os_handle;        // file handle of the open table file
    uint8_t state;            // 0 free, else the block state
    uint32_t record_count;    // records in the file as last written
    uint16_t modified;        // set by a write-back; close rewrites the header
    uint16_t record_length;   // 1 + the sum of the field lengths
    uint16_t block_size;      // bytes of the block buffer
    uint8_t* block;           // the block buffer, or null
    uint16_t block_capacity;  // (block_size - 1) / record_length
    uint32_t block_first;     // first record held in the block; 0 when empty
    uint16_t block_used;      // records held in the block
    uint8_t update_month;     // header byte 2
    uint8_t update_day;       // header byte 3
    uint8_t update_year;      // header byte 1: year - 1900
    uint8_t field_count;      // number of fields, 1-128 (0 for a header without any)
    FieldDescriptor* fields;  // field_count descriptors, owned by the slot
    uint16_t header_length;   // file offset of record 1
};

// The table of open tables; all zero at program start.
extern DbfHandle dbf_tables[DBF_MAX_OPEN];

// ---- table handles -------------------------------------------------------
//
// Block sizes, chosen at open by the sum of the field lengths (record_length
// - 1): up to 64 -> 512, 65-128 -> 1024, 129-256 -> 2048, 257-512 -> 4096,
// 513-1024 -> 8192, above -> 16384. block_capacity = (block_size - 1) /
// record_length, so one byte of the block always stays free for the
// end-of-file byte of an append write-back.

// Opens the table file name (read and write) in the first free slot and
// stores the slot's address in *handle; *handle is untouched on failure.
// The file's header length is taken as it stands, any type letter is
// accepted, the version byte must be 0x03 or 0x83 and the record length
// must be 1 + the sum of the field lengths. Reads the header once (up to
// DBF_HEADER_READ bytes) and writes nothing.
// Status 0; 1 with 201 (all slots in use), 202 (file cannot be opened),
// 203 (fewer than 66 bytes, or a read error), 3301 (no memory for the
// header buffer or the block), 3401 (no memory for the field array);
// 2 with 204 (version byte), 205 (record length disagrees with the fields),
// 206 (record length above 16383: the block cannot hold a record).
// Every failure closes the file, releases what was obtained and frees the
// slot.
int16_t dbf_open(const char* name, DbfHandle** handle);

// Opens the table file name for reading only, for a file the program may
// not change: dbf_open in every other respect, with its checks, statuses
// and codes (202: the file cannot be opened for reading). A table only read
// writes nothing, through either kind of handle: dbf_close rewrites the
// header only after a write-back. A change through a read-only handle
// (dbf_add, dbf_write, dbf_delete, dbf_recall) is made in memory and
// answered 0 while it waits in the block; the write-back that would carry
// it to the file fails like any failed write-back (invariant 9: what waited
// is lost), in the operation that sends the block back or at the latest in
// dbf_close: 4 with 1206, or with 1214 for an insertion in front of records
// the file holds (1 with 1201 for an append to a file shorter than its
// record count, as through any handle). The file keeps every byte.
int16_t dbf_open_read(const char* name, DbfHandle** handle);

// Writes back what waits in the block, rewrites the header's date (today)
// and record count, 7 bytes at offset 1 in one write, when a write-back
// happened while open, and frees the slot. Every step runs even when an
// earlier one failed; the first failure's status and code stand. A table
// that was only read is not written to. The handle is never usable after,
// whatever the status.
// Status 0; 1 with 390, 301 (seek to the header's date), 303 (closing the
// file); 4 with 302 (date and count not written whole) or with the code of
// the failed write-back (12xx).
int16_t dbf_close(DbfHandle* handle);

// Describes an open table: data_length = record_length - 1, the update date
// as read at open, the field count, and a copy of each field into
// descriptors, which must hold field_count entries (128 serve any table).
// Every pointer must be valid. Status 0; 1 with 390.
int16_t dbf_info(DbfHandle* handle, uint16_t* data_length, uint8_t* month, uint8_t* day,
                 uint8_t* year, uint8_t* field_count, FieldDescriptor* descriptors);

// Sets an open table's header beside its file: the slot's record count,
// header length and record length, the header length its field_count
// descriptors and terminator need, the file's size now and the whole
// records between header_length and the end of the file. A sound table has
// header_length >= header_needed and records_in_file == record_count. Reads
// nothing and makes no counted seam call (the size comes from seam_size),
// so a run that calls it fails the same N-th call of a kind as one that
// does not. Records waiting in the block are not in the file: they count
// in neither number. The end-of-file byte 0x1A behind the last record is
// one byte and never makes a whole record of 2 bytes or more; with record
// length 1 it does, so a sound table of that length, ended by its
// end-of-file byte, holds record_count + 1 records by this count.
// Status 0; 1 with 390, 1002 (the file's size cannot be had). *layout is
// untouched unless the status is 0.
int16_t dbf_layout(DbfHandle* handle, DbfLayout* layout);

// Creates (or replaces) the file name as an empty table with the first
// field_count fields of descriptors, and closes it; no slot is used. Type
// letters count in either case and are stored upper case; D is stored with
// length 8, L with 1, M with 10 (and the version byte 0x83), C and N with
// the caller's length; decimals only for N. Writes header length + 1 bytes
// (header, 0x0D 0x00, 0x1A) in one write. All checks come before the file
// is created, so a refused description leaves no file.
// Status 0; 1 with 3301 (no work area), 101 (no fields), 102 (more than
// 128), 103 (a name longer than 10 characters), 104 (type not C D L M N),
// 105 (stored length 0 or above 254), 106 (lengths add up to more than
// 4000), 107 (file cannot be created); 4 with 108 (header not written
// whole; the short file stays).
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors);

// 0 when handle is the address of one of the slots and that slot is in use;
// otherwise 1 with 390.
int16_t dbf_validate(DbfHandle* handle);

// Obtains size bytes for the slot's block and records size in block_size.
// Requires that no block is held. Status 0; 1 with 3301 (block_size keeps
// its old value).
int16_t dbf_block_alloc(uint16_t size, DbfHandle* handle);

// Releases the block if one is held; block null, block_first and block_used
// 0. Whatever the block held is dropped.
void dbf_block_free(DbfHandle* handle);

// Obtains the field array for field_count descriptors. Requires that no
// array is held. Status 0; 1 with 3401.
int16_t dbf_fields_alloc(DbfHandle* handle);

// Releases the field array if there is one; fields null, field_count 0.
void dbf_fields_free(DbfHandle* handle);

// ---- record access ---------------------------------------------------------
//
// Each of these validates the handle first (1 with 390) and takes the
// effective record count (1 with 1001 when state is no block state). When
// one of them must write the block back first and the write-back fails, it
// returns 4 whatever the write-back gave, with the write-back's code in
// _dbcerr.

// Copies the record_length - 1 data bytes of record recno into data and
// sets *deleted to 1 when its mark is anything but " ", else 0. Records
// waiting in the block are read as they stand in memory. A record outside
// the block loads a new window starting at recno (one seek, one read of
// block_size bytes) after writing back what waited.
// Status 0; 3 with 401 (recno below 1 or above the effective count: the end
// of the table); 1 with 3301, 402 (seek to the window), 403 (read error, or
// the file ends before recno's bytes); 4 (write-back failed). data and
// *deleted are untouched unless the status is 0.
int16_t dbf_read(DbfHandle* handle, int32_t recno, uint8_t* data, uint8_t* deleted);

// Places a new live record holding the record_length - 1 bytes of data at
// number recno: effective count + 1 appends; 1 to the effective count
// inserts in front of the record that has that number now. Adds at
// consecutive numbers collect in one batch, written back when it reaches
// block_capacity or when the block is needed elsewhere.
// Status 0; 3 with 501 (recno below 1 or above the effective count + 1, or
// the count has reached 2^32 - 1); 1 with 3301; 4 (a write-back failed:
// the code of dbf_flush).
int16_t dbf_add(DbfHandle* handle, int32_t recno, const uint8_t* data);

// Replaces record recno whole: mark " " and the record_length - 1 bytes of
// data, so a deleted record becomes live. Status as dbf_mark.
int16_t dbf_write(DbfHandle* handle, int32_t recno, const uint8_t* data);

// Sets the mark of record recno to "*". Status as dbf_mark.
int16_t dbf_delete(DbfHandle* handle, int32_t recno);

// Sets the mark of record recno to " ". Status as dbf_mark.
int16_t dbf_recall(DbfHandle* handle, int32_t recno);

// ---- internal routines, declared for the engine's own tests ------------

// What dbf_mark changes.
enum : int16_t {
    DBF_MARK_RECORD = 0,  // the whole record: mark " " and the data bytes
    DBF_MARK_ONLY = 1,    // the mark byte only, copied from source[0]
};

// The effective record count (invariant 8). Status 0; 1 with 390, or with
// 1001 when state is no block state. A count beyond 2^32 - 1 reads as
// 2^32 - 1.
int16_t dbf_count(DbfHandle* handle, uint32_t* count);

// The common body of dbf_write (what DBF_MARK_RECORD, source the data),
// dbf_delete and dbf_recall (DBF_MARK_ONLY, source "*" or " "). A record
// in a waiting batch changes in memory and the state stays; a record of
// the window makes it DBF_DIRTY; a record elsewhere loads a new window
// (after writing back what waited) and makes it DBF_DIRTY.
// Status 0; 3 with 701; 1 with 3301, 702 (loading the window failed, no
// block was held), 703 (loading it failed after the write-back), 705
// (state is no block state); 4 (write-back failed).
int16_t dbf_mark(DbfHandle* handle, int32_t recno, const uint8_t* source, int16_t what);

// Loads a window starting at record recno: one seek, one read of
// block_size bytes. Requires a validated handle holding a block, with
// 1 <= recno <= record_count. Status 0; 1 when the seek or the read fails
// or the file ends before recno's bytes, after releasing the block (the
// caller sets the code). The state is not changed.
int16_t dbf_fill(DbfHandle* handle, int32_t recno);

// Writes the block back according to its state and empties it: DBF_APPEND
// writes the batch and an end-of-file byte behind the last record (one
// seek, one write); DBF_INSERT opens a gap in front of record block_first
// (dbf_open_gap) and writes the batch into it; DBF_DIRTY writes the whole
// window back in place; DBF_CLEAN writes nothing and keeps the block.
// On success record_count grows by the batch and modified is set. An empty
// block is status 0 with nothing done. Every failure releases the block.
// Status 0; 1 with 390, 1201 (seek, append, or the file is shorter than
// its record count), 1202 (seek, insert), 1203
// (seek, rewrite), 1205 (state is no block state), 1210-1213, 1215, 1216
// (dbf_open_gap); 4 with 1206 (fewer bytes written than the block held) or
// 1214.
int16_t dbf_flush(DbfHandle* handle);

// Moves the length bytes that start offset bytes behind the file position
// at entry (the base) gap bytes toward the end of the file, in chunks of
// DBF_MOVE_CHUNK from the end of the region backwards, so that no byte is
// overwritten before it was read, and leaves the file positioned at base +
// offset, the start of the gap. The first gap bytes of the old region keep
// their old contents. Where the file ends inside the region, only the bytes
// that are there move; nothing in front of base + offset is ever touched.
// Status 0; 1 with 1210 (no memory for the move buffer), 1211 (seek to the
// last chunk), 1212 (read error), 1213 (seek to a chunk's new place), 1215
// (seek to the next chunk), 1216 (seek to the gap); 4 with 1214 (a chunk
// not written whole).
int16_t dbf_open_gap(int16_t os_handle, uint32_t offset, uint32_t length, uint16_t gap);

}  // namespace vantrel

#endif
