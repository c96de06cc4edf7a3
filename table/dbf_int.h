// The table engine's own machinery, shared by its sources and its tests:
// the table of open tables, the block states and what they keep true, the
// block ladder, the rules the engine applies to a file's bytes, and the
// routines beneath the calls of table/dbf.h. Nothing outside table/ but the
// engine's own tests includes this header.
//
// The block buffer. Each open table holds one block through which all
// record access goes. It holds a run of consecutive records exactly as they
// lie in the file (record block_first + i at i * record_length, mark byte
// first): a window of records read from the file, or a batch of new
// records waiting to be appended or inserted. The file is written only when
// the block goes back (a write-back): when an operation needs the block for
// other records, when a batch reaches block_capacity, and at dbf_close.
// The states and what they keep true (cited as B1 to B9):
//
//   B1. No block held (block null) means block_first 0 and block_used 0.
//       A released block is obtained again, block_size bytes, by the next
//       operation that needs one.
//   B2. block_used 0: nothing waits to be written, whatever the state; an
//       empty block behaves the same in every state, and a write-back
//       always leaves the block empty.
//   B3. DBF_CLEAN: the block holds block_used records as read from the
//       file, block_first onward, or nothing: every whole record one read
//       of block_size bytes yields, at most block_size / record_length.
//       Whole records behind the count may come with it; no record number
//       reaches them, and they go back unchanged with a dirty window.
//   B4. DBF_DIRTY: as B3, and at least one record was changed in memory;
//       the whole window goes back in one write.
//   B5. DBF_APPEND: block_used new records numbered from block_first =
//       record_count + 1, to follow the file's last record.
//   B6. DBF_INSERT: block_used new records to go in front of the file's
//       record block_first, 1 <= block_first <= record_count.
//   B7. In DBF_APPEND and DBF_INSERT block_used stays below block_capacity
//       between operations, so a batch and one end-of-file byte always fit.
//   B8. The effective record count is record_count + block_used in
//       DBF_APPEND and DBF_INSERT, record_count otherwise: waiting new
//       records already carry their numbers and can be read and marked,
//       and the records behind an insertion point are numbered as they
//       will be.
//   B9. A failed write-back, seek or read releases the block (keeps B1):
//       what waited in it is lost; record_count and modified keep their
//       values.
#ifndef VANTREL_TABLE_DBF_INT_H
#define VANTREL_TABLE_DBF_INT_H

#include <cstdint>

#include "common/dbc.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace vantrel {

// ---- the table of open tables ------------------------------------------------

// One slot of the table of open tables; the block states below say what
// keeps its block members consistent.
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

// The table of open tables; all zero at program start. dbf_slot(n) is
// &dbf_tables[n].
extern DbfHandle dbf_tables[DBF_MAX_OPEN];

// Block states (DbfHandle::state); 0 means a free slot.
enum : uint8_t {
    DBF_CLEAN = 1,   // records as read, or nothing; nothing needs writing
    DBF_APPEND = 2,  // new records following the file's last record
    DBF_INSERT = 4,  // new records to insert in front of record block_first
    DBF_DIRTY = 8,   // records as read, at least one changed in memory
};

// ---- sizes -----------------------------------------------------------------

constexpr int DBF_HEADER_READ = 4200;  // bytes dbf_open reads from offset 0, and dbf_create's work area
constexpr int DBF_MOVE_CHUNK = 8192;   // chunk of the insertion tail move
constexpr uint64_t DBF_WRITE_OUT =
    4u << 20;  // bytes a bulk append lets gather before the disk is asked to write them

// One rung of the block ladder.
struct DbfRung {
    uint32_t data_max;    // longest data length (record_length - 1) the rung serves
    uint16_t block_size;  // bytes of the block it gives
};

// The block ladder: dbf_open gives a table the block of the first rung
// whose data_max its data length does not pass; the last rung takes every
// longer record. block_capacity = (block_size - 1) / record_length, so one
// byte of the block always stays free for the end-of-file byte of an
// append write-back.
constexpr DbfRung DBF_LADDER[] = {
    {64, 512}, {128, 1024}, {256, 2048}, {512, 4096}, {1024, 8192}, {UINT32_MAX, 16384},
};
constexpr int DBF_RUNGS = sizeof DBF_LADDER / sizeof DBF_LADDER[0];           // rungs of the ladder
constexpr uint16_t DBF_BLOCK_LARGEST = DBF_LADDER[DBF_RUNGS - 1].block_size;  // block of the last rung

