// The table engine: dBASE III-style table files (.DBF).
//
// This is the engine's manual: every call the driver and the tools make,
// each with its contract, and every code the engine leaves in _dbcerr. The
// byte layout of the file is table/dbf_format.h; the engine's own
// machinery (the slot table, the block states, the write-back and the tail
// move of an insertion) is table/dbf_int.h.
//
// Handles. The engine keeps every open table in one of DBF_MAX_OPEN slots.
// A caller's handle (DbfHandle*) is the address of a slot; dbf_slot(n) is
// the address of slot n, in use or not. A slot is taken by a successful
// dbf_open or dbf_open_read and given back by the matching dbf_close, which
// frees it even when it fails; a failed open leaves the slot free. Every
// operation on a handle checks it first, so a handle that was closed, or
// that points anywhere but at a slot in use, gets 1 with DBF_ERR_HANDLE.
//
// Ownership. The slot owns its open file, its block buffer and its field
// array; all three are released by dbf_close and by every failed open. The
// record data buffers of dbf_read, dbf_add and dbf_write belong to the
// caller and must hold dbf_info's data_length (record length - 1) bytes.
// The engine never interprets field contents.
//
// Single-threaded use only: nothing is locked, and two handles on one file
// do not see each other's waiting changes.
//
// Statuses (common/dbc.h): 0 done; 1 failed; 2 not a table (dbf_open); 3
// record number out of range; 4 a write, or the write-back of the block, did
// not complete and data may be partly written or lost. On failure _dbcerr
// holds one of the DBF_ERR_ codes below, operation x 100 + case, and
// dbf_code_text says what it means; nothing clears it (dbf_open_read sets
// the codes of dbf_open). Record numbers count from 1 and are signed
// 32-bit; a number below 1 names no record. Three codes, DBF_ERR_STATE,
// DBF_ERR_MARK_STATE and DBF_ERR_FLUSH_STATE, name a block no operation
// leaves: a debug build stops where one is met (DBC_NEVER, common/dbc.h),
// a release build answers 1 with the code.
//
// The block. Each open table holds one block buffer, 512 to 16384 bytes
// chosen at open by the record length, through which all record access
// goes: a window of consecutive records read from the file, or a batch of
// new records waiting to be appended or inserted. Changes wait in the
// block; the file is written only when the block goes back (a write-back):
// when an operation needs the block for other records, when a batch fills
// it, and at dbf_close. Waiting new records already carry their numbers and
// can be read and marked, and the records behind an insertion point are
// numbered as they will be. A failed write-back loses what waited in the
// block; the record count and the header stay those of what reached the
// file.
//
// Costs: a window is one positioned read; a batch of appends is one
// positioned write, after a look at the file's size; any number of marks
// and rewrites inside one window cost one positioned write when the window
// goes back; an insertion batch moves the file's tail once, in chunks from
// the end backwards. (A positioned read or write is one call of the
// system; the seam counts it as the seek and the transfer it stands for.)
// A caller that moves many records in record order gives the table the
// larger block of dbf_bulk first: a block chosen by the record length holds
// as few as 7 records.
//
// Damaged files. Bytes read from a file are checked and answered with a
// status, never trusted as sizes of memory:
//   - dbf_open refuses a record length above 16383 bytes (it cannot fit the
//     largest block with the end-of-file byte): status 2 with
//     DBF_ERR_RECORD_LONG.
//   - A file shorter than its record count says: reading or marking a record
//     whose bytes are missing fails (DBF_ERR_READ, or DBF_ERR_MARK_LOAD and
//     DBF_ERR_MARK_RELOAD) and hands back nothing; a window that reaches the
//     real end of the file early is short but valid for the records it
//     holds. An insertion moves only the tail bytes that are there and
//     never moves or overwrites a byte in front of the insertion point.
//     An append write-back refuses such a file (status 1 with
//     DBF_ERR_APPEND) rather than write its batch behind the missing
//     records.
//   - File offsets are computed in 64 bits; the record count is compared
//     with record numbers in 64 bits. A table whose record count has reached
//     2^32 - 1 takes no further record (dbf_add answers 3 with
//     DBF_ERR_ADD_RANGE).
//   - A header may describe no field at all (terminator at offset 32); such
//     a table opens with no field and record length 1.
//   - dbf_open takes the record count and the header length as they stand,
//     even when the count is below the records the file holds or record 1
//     would begin inside the field descriptors; dbf_layout sets them beside
//     the file, for callers that must refuse such a table.
#ifndef VANTREL_TABLE_DBF_H
#define VANTREL_TABLE_DBF_H

