// The index engine's own routines and work areas, shared by its files and
// by its tests; nothing outside index/ and the engine's tests includes it.
// The calls of index/ndx.h are built on these; index/ndx_format.h is the
// file layout they read and write.
//
// Invariants of the page path (the engine's files cite them as P1 to P5):
//   P1. path[0] .. path[top] hold pages; no entry deeper than top holds one
//       (its page is 0, and outside a call it has no buffer). top is
//       NDX_NONE when no entry holds a page. cur, pos and top are indices
//       into path.
//   P2. A page held in memory is in its in-memory form: an interior page
//       counts its rightmost item (stored count + 1). The conversion is
//       made only when a page is read (ndx_load_page) or written.
//   P3. A page held never counts more than keys_per_page items, so every
//       item 1..count lies inside its buffer.
//   P4. No entry holds page 0, and no page is held twice on the way from
//       path[0] down to cur: a cycle of child pages is refused, not
//       followed.
//   P5. The position marks NDX_BEFORE_FIRST and NDX_PAST_END live only in
//       path[0].entry_flags, at most one of them set. The index is before
//       its first key, after its last key, or, with no mark, on the key
//       that is item path[pos].item of the leaf held by path[pos].
#ifndef VANTREL_INDEX_NDX_INT_H
#define VANTREL_INDEX_NDX_INT_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "common/dbc.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace vantrel {

// ---- the table of open indexes --------------------------------------------

// One level of the page path.
struct NdxPathEntry {
    uint32_t page;        // number of the page held; 0 when none
    uint8_t item;         // 1-based item being visited in that page
    uint8_t* buf;         // 512-byte page buffer from the heap, or null
    uint8_t entry_flags;  // NDX_LOADED and the other bits below
    uint8_t order;        // what is known of the order of its items (NDX_ORDER_*)
};

struct NdxStore;  // the page store of ndx_bulk (below)

// The read cache of an index opened for reading only (ndx_store.cpp): the
// pages last read, each in the slot its number gives (page mod
// NDX_READ_PAGES), so that a walk that comes back to a page it passed, and
// the look-ahead of a listing, read nothing again. A read that misses it
// brings a run of consecutive pages: one page at first, twice as many each
// time the walk misses near the last run, up to NDX_READ_RUN_MOST, and one
// page again after any other miss. It lives in
// the slot, so that it costs no allocation; the system gives its memory
// only to the slots a run has filled. What it keeps: a slot holds page 0
// for none, and a page it holds has the bytes the file had when it was
// read, no write through the handle having touched it since.
constexpr int NDX_READ_PAGES = 64;     // pages the cache keeps: 32 KiB
constexpr int NDX_READ_RUN_MOST = 32;  // pages one read brings at most: 16 KiB
static_assert(NDX_READ_PAGES % NDX_READ_RUN_MOST == 0 && (NDX_READ_RUN_MOST & (NDX_READ_RUN_MOST - 1)) == 0,
              "a run aligned to its length lies within the slots");

struct NdxReadCache {
    uint32_t kept[NDX_READ_PAGES];  // page held by each slot, 0 for none
    uint32_t run_first;             // the first page of the last run read
    int run;                        // pages the last run asked for; 0 before any
    // The slots' pages, slot k's at k * NDX_PAGE_SIZE: one run of bytes, so
    // that a run of pages is read into neighbouring slots in one read.
    uint8_t bytes[NDX_READ_PAGES * NDX_PAGE_SIZE];
};

