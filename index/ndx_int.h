// The index engine's own routines and work areas, shared by its files and
// by its tests; nothing outside index/ and the engine's tests includes it.
// The calls of index/ndx.h are built on these; index/ndx_format.h is the
// file layout they read and write.
//
// Invariants of the page path (the engine's files cite them by number):
//   1. path[0] .. path[top] hold pages; no entry deeper than top holds one
//      (its page is 0, and outside a call it has no buffer). top is NDX_NONE
//      when no entry holds a page. cur, pos and top are indices into path.
//   2. A page held in memory is in its in-memory form: an interior page
//      counts its rightmost item (stored count + 1). The conversion is made
//      only when a page is read (ndx_load_page) or written.
//   3. A page held never counts more than keys_per_page items, so every item
//      1..count lies inside its buffer.
//   4. No entry holds page 0, and no page is held twice on the way from
//      path[0] down to cur: a cycle of child pages is refused, not followed.
//   5. The position marks NDX_BEFORE_FIRST and NDX_PAST_END live only in
//      path[0].entry_flags, at most one of them set. The index is before its
//      first key, after its last key, or, with no mark, on the key that is
//      item path[pos].item of the leaf held by path[pos].
#ifndef VANTREL_INDEX_NDX_INT_H
#define VANTREL_INDEX_NDX_INT_H

#include <climits>
#include <cstdint>

#include "common/dbc.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace vantrel {

// Bits of NdxPathEntry::entry_flags.
enum : uint8_t {
    NDX_LOADED = 0x01,        // the entry holds a page
    NDX_CHANGED = 0x1E,       // the page must be written; set and tested as a group
    NDX_PAST_END = 0x40,      // path[0] only: positioned after the last key
    NDX_BEFORE_FIRST = 0x80,  // path[0] only: positioned before the first key
};
// Both position marks (invariant 5).
constexpr uint8_t NDX_MARKS = NDX_PAST_END | NDX_BEFORE_FIRST;

// No path entry (NdxHandle::top when no entry holds a page).
constexpr int NDX_NONE = -1;

// NdxHandle::walk_pages when the file's size could not be had: no bound.
constexpr uint64_t NDX_WALK_UNBOUNDED = ~static_cast<uint64_t>(0);

// The limits the path and its items are built on.
static_assert(NDX_PATH_DEPTH >= 2, "a root split needs a second level");
static_assert(NDX_PATH_DEPTH == 32, "the texts of 2706 and 1610 name 32 levels");
// The most items a page can count: keys_per_page * item_size fits a page and
// an item is at least a one-byte key and its 8 fixed bytes. An entry's item
// goes one past the count while a walk climbs, and is kept in a byte.
constexpr int NDX_ITEMS_MOST = (NDX_PAGE_SIZE - NDX_PAGE_ITEMS) / (NDX_ITEM_FIXED + 1);
static_assert(NDX_ITEMS_MOST + 1 <= UINT8_MAX, "an entry's item fits its byte");
static_assert(NDX_ITEM_MAX <= NDX_PAGE_SIZE - NDX_PAGE_ITEMS, "an item fits a page");

// ---- handles and the page cache (ndx_page.cpp) ------------------------------

// 0 when handle is the address of a slot of ndx_indexes in use; otherwise
// _dbcerr 1590 and 1.
int16_t ndx_validate(NdxHandle* handle);

// Makes path[cur] hold the page. REQUIRES: cur is set by the caller (the
// entry the page belongs in: its level of the tree). When the entry already
// holds the page nothing happens, not even to item or the flags, and nothing
// is read. Otherwise a changed page held there is written back first, the
// page is read into the entry's buffer (allocated on first use) and turned
// into its in-memory form, item becomes 1, the flags exactly NDX_LOADED (in
// path[0] that clears the position marks), and top follows cur down.
//   1590  not an open index                                         status 1
//   2706  cur outside the path                                      status 1
//   2707  page 0, or a page held by path[0] .. path[cur - 1]         status 1
//   2701  seek for the write-back failed                            status 1
//   2702  the write-back wrote fewer than 512 bytes                 status 4
//   2703  no memory for the page buffer                             status 1
//   2704  seek to the requested page failed                         status 1
//   2705  fewer than 512 bytes could be read                        status 1
//   2708  the page counts more than keys_per_page in memory         status 1
// After a failure the entry is not to be relied on (after 2705 and 2708 it
// names no page; after 2708 its buffer holds the page as read); every
// caller then resets the path.
int16_t ndx_load_page(NdxHandle* handle, uint32_t page);

// Empties every path entry, changed pages discarded unwritten, buffers
// released; top none, cur path[0], the index before its first key and a walk
// begun. pos is left as it was. Does nothing for a handle that is not an
// open index.
void ndx_reset_path(NdxHandle* handle);