#include <cstdint>

#include "common/dbc.h"

namespace vantrel {

constexpr int DBF_MAX_OPEN = 10;     // slots: tables open at one time
constexpr int DBF_MAX_FIELDS = 128;  // fields a table may have

// ---- the codes of _dbcerr --------------------------------------------------
//
// Every code the table engine sets, operation x 100 + case; dbf_code_text
// gives the text of each.

// dbf_create
constexpr int16_t DBF_ERR_NO_FIELDS = 101;     // the description has no field
constexpr int16_t DBF_ERR_MANY_FIELDS = 102;   // more than DBF_MAX_FIELDS fields
constexpr int16_t DBF_ERR_NAME = 103;          // a name longer than 10 characters
constexpr int16_t DBF_ERR_TYPE = 104;          // a type letter not C D L M N
constexpr int16_t DBF_ERR_FIELD_LENGTH = 105;  // a stored length 0 or above 254
constexpr int16_t DBF_ERR_DATA_LENGTH = 106;   // the lengths add up to more than 4000
constexpr int16_t DBF_ERR_CREATE = 107;        // the file cannot be created
constexpr int16_t DBF_ERR_CREATE_WRITE = 108;  // the header was not written whole
// dbf_open, dbf_open_read
constexpr int16_t DBF_ERR_NO_SLOT = 201;        // every slot is in use
constexpr int16_t DBF_ERR_OPEN = 202;           // the file cannot be opened
constexpr int16_t DBF_ERR_HEADER_SHORT = 203;   // fewer than 66 header bytes, or a read error
constexpr int16_t DBF_ERR_VERSION = 204;        // the version byte is neither 0x03 nor 0x83
constexpr int16_t DBF_ERR_RECORD_LENGTH = 205;  // the record length is not 1 + the field lengths
constexpr int16_t DBF_ERR_RECORD_LONG = 206;    // a record length above 16383
// dbf_close
constexpr int16_t DBF_ERR_CLOSE_SEEK = 301;   // the seek to the header's date failed
constexpr int16_t DBF_ERR_CLOSE_WRITE = 302;  // the date and count were not written whole
constexpr int16_t DBF_ERR_CLOSE_FILE = 303;   // closing the file failed
// every call on a handle
constexpr int16_t DBF_ERR_HANDLE = 390;  // not the address of a slot in use
// dbf_read
constexpr int16_t DBF_ERR_READ_RANGE = 401;  // no record of that number: the end of the table
constexpr int16_t DBF_ERR_READ_SEEK = 402;   // the seek to the record's window failed
constexpr int16_t DBF_ERR_READ = 403;        // a read error, or the file ends before the record
constexpr int16_t DBF_ERR_MARK_BYTE = 404;   // the record's deletion mark is neither " " nor "*"
// dbf_add
constexpr int16_t DBF_ERR_ADD_RANGE = 501;  // no place of that number, or the count is full
// dbf_write, dbf_delete, dbf_recall
constexpr int16_t DBF_ERR_MARK_RANGE = 701;   // no record of that number
constexpr int16_t DBF_ERR_MARK_LOAD = 702;    // the record's window cannot be read, no block held
constexpr int16_t DBF_ERR_MARK_RELOAD = 703;  // the record's window cannot be read after a write-back
constexpr int16_t DBF_ERR_MARK_STATE = 705;   // the block is in no block state
// every record call
constexpr int16_t DBF_ERR_STATE = 1001;  // the block is in no block state: no record count
// dbf_layout, dbf_check
constexpr int16_t DBF_ERR_SIZE = 1002;  // the file's size cannot be had
// dbf_check
constexpr int16_t DBF_ERR_HEADER_CUT = 1003;         // the header length cuts into the field descriptors
constexpr int16_t DBF_ERR_RECORDS_MISSING = 1004;    // the file ends before the last record counted
constexpr int16_t DBF_ERR_RECORDS_UNCOUNTED = 1005;  // the file holds whole records the header does not count
constexpr int16_t DBF_ERR_MARKS_ASIDE =
    1006;  // the first or last record has no mark where the header puts it
// the write-back of the block, in whatever call sends it back
constexpr int16_t DBF_ERR_APPEND =
    1201;  // the seek behind the last record failed, or the file ends before it
constexpr int16_t DBF_ERR_INSERT_SEEK = 1202;    // the seek to record 1 for an insertion failed
constexpr int16_t DBF_ERR_REWRITE_SEEK = 1203;   // the seek to a changed window failed
constexpr int16_t DBF_ERR_FLUSH_STATE = 1205;    // the block to write back is in no block state
constexpr int16_t DBF_ERR_WRITE = 1206;          // the block was not written whole
constexpr int16_t DBF_ERR_GAP_MEMORY = 1210;     // no memory to move the tail of an insertion
constexpr int16_t DBF_ERR_GAP_SEEK_LAST = 1211;  // the tail's position or last chunk cannot be had
constexpr int16_t DBF_ERR_GAP_READ = 1212;       // a chunk of the tail cannot be read
constexpr int16_t DBF_ERR_GAP_SEEK_MOVE = 1213;  // the seek to a chunk's new place failed
constexpr int16_t DBF_ERR_GAP_WRITE = 1214;      // a chunk of the tail was not written whole
constexpr int16_t DBF_ERR_GAP_SEEK_NEXT = 1215;  // the seek to the next chunk failed
constexpr int16_t DBF_ERR_GAP_SEEK_GAP = 1216;   // the seek to the opened gap failed
// memory
constexpr int16_t DBF_ERR_MEMORY = 3301;         // no memory for a header buffer, a block or a work area
constexpr int16_t DBF_ERR_FIELDS_MEMORY = 3401;  // no memory for the field array

// The text of a code of the table engine, worded to follow a file's name and
// a colon; null for a code the table engine never sets.
const char* dbf_code_text(int16_t code);

// ---- what a caller sees of a table -------------------------------------------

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

// An open table: one slot of the engine's table (table/dbf_int.h). Callers
// hold its address and learn what the table holds through dbf_info and
// dbf_layout.
struct DbfHandle;

// ---- slots -------------------------------------------------------------------

// The address of slot number (0 to DBF_MAX_OPEN - 1), whether in use or
// not: the handle dbf_open hands out for that slot. Null for any other
// number.
DbfHandle* dbf_slot(int number);

// The number of the slot handle is the address of, in use or not; -1 when
// it is the address of none.
int dbf_slot_number(const DbfHandle* handle);

// True when handle is the address of a slot in use: the check every call on
// a handle makes first, without touching _dbcerr.
bool dbf_slot_used(const DbfHandle* handle);

// ---- table handles -------------------------------------------------------

// Opens the table file name (read and write) in the first free slot and
// stores the slot's address in *handle; *handle is untouched on failure.
// The file's header length is taken as it stands, any type letter is
// accepted, the version byte must be 0x03 or 0x83 and the record length
// must be 1 + the sum of the field lengths. Reads the header in one read and
// writes nothing.
// Status 0; 1 with DBF_ERR_NO_SLOT, DBF_ERR_OPEN, DBF_ERR_HEADER_SHORT,
// DBF_ERR_MEMORY (the header buffer or the block), DBF_ERR_FIELDS_MEMORY;
// 2 with DBF_ERR_VERSION, DBF_ERR_RECORD_LENGTH, DBF_ERR_RECORD_LONG.
// Every failure closes the file, releases what was obtained and frees the
// slot. A file that cannot be opened (DBF_ERR_OPEN) leaves the system's
// reason in errno (ENOENT, EACCES, ...; on Windows EBUSY when another
// program holds the file without sharing it so).
int16_t dbf_open(const char* name, DbfHandle** handle);

// Opens the table file name for reading only, for a file the program may
// not change: dbf_open in every other respect, with its checks, statuses
// and codes (DBF_ERR_OPEN: the file cannot be opened for reading). A table
// only read writes nothing, through either kind of handle: dbf_close
// rewrites the header only after a write-back. A change through a
// read-only handle (dbf_add, dbf_write, dbf_delete, dbf_recall) is made in
// memory and answered 0 while it waits in the block; the write-back that
// would carry it to the file fails like any failed write-back (what waited
// is lost), in the operation that sends the block back or at the latest in
// dbf_close: 4 with DBF_ERR_WRITE, or with DBF_ERR_GAP_WRITE for an
// insertion in front of records the file holds (1 with DBF_ERR_APPEND for
// an append to a file shorter than its record count, as through any
// handle). The file keeps every byte.
int16_t dbf_open_read(const char* name, DbfHandle** handle);

// Writes back what waits in the block, rewrites the header's date (today)
// and record count, 7 bytes at offset 1 in one write, when a write-back
// happened while open, and frees the slot. Every step runs even when an
// earlier one failed; the first failure's status and code stand. A table
// that was only read is not written to. The handle is never usable after,
// whatever the status.
// Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_CLOSE_SEEK, DBF_ERR_CLOSE_FILE;
// 4 with DBF_ERR_CLOSE_WRITE or with the code of the failed write-back
// (DBF_ERR_APPEND to DBF_ERR_GAP_SEEK_GAP).
int16_t dbf_close(DbfHandle* handle);

// Describes an open table: data_length = record_length - 1, the update date
// as read at open, the field count, and a copy of each field into
// descriptors, which must hold field_count entries (DBF_MAX_FIELDS serve any
// table). Every pointer must be valid. Status 0; 1 with DBF_ERR_HANDLE.
int16_t dbf_info(DbfHandle* handle, uint16_t* data_length, uint8_t* month, uint8_t* day, uint8_t* year,
                 uint8_t* field_count, FieldDescriptor* descriptors);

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
// Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_SIZE. *layout is untouched
// unless the status is 0.
int16_t dbf_layout(DbfHandle* handle, DbfLayout* layout);

// The one test of whether a table's header agrees with its file, which
// every command and tool applies before it trusts the table: the header
// length leaves the field descriptors and their terminator whole (a longer
// header is sound: some writers leave bytes after the terminator), the
// file holds exactly the records the header counts, the last one whole,
// and the first and the last record begin with a deletion mark (a header
// length a byte off shifts every record but keeps the count). Bytes behind
// the last record that begin with the end-of-file byte 0x1A are the file's
// end, however many, never records. Reads the first and the last record's
// marks, and the byte behind the last record when the file holds more.
// *layout is set as by dbf_layout and *records_held to the whole records
// the file holds, its end not counted, whenever the status is 0 or 2.
// Records waiting in the block are not in the file: check a table before
// changing it. Other records' marks are checked as they are read.
// Status 0 sound; 2 with DBF_ERR_HEADER_CUT, DBF_ERR_RECORDS_MISSING,
// DBF_ERR_RECORDS_UNCOUNTED, then DBF_ERR_MARKS_ASIDE, the first that
// applies; 1 with DBF_ERR_HANDLE, DBF_ERR_SIZE, DBF_ERR_READ (a byte it
// reads cannot be read).
int16_t dbf_check(DbfHandle* handle, DbfLayout* layout, uint64_t* records_held);

// The block of dbf_bulk: 64 KiB less a byte, the most a block size holds,
// so that the pack moves its tables in a few thousand calls per million
// records rather than one per ten.
constexpr uint16_t DBF_BULK_BLOCK = 65535;

// Gives an open table a block of DBF_BULK_BLOCK bytes, for a caller that
// reads or appends many records in record order: windows and batches then
// hold every whole record that fits it, and appended records are handed
// to the disk every few MiB (seam_write_out) rather than all at the final
// flush. Only the block's size changes; every rule of the block holds as
// before. What waits in the block is
// written back first; a table whose block is that large already keeps it.
// Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_STATE, DBF_ERR_MEMORY (the table
// keeps its old block size and holds no block); 4 (the write-back failed,
// with its code).
int16_t dbf_bulk(DbfHandle* handle);

// Creates (or replaces) the file name as an empty table with the first
// field_count fields of descriptors, and closes it; no slot is used. Type
// letters count in either case and are stored upper case; D is stored with
// length 8, L with 1, M with 10 (and the version byte 0x83), C and N with
// the caller's length; decimals only for N. Writes header length + 1 bytes
// (header, 0x0D 0x00, 0x1A) in one write. All checks come before the file
// is created, so a refused description leaves no file.
// Status 0; 1 with DBF_ERR_MEMORY (no work area), then in this order of
// checks DBF_ERR_NO_FIELDS, DBF_ERR_MANY_FIELDS, and for each field in turn
// DBF_ERR_NAME, DBF_ERR_TYPE, DBF_ERR_FIELD_LENGTH, DBF_ERR_DATA_LENGTH;
// DBF_ERR_CREATE; 4 with DBF_ERR_CREATE_WRITE (the short file stays).
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors);
// The same, with header byte 29, the language driver (the code page the
// table's text is in), set to language_driver instead of 0; a copy of a
// table keeps its text readable by readers that decode by that byte.
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors,
                   uint8_t language_driver);