// One slot of the table of open indexes: the header values, the page path
// and the state of a walk and of a build.
struct NdxHandle {
    int16_t os_handle;                  // file handle of the open index file
    uint8_t state;                      // 0 free; ndx_open sets 1
    uint32_t root_at_open;              // root_page as read at open
    uint32_t next_at_open;              // next_page as read at open
    uint32_t root_page;                 // current root page
    uint32_t next_page;                 // number the next appended page gets
    uint8_t key_length;                 // header byte 12
    uint8_t item_size;                  // header byte 18
    uint8_t keys_per_page;              // header byte 14
    uint8_t numeric;                    // 1 when the key type is 1
    NdxPathEntry path[NDX_PATH_DEPTH];  // path[0] is the root level
    int cur;                            // index into path: the entry being worked on
    int pos;                            // index into path: the entry holding the current key
    int top;                            // index into path: deepest entry holding a page, or NDX_NONE
    uint64_t walk_keys;                 // keys delivered since the walk began (the walk's bound)
    uint64_t walk_pages;                // node pages of the file for the walk's bound
    NdxStore* store;                    // the page store of ndx_bulk, or null
    uint8_t read_only;                  // 1 when opened by ndx_open_read: reads use the cache
    NdxReadCache* reads;                // the read cache of a read-only index, from its first read; or null
};

// The table of open indexes; all zero at program start. ndx_slot(n) is
// &ndx_indexes[n].
extern NdxHandle ndx_indexes[NDX_MAX_OPEN];

// Bits of NdxPathEntry::entry_flags.
enum : uint8_t {
    NDX_LOADED = 0x01,        // the entry holds a page
    NDX_CHANGED = 0x1E,       // the page must be written; set and tested as a group
    NDX_PAST_END = 0x40,      // path[0] only: positioned after the last key
    NDX_BEFORE_FIRST = 0x80,  // path[0] only: positioned before the first key
};
// Both position marks (P5).
constexpr uint8_t NDX_MARKS = NDX_PAST_END | NDX_BEFORE_FIRST;

// No path entry (NdxHandle::top when no entry holds a page).
constexpr int NDX_NONE = -1;

// NdxHandle::walk_pages when the file's size could not be had: no bound.
constexpr uint64_t NDX_WALK_UNBOUNDED = ~static_cast<uint64_t>(0);
// NdxHandle::walk_pages of a walk whose bound is not taken yet: the size is
// looked at when the walk counts its first key.
constexpr uint64_t NDX_WALK_UNTAKEN = NDX_WALK_UNBOUNDED - 1;

// NdxPathEntry::order: what is known of the order of the searched items of
// the page held (items 1 to count on a leaf, 1 to count - 1 on an interior
// page in memory form). They are in order when each is no greater than the
// next by ndx_item_order; a binary search for an insertion's place then
// finds exactly the item the item-by-item scan finds.
enum : uint8_t {
    NDX_ORDER_UNKNOWN = 0,   // nothing known; the page has not been searched since it was loaded
    NDX_ORDER_SEARCHED = 1,  // searched once by a scan; the next search checks the order first
    NDX_ORDER_KNOWN = 2,     // in order: a binary search serves
    NDX_ORDER_BROKEN = 3,    // out of order: only the scan serves, until the page is loaded again
};

// The limits the path and its items are built on.
static_assert(NDX_PATH_DEPTH >= 2, "a root split needs a second level");
static_assert(NDX_PATH_DEPTH == 32, "the texts of NDX_ERR_DEPTH and NDX_ERR_ROOT_DEPTH name 32 levels");
// The most items a page can count: keys_per_page * item_size fits a page and
// an item is at least a one-byte key and its 8 fixed bytes. An entry's item
// goes one past the count while a walk climbs, and is kept in a byte.
constexpr int NDX_ITEMS_MOST = (NDX_PAGE_SIZE - NDX_PAGE_ITEMS) / (NDX_ITEM_FIXED + 1);
static_assert(NDX_ITEMS_MOST + 1 <= UINT8_MAX, "an entry's item fits its byte");
static_assert(NDX_ITEM_MAX <= NDX_PAGE_SIZE - NDX_PAGE_ITEMS, "an item fits a page");

// ---- handles and the page cache (ndx_page.cpp) ------------------------------

