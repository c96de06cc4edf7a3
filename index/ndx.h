// The index engine: B-tree index files (.NDX) of fixed-length keys.
//
// CONTRACT DRAFT: the signatures and types below are fixed; the manual text
// (statuses and _dbcerr codes of each operation) is completed by the engine.
//
// Slot model. Every open index is one slot of ndx_indexes[NDX_MAX_OPEN]; a
// caller's handle (NdxHandle*) is the address of a slot, in use exactly when
// its state is non-zero. Each slot carries a page path of NDX_PATH_DEPTH
// entries, one per tree level, which is both the page cache and the position.
// Single-threaded; the insertion work areas are shared by all indexes.
#ifndef VANTREL_INDEX_NDX_H
#define VANTREL_INDEX_NDX_H

#include <cstdint>

#include "common/dbc.h"

namespace vantrel {

constexpr int NDX_MAX_OPEN = 10;    // slots in the table of open indexes
constexpr int NDX_PAGE_SIZE = 512;  // bytes per page
constexpr int NDX_PATH_DEPTH = 32;  // deepest tree the path can hold
constexpr int NDX_ITEM_MAX = 120;   // largest item the separator buffers hold

// Bits of NdxPathEntry::entry_flags.
enum : uint8_t {
    NDX_LOADED = 0x01,        // the entry holds a page
    NDX_CHANGED = 0x1E,       // the page must be written; set and tested as a group
    NDX_PAST_END = 0x40,      // path[0] only: positioned after the last key
    NDX_BEFORE_FIRST = 0x80,  // path[0] only: positioned before the first key
};

// One level of the page path.
struct NdxPathEntry {
    uint32_t page;        // number of the page held; 0 when none
    uint8_t item;         // 1-based item being visited in that page
    uint8_t* buf;         // 512-byte page buffer from the heap, or null
    uint8_t entry_flags;  // NDX_* bits above
};

// No path entry (NdxHandle::top when no entry holds a page).
constexpr int NDX_NONE = -1;

// One slot of the table of open indexes.
struct NdxHandle {
    int16_t os_handle;      // file handle of the open index file
    uint8_t state;          // 0 free; ndx_open sets 1, ndx_add 6
    uint32_t root_at_open;  // root_page as read at open
    uint32_t next_at_open;  // next_page as read at open
    uint32_t root_page;     // current root page
    uint32_t next_page;     // number the next appended page gets
    uint8_t key_length;     // header byte 12
    uint8_t item_size;      // header byte 18
    uint8_t keys_per_page;  // header byte 14
    uint8_t numeric;        // 1 when the key type is 1
    NdxPathEntry path[NDX_PATH_DEPTH];  // path[0] is the root level
    int cur;                // index into path: the entry being worked on
    int pos;                // index into path: the entry holding the current key
    int top;                // index into path: deepest entry holding a page, or NDX_NONE
};

// The table of open indexes; all zero at program start.
extern NdxHandle ndx_indexes[NDX_MAX_OPEN];

// Handles and page cache.
int16_t ndx_open(const char* name, NdxHandle** handle);
int16_t ndx_close(NdxHandle* handle);
int16_t ndx_flush(NdxHandle* handle);
int16_t ndx_validate(NdxHandle* handle);
int16_t ndx_load_page(NdxHandle* handle, uint32_t page);
void ndx_reset_path(NdxHandle* handle);

// Search and ordered traversal. Keys are key_length bytes, no terminator.
int16_t ndx_first(NdxHandle* handle);
int16_t ndx_next(NdxHandle* handle, uint8_t* key, uint32_t* recno);
int16_t ndx_key(NdxHandle* handle, uint8_t* key, uint32_t* recno);
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno);
// 0 when a < b, 1 when equal, 2 when a > b.
int16_t ndx_cmp_char(const uint8_t* a, const uint8_t* b, int n);
int16_t ndx_cmp_num(const uint8_t* a, const uint8_t* b, int n);

// Insertion.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno);
int16_t ndx_insert_page(NdxHandle* handle, uint32_t page, int32_t recno, const uint8_t* key,
                        uint8_t* replace_sep, uint8_t* insert_sep);
uint16_t ndx_locate_item(NdxHandle* handle, uint8_t** cursor, int32_t recno,
                         const uint8_t* key, uint8_t n, uint8_t* result);
int16_t ndx_subtree_max(const uint8_t* item, NdxHandle* handle);
extern uint8_t ndx_sep_left[NDX_ITEM_MAX];
extern uint8_t ndx_sep_right[NDX_ITEM_MAX];
extern uint8_t ndx_went_right;
extern uint8_t ndx_scratch_page[NDX_PAGE_SIZE];

// Creation.
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length,
                   char key_type);

}  // namespace vantrel

#endif