// Each rung doubles the block of the one below and serves data lengths up
// to an eighth of its block, so every rung but the last holds at least 7
// records of any length it serves.
constexpr bool dbf_ladder_doubles() {
    for (int i = 1; i < DBF_RUNGS; ++i) {
        if (DBF_LADDER[i].block_size != 2 * DBF_LADDER[i - 1].block_size) return false;
        if (DBF_LADDER[i - 1].data_max != DBF_LADDER[i - 1].block_size / 8u) return false;
    }
    return DBF_LADDER[DBF_RUNGS - 1].data_max == UINT32_MAX;  // the last rung takes every longer record
}

// ---- what the engine refuses ---------------------------------------------

// DBF_MAX_RECORD_LENGTH (table/dbf.h) is the longest record the largest
// block can hold with one byte to spare for the end-of-file byte.

// Limits of the descriptions dbf_create accepts.
constexpr int DBF_MAX_DATA_LENGTH = 4000;  // sum of the field lengths (DBF_ERR_DATA_LENGTH)
constexpr int DBF_MAX_FIELD_LENGTH = 254;  // one field of type C or N (DBF_ERR_FIELD_LENGTH)

// DBF_MIN_HEADER (table/dbf.h) is the smallest header dbf_create writes:
// table header, one descriptor, 0x0D and 0x00. dbf_open takes a file
// shorter than this for no table (DBF_ERR_HEADER_SHORT).

// The header update of dbf_close: year, month, day and record count, in
// one write at this offset.
constexpr int DBF_HDR_UPDATE_OFFSET = DBF_HDR_YEAR;  // first rewritten byte
constexpr int DBF_HDR_UPDATE_SIZE = 7;               // bytes rewritten

static_assert(dbf_ladder_doubles(), "each rung doubles the block below and serves an eighth of its own");
static_assert(DBF_BLOCK_LARGEST <= UINT16_MAX, "block_size is 16 bits");
static_assert(DBF_MAX_RECORD_LENGTH == DBF_BLOCK_LARGEST - 1,
              "the longest record fills the largest block but for the end-of-file byte");
static_assert(DBF_MAX_DATA_LENGTH + 1 <= DBF_MAX_RECORD_LENGTH, "every table dbf_create makes opens");
static_assert(DBF_MAX_FIELD_LENGTH <= UINT8_MAX, "a field length is one byte");
static_assert(DBF_MIN_HEADER == dbf_header_length_for(1), "the smallest header holds one descriptor");
static_assert(DBF_HEADER_READ >= dbf_header_length_for(DBF_MAX_FIELDS) + 1,
              "the work area holds the largest header dbf_create writes and its end-of-file byte");
static_assert(DBF_HEADER_READ <= UINT16_MAX, "the header buffer is obtained as a block");
static_assert(DBF_MAX_FIELDS <= UINT8_MAX, "field_count is one byte");
static_assert(DBF_DESC_NAME_SIZE == sizeof(FieldDescriptor{}.name), "a name in memory is the name area");
static_assert(DBF_HDR_UPDATE_OFFSET + DBF_HDR_UPDATE_SIZE == DBF_HDR_HEADER_LENGTH,
              "the update covers the date and the record count, and no more");

// ---- slot memory ---------------------------------------------------------

// 0 when handle is the address of one of the slots and that slot is in use
// (dbf_slot_used); otherwise 1 with DBF_ERR_HANDLE.
int16_t dbf_validate(DbfHandle* handle);

// Obtains size bytes for the slot's block and records size in block_size.
// REQUIRES: no block is held. Status 0; 1 with DBF_ERR_MEMORY (block_size
// keeps its old value).
int16_t dbf_block_alloc(uint16_t size, DbfHandle* handle);

// Releases the block if one is held; block null, block_first and block_used
// 0. Whatever the block held is dropped.
void dbf_block_free(DbfHandle* handle);

// Obtains the field array for field_count descriptors. REQUIRES: no array
// is held. Status 0; 1 with DBF_ERR_FIELDS_MEMORY.
int16_t dbf_fields_alloc(DbfHandle* handle);