// 0 when handle is the address of a slot in use (ndx_slot_used); otherwise
// 1 with NDX_ERR_HANDLE.
int16_t ndx_validate(NdxHandle* handle);

// Makes path[cur] hold the page. REQUIRES: cur is set by the caller, within
// the path (the entry the page belongs in: its level of the tree). When the
// entry already holds the page nothing happens, not even to item or the
// flags, and nothing is read. Otherwise a changed page held there is written back first, the
// page is read into the entry's buffer (allocated on first use; from the
// page store when it keeps the page) and turned into its in-memory form,
// item becomes 1, the flags exactly NDX_LOADED (in path[0] that clears the
// position marks), the order mark the store's or unknown (known for a page
// of one searched item or none), and top follows cur down.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_DEPTH (cur outside the path: a
// release build only; a debug build stops there),
// NDX_ERR_CYCLE (page 0, or a page held by path[0] .. path[cur - 1]),
// NDX_ERR_BACK_SEEK, NDX_ERR_PAGE_MEMORY, NDX_ERR_PAGE_SEEK,
// NDX_ERR_PAGE_SHORT, NDX_ERR_COUNT; 4 with NDX_ERR_BACK_WRITE. After a
// failure the entry is not to be relied on (after NDX_ERR_PAGE_SHORT and
// NDX_ERR_COUNT it names no page; after NDX_ERR_COUNT its buffer holds the
// page as read); every caller then resets the path.
int16_t ndx_load_page(NdxHandle* handle, uint32_t page);
// ndx_load_page for a caller that has validated the handle itself (the
// insertion, once per key rather than once per level): all but
// NDX_ERR_HANDLE. REQUIRES: handle is an open index.
int16_t ndx_load_valid(NdxHandle* handle, uint32_t page);

// Empties every path entry, changed pages discarded unwritten, buffers
// released; top none, cur path[0], the index before its first key and a walk
// begun. pos is left as it was. Does nothing for a handle that is not an
// open index.
void ndx_reset_path(NdxHandle* handle);

// Begins a walk (the walk's bound, index/ndx_search.cpp): no key delivered
// yet, and the bound not taken yet (NDX_WALK_UNTAKEN). Reads nothing and looks at
// nothing, so that an insertion, which begins a walk, costs no call.
void ndx_walk_begin(NdxHandle* handle);
// Takes the walk's bound: the node pages the file holds now, from its real
// size. Reads nothing and counts no file call.
void ndx_walk_take(NdxHandle* handle);

// Reads page number into path[level], level being the page's depth below
// the root in a descent (0..NDX_PATH_DEPTH - 1), and copies it out into
// *page: a page held by a shallower entry is refused as a cycle, as on the
// engine's own descents. On status 0 the path keeps the page at level, and
// cur is level. On failure the path is reset; page->count then says how
// many items a page refused for its count has in memory (all of *page else
// unset). REQUIRES: handle is an open index.
// Status 0; 1 with NDX_ERR_DEPTH (level outside the path); the other
// statuses and codes of ndx_load_page.
int16_t ndx_copy_page(NdxHandle* handle, int level, uint32_t number, NdxPage* page);

// ---- the page store (ndx_store.cpp) -------------------------------------------
//
// The store of ndx_bulk keeps pages in their on-disk form, each in the slot
// its number gives (page mod size, the store's size), so that consecutive
// pages lie side by side and a run of them goes to the file in one write.
// It starts with NDX_STORE_PAGES slots. A build that keeps reading pages back
// from the file (keys in no order, an index larger than the store) has it
// grow once, after NDX_STORE_GROW_AFTER such reads, to NDX_STORE_GROWN
// slots; a build in key order never reads a page back, and the slots past
// the first NDX_STORE_PAGES stay untouched, so the system gives them no
// memory. What it keeps true (cited as S1 to S6):
//   S1. A slot keeps page 0 for none. A page it keeps holds what the file
//       holds for that page once every waiting page is written.
//   S2. waiting counts the slots whose bytes have not reached the file. A
//       waiting page is written when its slot is wanted by another page
//       (with the waiting pages after it, as far as they follow it in slot
//       and number, NDX_STORE_RUN at most) and at a flush.
//   S3. A slot's ordered mark says its searched items are in order; it is
//       set only from a check of those bytes or of the path entry they were
//       written from.
//   S4. A read never puts a page in place of a waiting one. A leaf, read or
//       written, does not take the place of an interior page that was read
//       from the store since it came there (used); a leaf written then
//       goes to the file at once.
//   S5. Page 0 is never kept, nor a page of a run that passes the last
//       page number: those runs are written at once, after what waits.
//   S6. waiting_end lies at or beyond the end of every waiting page; a page
//       that set it and was written since leaves the file at least that
//       long, so a file shorter than waiting_end has a waiting page there.

