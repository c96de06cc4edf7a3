// The table engine: dBASE III-style table files (.DBF).
//
// CONTRACT DRAFT: the signatures and types below are fixed; the manual text
// (statuses and _dbcerr codes of each operation) is completed by the engine.
//
// Slot model. The engine keeps every open table in one slot of the fixed
// table dbf_tables[DBF_MAX_OPEN]. A caller's handle (DbfHandle*) is the
// address of a slot; a slot is free exactly when its state is 0. The slot
// owns its block buffer and its field array. Single-threaded use only.
//
// Every operation returns a status of common/dbc.h and on failure sets
// _dbcerr to operation x 100 + case.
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
    uint8_t field_count;      // number of fields, 1-128
    FieldDescriptor* fields;  // field_count descriptors, owned by the slot
    uint16_t header_length;   // file offset of record 1
};

// The table of open tables; all zero at program start.
extern DbfHandle dbf_tables[DBF_MAX_OPEN];

int16_t dbf_open(const char* name, DbfHandle** handle);
int16_t dbf_close(DbfHandle* handle);
int16_t dbf_info(DbfHandle* handle, uint16_t* data_length, uint8_t* month, uint8_t* day,
                 uint8_t* year, uint8_t* field_count, FieldDescriptor* descriptors);
int16_t dbf_create(const char* name, uint8_t field_count, const FieldDescriptor* descriptors);
int16_t dbf_validate(DbfHandle* handle);
int16_t dbf_block_alloc(uint16_t size, DbfHandle* handle);
void dbf_block_free(DbfHandle* handle);
int16_t dbf_fields_alloc(DbfHandle* handle);
void dbf_fields_free(DbfHandle* handle);

int16_t dbf_read(DbfHandle* handle, int32_t recno, uint8_t* data, uint8_t* deleted);
int16_t dbf_add(DbfHandle* handle, int32_t recno, const uint8_t* data);
int16_t dbf_write(DbfHandle* handle, int32_t recno, const uint8_t* data);
int16_t dbf_delete(DbfHandle* handle, int32_t recno);
int16_t dbf_recall(DbfHandle* handle, int32_t recno);

// Internal routines, declared for the engine's own tests.
int16_t dbf_count(DbfHandle* handle, uint32_t* count);
int16_t dbf_fill(DbfHandle* handle, int32_t recno);
int16_t dbf_flush(DbfHandle* handle);
int16_t dbf_open_gap(int16_t os_handle, uint32_t offset, uint32_t length, uint16_t gap);

}  // namespace vantrel

#endif