// ---- record access ---------------------------------------------------------
//
// Each of these checks the handle first (1 with DBF_ERR_HANDLE) and takes
// the table's record count, waiting new records included (1 with
// DBF_ERR_STATE when the slot's block state is none the engine knows: no
// operation leaves one so, and a debug build stops there). When
// one of them must write the block back first and the write-back fails, it
// returns 4 whatever the write-back gave, with the write-back's code in
// _dbcerr.

// Copies the record_length - 1 data bytes of record recno into data and
// sets *deleted to 1 when its mark is "*", 0 when it is " ". Any other mark
// is damage, never a deletion: the record is not handed back. Records
// waiting in the block are read as they stand in memory. A record outside
// the block loads a new window starting at recno (one positioned read of
// the block) after writing back what waited.
// Status 0; 3 with DBF_ERR_READ_RANGE (recno below 1 or above the record
// count: the end of the table); 1 with DBF_ERR_MEMORY, DBF_ERR_READ_SEEK,
// DBF_ERR_READ (read error, or the file ends before recno's bytes),
// DBF_ERR_MARK_BYTE (a mark neither " " nor "*"); 4 (write-back failed).
// data and *deleted are untouched unless the status is 0.
int16_t dbf_read(DbfHandle* handle, int32_t recno, uint8_t* data, uint8_t* deleted);