// Begins a walk (ndx.h, the walk's bound): no key delivered yet, and the
// node pages the file holds now, from its real size. Reads nothing and
// counts no file call.
void ndx_walk_begin(NdxHandle* handle);

// ndx_read_page without its handle check and its position: loads the page
// into path[level] and copies it out, or answers the page-read failure
// (2708 with page->count set) after resetting the path. REQUIRES: handle is
// an open index.
int16_t ndx_copy_page(NdxHandle* handle, int level, uint32_t number, NdxPage* page);

// ---- insertion (ndx_insert.cpp) -----------------------------------------------

// One level of an insertion: inserts into the subtree under page, working
// in the path entry cur (cur is back there on return). The caller clears
// both output bytes first. On status 0, replace_sep = 1 asks the caller to
// overwrite its item for page with ndx_sep_left; insert_sep = 1 (only with
// replace_sep = 1) says that page split and that ndx_sep_right goes right
// after that item. Statuses and codes as ndx_add, 1601 and 1590 aside.
int16_t ndx_insert_page(NdxHandle* handle, uint32_t page, int32_t recno, const uint8_t* key,
                        uint8_t* replace_sep, uint8_t* insert_sep);

// Results of ndx_locate_item: where the pair goes among the items searched.
enum : uint8_t {
    NDX_LOCATE_AFTER = 0,   // after all of them
    NDX_LOCATE_FOUND = 1,   // the same key and record number is there
    NDX_LOCATE_BEFORE = 2,  // before the item at the position answered
};

// Finds the place of (key, recno) among the n items from *cursor, which
// the caller points at item 1 of a page whose n items lie in the buffer.
// Answers the 1-based position and leaves *cursor at that item, with
// *result an NDX_LOCATE_* value (NDX_LOCATE_AFTER: position n + 1). A
// stored record number 0 counts greater than every record number of its
// key.
uint16_t ndx_locate_item(NdxHandle* handle, uint8_t** cursor, int32_t recno, const uint8_t* key, uint8_t n,
                         uint8_t* result);

// Copies into ndx_sep_right the last item of the rightmost leaf under the
// interior item's lower page, using the page the path holds one entry below
// cur when it is that page and reading into ndx_scratch_page otherwise; the
// path is not changed and cur is back where it was on return.
//   1631  seeking to a page failed                                  status 1
//   1632  reading a page gave fewer than 512 bytes                  status 1
//   1633  a page on the way holds no items                          status 1
//   2706  the way down passes the path's last entry                 status 1
//   2708  a page on the way counts more than keys_per_page          status 1
int16_t ndx_subtree_max(const uint8_t* item, NdxHandle* handle);

// Work areas of insertion (one of each, shared by all open indexes).
extern uint8_t ndx_sep_left[NDX_ITEM_MAX];       // item to replace the parent's item for a page
extern uint8_t ndx_sep_right[NDX_ITEM_MAX];      // item for a new right page, placed after it
extern uint8_t ndx_went_right;                   // 1 when the last split put the item right
extern uint8_t ndx_scratch_page[NDX_PAGE_SIZE];  // a page read by ndx_subtree_max

// ---- helpers of every part ---------------------------------------------------

// The count rule at read time: an interior page gains its rightmost item.
// The caller has checked that the result stays within keys_per_page.
inline void ndx_count_on_read(uint8_t* page) {
    if (ndx_page_interior(page)) ++page[NDX_PAGE_COUNT];
}
// The count rule at write time: lowers an interior page's count for the
// write and answers whether it did; the count of an interior page is at
// least 1, so it never wraps. Pair with ndx_count_after_write.
inline bool ndx_count_for_write(uint8_t* page) {
    if (!ndx_page_interior(page)) return false;
    --page[NDX_PAGE_COUNT];
    return true;
}
// Restores the in-memory count after the write.
inline void ndx_count_after_write(uint8_t* page, bool lowered) {
    if (lowered) ++page[NDX_PAGE_COUNT];
}

// Key comparison of the handle's kind: an NDX_CMP_* value for a against b.
inline int16_t ndx_cmp_key(const NdxHandle* handle, const uint8_t* a, const uint8_t* b) {
    return handle->numeric == 1 ? ndx_cmp_num(a, b, handle->key_length)
                                : ndx_cmp_char(a, b, handle->key_length);
}

// Moves cur one entry deeper (towards the leaves). A damaged file whose
// child pages go deeper than the path fails here with 2706, status 1, and
// cur stays where it was: no entry past path[NDX_PATH_DEPTH - 1] is touched.
inline int16_t ndx_deeper(NdxHandle* handle) {
    if (handle->cur >= NDX_PATH_DEPTH - 1) return dbc_fail(DBC_FAILED, NDX_ERR_DEPTH);
    ++handle->cur;
    return DBC_OK;
}

}  // namespace vantrel

#endif