constexpr int NDX_STORE_PAGES = 4096;                 // pages a store keeps at first: 2 MiB
constexpr int NDX_STORE_GROWN = 3 * NDX_STORE_PAGES;  // pages it keeps once grown: 6 MiB
constexpr int NDX_STORE_GROW_AFTER = 1024;            // pages read back from the file before it grows
constexpr int NDX_STORE_RUN = 64;                     // waiting pages written together at most
constexpr int64_t NDX_WRITE_OUT = 4 << 20;            // bytes of whole runs handed to the disk together

struct NdxStoreSlot {
    uint32_t page;    // page kept, 0 for none
    uint8_t waiting;  // 1 while the bytes have not reached the file
    uint8_t ordered;  // 1 when the searched items are known to be in order
    uint8_t used;     // 1 when read from the store since the page came there
};

struct NdxStore {
    int size;       // slots in use: NDX_STORE_PAGES, or NDX_STORE_GROWN
    int read_back;  // pages read back from the file while it has not grown
    NdxStoreSlot slots[NDX_STORE_GROWN];
    int waiting;                  // slots waiting
    int64_t waiting_end;          // S6; 0 when none waits
    int64_t left_from, left_end;  // whole runs written one after the other, not yet handed to the disk
    uint8_t pages[NDX_STORE_GROWN][NDX_PAGE_SIZE];  // the pages, on-disk form
};

// Writes count consecutive pages from page first, count * 512 bytes in
// their on-disk form; bit i of ordered marks page first + i as in order.
// Without a store they are written at once in one positioned write; with
// one they wait in it. Status 0; 1 with seek_code (the write could not be
// placed), 4 with write_code (it was short), for this write or for the
// waiting pages it sent on.
int16_t ndx_put_pages(NdxHandle* handle, uint32_t first, const uint8_t* bytes, int count, uint32_t ordered,
                      int16_t seek_code, int16_t write_code);

// Reads page number into buf (512 bytes, on-disk form): from the store when
// it keeps the page, else from the file in one positioned read, kept then
// by the store as its rules allow. Answers 512, SEAM_NO_PLACE when the read
// could not be placed, or what the read gave; *ordered receives the
// store's ordered mark (0 for a page read from the file).
long ndx_get_page(NdxHandle* handle, uint32_t number, uint8_t* buf, uint8_t* ordered);

// Releases the read cache; the handle has none afterwards.
void ndx_reads_free(NdxHandle* handle);

// Writes every waiting page, in page order, runs of consecutive pages in
// one write. Status 0 (at once without a store or with nothing waiting); 1
// with seek_code, 4 with write_code; what was not written stays waiting.
int16_t ndx_store_flush(NdxHandle* handle, int16_t seek_code, int16_t write_code);

// The size the file has once every waiting page is written: its size now
// (seam_size, -1 when it cannot be had), or the end of the last waiting
// page beyond it. Not counted.
int64_t ndx_file_end(NdxHandle* handle);

// Marks page number in order in the store when the store keeps it.
void ndx_store_ordered(NdxHandle* handle, uint32_t number);