// Releases the field array if there is one; fields null, field_count 0.
void dbf_fields_free(DbfHandle* handle);

// ---- beneath the record calls ----------------------------------------------

// What dbf_mark changes.
enum : int16_t {
    DBF_MARK_RECORD = 0,  // the whole record: mark " " and the data bytes
    DBF_MARK_ONLY = 1,    // the mark byte only, copied from source[0]
};

// The common body of dbf_write (what DBF_MARK_RECORD, source the data),
// dbf_delete and dbf_recall (DBF_MARK_ONLY, source "*" or " "). A record
// in a waiting batch changes in memory and the state stays; a record of
// the window makes it DBF_DIRTY; a record elsewhere loads a new window
// (after writing back what waited) and makes it DBF_DIRTY.
// Status 0; 3 with DBF_ERR_MARK_RANGE; 1 with DBF_ERR_MEMORY,
// DBF_ERR_MARK_LOAD (loading the window failed, no block was held),
// DBF_ERR_MARK_RELOAD (loading it failed after the write-back),
// DBF_ERR_STATE; 4 (write-back failed).
int16_t dbf_mark(DbfHandle* handle, int32_t recno, const uint8_t* source, int16_t what);

// Loads a window starting at record recno: one positioned read of
// block_size bytes. REQUIRES: a handle in use holding a block, and
// 1 <= recno <= record_count. Status 0; 1 when the seek or the read fails
// or the file ends before recno's bytes, after releasing the block (the
// caller raises the code). The state is not changed.
int16_t dbf_fill(DbfHandle* handle, int32_t recno);

// Writes the block back according to its state and empties it: DBF_APPEND
// writes the batch and an end-of-file byte behind the last record (one
// positioned write); DBF_INSERT opens a gap in front of record block_first
// (dbf_open_gap) and writes the batch into it; DBF_DIRTY writes the whole
// window back in place; DBF_CLEAN writes nothing and keeps the block.
// On success record_count grows by the batch and modified is set. An empty
// block is status 0 with nothing done. Every failure after the handle
// check releases the block, once: callers that see the failure hold no
// block and release nothing.
// Status 0; 1 with DBF_ERR_HANDLE, DBF_ERR_APPEND (seek, append, or the
// file is shorter than its record count), DBF_ERR_INSERT_SEEK,
// DBF_ERR_REWRITE_SEEK, DBF_ERR_FLUSH_STATE (no block state, or a batch
// breaking B6 or B7: a release build only; a debug build stops there), or
// a code of dbf_open_gap; 4 with DBF_ERR_WRITE (fewer bytes written than
// the block held) or DBF_ERR_GAP_WRITE.
int16_t dbf_flush(DbfHandle* handle);

// Moves the length bytes that start offset bytes behind the file position
// at entry (the base) gap bytes toward the end of the file (offsets in 64
// bits, so that the tail of a table past 4 GiB moves too), in chunks of
// DBF_MOVE_CHUNK from the end of the region backwards, so that no byte is
// overwritten before it was read, and leaves the file positioned at base +
// offset, the start of the gap. The first gap bytes of the old region keep
// their old contents. Where the file ends inside the region, only the bytes
// that are there move; nothing in front of base + offset is ever touched.
// Status 0; 1 with DBF_ERR_GAP_MEMORY (no memory for the move buffer),
// DBF_ERR_GAP_SEEK_LAST (the base cannot be had, or the last chunk cannot
// be reached), DBF_ERR_GAP_READ, DBF_ERR_GAP_SEEK_MOVE,
// DBF_ERR_GAP_SEEK_NEXT, DBF_ERR_GAP_SEEK_GAP; 4 with DBF_ERR_GAP_WRITE.
int16_t dbf_open_gap(int16_t os_handle, uint64_t offset, uint64_t length, uint16_t gap);

// ---- test seams ----------------------------------------------------------
//
// Calls the program never makes, kept so that the tests can reach what the
// record calls do inside.

// The effective record count (B8), as every record call takes it (in 64
// bits there). Status 0; 1 with DBF_ERR_HANDLE, or with DBF_ERR_STATE when
// state is no block state (a debug build stops there). A count beyond
// 2^32 - 1 reads as 2^32 - 1.
int16_t dbf_count(DbfHandle* handle, uint32_t* count);

}  // namespace vantrel

#endif