// Places a new live record holding the record_length - 1 bytes of data at
// number recno: record count + 1 appends; 1 to the record count inserts in
// front of the record that has that number now. Adds at consecutive
// numbers collect in one batch, written back when it fills the block or
// when the block is needed elsewhere.
// Status 0; 3 with DBF_ERR_ADD_RANGE (recno below 1 or above the record
// count + 1, or the count has reached 2^32 - 1); 1 with DBF_ERR_MEMORY; 4
// (a write-back failed, with its code).
int16_t dbf_add(DbfHandle* handle, int32_t recno, const uint8_t* data);

// Replaces record recno whole: mark " " and the record_length - 1 bytes of
// data, so a deleted record becomes live. A change waits in the block (a
// record elsewhere loads its window first, after writing back what waited).
// Status 0; 3 with DBF_ERR_MARK_RANGE; 1 with DBF_ERR_MEMORY,
// DBF_ERR_MARK_LOAD, DBF_ERR_MARK_RELOAD, DBF_ERR_MARK_STATE; 4 (a
// write-back failed, with its code).
int16_t dbf_write(DbfHandle* handle, int32_t recno, const uint8_t* data);

// Sets the mark of record recno to "*". Status as dbf_write.
int16_t dbf_delete(DbfHandle* handle, int32_t recno);

// Sets the mark of record recno to " ". Status as dbf_write.
int16_t dbf_recall(DbfHandle* handle, int32_t recno);

}  // namespace vantrel

#endif