// Releases the store, written or not; the handle has none afterwards.
void ndx_store_free(NdxHandle* handle);

// True when items from to to of the page (memory form, within its buffer)
// are in order, each no greater than the next by ndx_item_order
// (NdxPathEntry::order).
bool ndx_items_ordered(const NdxHandle* handle, const uint8_t* page, int from, int to);

// ---- insertion (ndx_insert.cpp) -----------------------------------------------

// One level of an insertion: inserts into the subtree under page, working
// in the path entry cur (cur is back there on return). REQUIRES: both
// output bytes cleared, handle an open index and cur the entry of page's
// level. On status 0, replace_sep = 1 asks the caller to
// overwrite its item for page with ndx_sep_left; insert_sep = 1 (only with
// replace_sep = 1) says that page split and that ndx_sep_right goes right
// after that item. Statuses and codes as ndx_add, NDX_ERR_RECNO and
// NDX_ERR_HANDLE aside.
int16_t ndx_insert_page(NdxHandle* handle, uint32_t page, int32_t recno, const uint8_t* key,
                        uint8_t* replace_sep, uint8_t* insert_sep);

// Test seam: when true, every insertion places its key by the item-by-item
// scan (ndx_locate_item), so that a test can hold what the binary search
// places against what the scan places. False in every run of the program.
extern bool ndx_scan_only;

// Results of ndx_locate_item: where the pair goes among the items searched.
enum : uint8_t {
    NDX_LOCATE_AFTER = 0,   // after all of them
    NDX_LOCATE_FOUND = 1,   // the same key and record number is there
    NDX_LOCATE_BEFORE = 2,  // before the item at the position answered
};

// Finds the place of (key, recno) among the n items from *cursor: answers
// the 1-based position of the first item not below the pair by
// ndx_item_order and leaves *cursor at that item, with *result an
// NDX_LOCATE_* value (NDX_LOCATE_AFTER: position n + 1). REQUIRES: *cursor
// points at item 1 of a page buffer whose n items lie in it, n at most
// keys_per_page (as P3 keeps for a page held).
uint16_t ndx_locate_item(NdxHandle* handle, uint8_t** cursor, int32_t recno, const uint8_t* key, uint8_t n,
                         uint8_t* result);

// Copies into ndx_sep_right the last item of the rightmost leaf under the
// interior item's lower page, using the page the path holds one entry below
// cur when it is that page and reading into ndx_scratch_page otherwise; the
// path is not changed and cur is back where it was on return.
// Status 0; 1 with NDX_ERR_MAX_SEEK, NDX_ERR_MAX_READ (a page read short),
// NDX_ERR_MAX_EMPTY (a page on the way holds no items), NDX_ERR_DEPTH (the
// way down passes the path's last entry), NDX_ERR_COUNT.
int16_t ndx_subtree_max(const uint8_t* item, NdxHandle* handle);

// Work areas of insertion (one of each, shared by all open indexes).
extern uint8_t ndx_sep_left[NDX_ITEM_MAX];       // item to replace the parent's item for a page
extern uint8_t ndx_sep_right[NDX_ITEM_MAX];      // item for a new right page, placed after it
extern uint8_t ndx_went_right;                   // 1 when the last split put the item right
extern uint8_t ndx_scratch_page[NDX_PAGE_SIZE];  // a page read by ndx_subtree_max

// ---- key comparisons (ndx_search.cpp) ---------------------------------------

// Results of the key comparisons.
constexpr int16_t NDX_CMP_LESS = 0;     // a sorts before b
constexpr int16_t NDX_CMP_EQUAL = 1;    // a and b sort together
constexpr int16_t NDX_CMP_GREATER = 2;  // a sorts after b

// Compares the 8-byte little-endian doubles a and b numerically, n unused:
// an NDX_CMP_* value. Zero and negative zero are equal, and so are two
// values of which either is not a number.
int16_t ndx_cmp_num(const uint8_t* a, const uint8_t* b, int n);

// ---- helpers of every part ---------------------------------------------------

// The count rule at read time: an interior page gains its rightmost item.
// REQUIRES: the caller has checked that the result stays within
// keys_per_page, so the count byte does not wrap.
inline void ndx_count_on_read(uint8_t* page) {
    if (ndx_page_interior(page)) {
        DBC_ASSERT(page[NDX_PAGE_COUNT] < UINT8_MAX);
        ++page[NDX_PAGE_COUNT];
    }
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

// The items a search looks at on a page in memory form: all of a leaf's,
// all but the rightmost of an interior page's.
inline int ndx_searched_items(const uint8_t* page) {
    int count = ndx_page_count(page);
    return ndx_page_interior(page) ? count - 1 : count;
}

// Eight bytes as one number whose order is theirs compared byte by byte.
inline uint64_t ndx_bytes_as_number(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
#error "the byte order of this compiler's target is unknown"
#endif
    return v;
}

// Compares n bytes of a and b as unsigned values (n = 0: equal), eight
// bytes at a time: the order of character keys. An NDX_CMP_* value.
inline int16_t ndx_cmp_char(const uint8_t* a, const uint8_t* b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = ndx_bytes_as_number(a + i);
        uint64_t y = ndx_bytes_as_number(b + i);
        if (x != y) return x < y ? NDX_CMP_LESS : NDX_CMP_GREATER;
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? NDX_CMP_LESS : NDX_CMP_GREATER;
    }
    return NDX_CMP_EQUAL;
}

// Key comparison of the handle's kind: ndx_cmp_num for a numeric index,
// else ndx_cmp_char over key_length bytes. An NDX_CMP_* value for a
// against b.
inline int16_t ndx_cmp_key(const NdxHandle* handle, const uint8_t* a, const uint8_t* b) {
    return handle->numeric == 1 ? ndx_cmp_num(a, b, handle->key_length)
                                : ndx_cmp_char(a, b, handle->key_length);
}

// The order of items (R1 of index/ndx_format.h), the one the insertion
// places by, the store and the binary search trust and ndx_check judges by:
// by key, then by record number, where a stored 0 is the greatest of its
// key and the others compare as the signed 32-bit numbers that record
// numbers are (those of 2^31 and more are negative, below every number
// ndx_add takes). A stored 0 is what other writers leave in the items of
// interior pages, whose key is the largest of the child below: an equal
// key sought there belongs in that child, so 0 must sort after every
// record number of its key. This is the order the insertion has always
// placed by; ndx_add stores only 1 to 2^31 - 1, so no leaf this engine
// wrote holds a number whose place the rule decides.
// An NDX_CMP_* value for the item (key_a, recno_a) against (key_b, recno_b).
inline int16_t ndx_item_order(const NdxHandle* handle, const uint8_t* key_a, uint32_t recno_a,
                              const uint8_t* key_b, uint32_t recno_b) {
    int16_t order = ndx_cmp_key(handle, key_a, key_b);
    if (order != NDX_CMP_EQUAL || recno_a == recno_b) return order;
    if (recno_a == 0) return NDX_CMP_GREATER;
    if (recno_b == 0) return NDX_CMP_LESS;
    return static_cast<int32_t>(recno_a) < static_cast<int32_t>(recno_b) ? NDX_CMP_LESS : NDX_CMP_GREATER;
}

// Moves cur one entry deeper (towards the leaves). A damaged file whose
// child pages go deeper than the path fails here, 1 with NDX_ERR_DEPTH, and
// cur stays where it was: no entry past path[NDX_PATH_DEPTH - 1] is touched.
inline int16_t ndx_deeper(NdxHandle* handle) {
    if (handle->cur >= NDX_PATH_DEPTH - 1) return dbc_fail(DBC_FAILED, NDX_ERR_DEPTH);
    ++handle->cur;
    return DBC_OK;
}

}  // namespace vantrel

#endif
