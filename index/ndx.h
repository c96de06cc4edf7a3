// The index engine: B-tree index files (.NDX) of fixed-length keys, each
// paired with the number of the table record it belongs to.
//
// Slot model. Every open index is one slot of ndx_indexes[NDX_MAX_OPEN], in
// static storage and zero at program start. A caller's handle (NdxHandle*)
// is the address of a slot; the slot is in use exactly when its state is
// non-zero, from a successful ndx_open to the matching ndx_close, which
// frees it even when it fails. Every operation on a handle first checks it
// with ndx_validate and answers 1 with _dbcerr 1590 for an address that is
// not the start of a slot in use.
//
// Ownership. Each slot carries a page path of NDX_PATH_DEPTH entries, one
// per tree level: path[0] holds a page of the root level, path[d] a page d
// levels below it. The path is both the whole page cache and the position.
// Each entry owns its 512-byte page buffer, allocated from the heap the
// first time its level is visited and released by ndx_close and
// ndx_reset_path; nothing else allocates per call. Callers never free or
// keep the buffers.
//
// Single-threaded. Nothing is locked. One handle carries one walk at a time,
// and the insertion work areas below are shared by all indexes, so one
// insertion runs at a time in the whole process.
//
// Invariants of the page path (the engine's files cite them by number):
//   1. path[0] .. path[top] hold pages; no entry deeper than top holds one
//      (its page is 0). top is NDX_NONE when no entry holds a page. cur,
//      pos and top are indices into path.
//   2. A page held in memory is in its in-memory form: an interior page
//      counts its rightmost item (stored count + 1). The conversion is made
//      only when a page is read or written.
//   3. A page held never counts more than keys_per_page items, so every item
//      1..count lies inside its buffer.
//   4. No entry holds page 0, and no page is held twice on the way from
//      path[0] down to cur: a cycle of child pages is refused, not followed.
//   5. The position marks NDX_BEFORE_FIRST and NDX_PAST_END live only in
//      path[0].entry_flags, at most one of them set. The index is before its
//      first key, after its last key, or, with no mark, on the key that is
//      item path[pos].item of the leaf held by path[pos].
//
// Damaged files. Bytes read from a file never lead to a read or write
// outside the path and its buffers; they are answered with a status and a
// code. The codes for damage, each with status 1 (the callers of
// ndx_load_page reset the path after them as after any status 1):
//   1406  ndx_open: header values that cannot be used safely (below);
//   2706  a descent would go deeper than path[NDX_PATH_DEPTH - 1];
//   2707  a child page is 0 (the header), or a page to be loaded is held by
//         a shallower entry;
//   2708  a page read counts more than keys_per_page items in memory;
//   2011  ndx_next: a walk would deliver more keys than the file's pages
//         can hold (pages shared by several parents, see the walk's bound).
// The file layout and the helpers shared by the engine's files are in
// index/ndx_format.h.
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
    uint64_t walk_keys;     // keys delivered since the walk began (see the walk's bound)
    uint64_t walk_pages;    // node pages of the file when the walk began; all ones: size unknown
};

// The table of open indexes; all zero at program start.
extern NdxHandle ndx_indexes[NDX_MAX_OPEN];

// ---- handles and page cache ------------------------------------------------
// Statuses: 0 done; 1 failed (_dbcerr names it); 4 a write transferred
// fewer bytes than asked; 5 the key type is invalid.

// Opens an existing index file for reading and writing and answers its slot
// in *handle (set on success only). Takes the first free slot, reads the
// 512-byte header page through a buffer freed before returning, and leaves
// the index before its first key with no page held.
//   1401  all NDX_MAX_OPEN slots are in use                        status 1
//   1402  the file cannot be opened                                status 1
//   1403  no memory for the header buffer                          status 1
//   1404  fewer than 512 bytes could be read                       status 1
//   1405  key type (byte 16) is neither 0 nor 1                    status 5
//   1406  key length 0 or above 100; numeric with key length below
//         8; item size below key length + 8 or above NDX_ITEM_MAX;
//         keys per page 0; 4 + keys per page * item size above 512 status 1
// The key type is checked before the other values. A failed open leaves the
// slot free and holds no file and no buffer.
int16_t ndx_open(const char* name, NdxHandle** handle);

// Opens an existing index file for reading only (seam_open_read) and is
// otherwise ndx_open: the same slot, checks, codes 1401 to 1406, statuses
// and position. An index only read writes nothing; a write through such a
// handle fails as a failing write does and changes nothing in the file:
//   2702  ndx_load_page writing back a changed page                 status 4
//   2802  ndx_flush, and ndx_close through it, writing a changed
//         page (an ndx_add that changed pages in place)             status 4
//   1503  ndx_close writing header bytes 0..7                       status 4
//   1606  ndx_add writing the new right page of a split             status 4
int16_t ndx_open_read(const char* name, NdxHandle** handle);

// Flushes, writes header bytes 0..7 (root and next page, one 8-byte write
// at offset 0) only when either differs from its value at open, releases
// every page buffer, closes the file and frees the slot. The first failure's
// status and code stand; the release always runs, so the handle is invalid
// afterwards whatever the status. An index only read writes nothing.
//   1590  not an open index (nothing is released)                  status 1
//   2801, 2802  as ndx_flush; the header is then not written        status 1, 4
//   1503  seeking to offset 0 or writing the 8 bytes failed         status 4
//   1504  closing the file failed                                   status 1
int16_t ndx_close(NdxHandle* handle);

// Writes every changed page held, path[top] first and path[0] last, each in
// its on-disk form, and marks every entry of the walk NDX_LOADED with the
// position marks kept. After the first failure nothing more is written but
// every changed mark is still cleared.
//   1590  not an open index                                         status 1
//   2801  seek to a changed page failed                            status 1
//   2802  writing a changed page wrote fewer than 512 bytes         status 4
int16_t ndx_flush(NdxHandle* handle);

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
//   2707  page 0, or a page held by path[0] .. path[cur - 1]         status 1
//   2701  seek for the write-back failed                            status 1
//   2702  the write-back wrote fewer than 512 bytes                 status 4
//   2703  no memory for the page buffer                             status 1
//   2704  seek to the requested page failed                         status 1
//   2705  fewer than 512 bytes could be read                        status 1
//   2708  the page counts more than keys_per_page in memory         status 1
// After a failure the entry is not to be relied on (after 2705 and 2708 it
// names no page); every caller then resets the path.
int16_t ndx_load_page(NdxHandle* handle, uint32_t page);

// Empties every path entry, changed pages discarded unwritten, buffers
// released; top none, cur path[0], the index before its first key. pos is
// left as it was. Does nothing for a handle that is not an open index.
void ndx_reset_path(NdxHandle* handle);

// ---- search and ordered traversal ------------------------------------------
// Keys pass as exactly key_length bytes, with no terminator added or
// expected; a numeric key is an 8-byte little-endian IEEE double. Outputs
// are written only where stated. Each operation answers 1 with 1590 for a
// handle that is not an open index. A walk is ndx_first, then ndx_next until
// it answers 9; to walk from a key on, ndx_find, ndx_key, then ndx_next.
//
// The walk's bound. A walk begins wherever the position is set other than by
// ndx_next: at ndx_open, ndx_first, ndx_find (whose key found counts as one
// delivered), ndx_add, and every path reset. From there the handle counts the
// keys delivered, and a sound index never delivers more than its leaves can
// hold: (P + A) * keys_per_page, with P the node pages of the file when the
// walk began (its size from seam_size, in whole pages, less the header page)
// and A the pages appended since the index was opened (next_page less its
// value at open), which may not have reached the file yet. A header's
// next_page alone counts for nothing. Pages shared by several parents pass
// the cycle check of invariant 4, each being reached from one parent at a
// time, and would make a small file yield keys_per_page ^ depth keys; the key
// beyond the bound is refused (2011). When the file's size cannot be had, the
// walk is not bounded. The count takes no memory beyond the handle.
//
//   position before  operation         status  position after
//   ---------------  ----------------  ------  --------------------------
//   any              ndx_first         0       before first
//   before first     ndx_next          0       on the first key
//   on a key         ndx_next          0       on the following key
//   on the last key  ndx_next          9       after last
//   after last       ndx_next          9       after last
//   any              ndx_find          0, 8    on the key found
//   any              ndx_find          9       after last
//   any              ndx_next, _find   1, 4    before first (path reset)
//   any              ndx_next, _find   7       as the descent left it
//   any              ndx_key           any     unchanged

// Positions before the first key; reads nothing. Status 0 (or 1, 1590).
int16_t ndx_first(NdxHandle* handle);

// Steps to the next key in index order (key, then record number) and
// writes its key (key_length bytes) and record number. From before the
// first key it descends from the root along item 1 of every level; on a key
// it climbs to the deepest level with a further item and descends from it;
// only leaf items are returned. A full walk reads every page once.
//   2010  no further key; now after the last key                    status 9
//   2020  a page with no keys: at the descent's first page          status 7
//         (an empty index: the first call answers 7, having loaded the
//         root, which cleared the before-first mark; the next answers 9),
//         deeper in the descent                                     status 1
//   2707  also: an item of an interior page without a child         status 1
//   2011  the key would be beyond the walk's bound: the file's pages
//         are shared by several parents; outputs untouched          status 1
//   2706, 2707, 2708, 2701..2705: as ndx_load_page                  status 1, 4
// After status 1 or 4 the path is reset (before the first key). A status 7
// resets nothing. An entry of the climb that holds no page counts no items.
int16_t ndx_next(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Writes the key and record number of the current key: item path[pos].item
// of the page held by path[pos], not compared with the page's count. Reads
// nothing from the file and changes no position.
//   1901  before the first key                                      status 11
//   1902  after the last key                                        status 9
//   1901  path[pos] holds no page, or its item slot lies outside the
//         page (left only by a status 7 in a damaged index)         status 11
// After ndx_find answered 7 on an empty root it answers 0 with the empty
// page's first item slot: record number 0 and zero key bytes.
int16_t ndx_key(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Positions on the first key, in index order, not less than key (compared
// over key_length bytes, record numbers taking no part: of equal keys, the
// one with the smallest record number) and writes its record number.
//   0     an equal key was found                                    status 0
//   2602  no equal key; on the next greater one                     status 8
//   2603  no key as great; after the last key, *recno untouched    status 9
//   2601  a page with no keys was met                               status 7
//   2706, 2707, 2708, 2701..2705: as ndx_load_page                  status 1, 4
// After status 1 or 4 the path is reset. A status 7 resets nothing.
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno);

// Key comparisons: 0 when a < b, 1 when equal, 2 when a > b. ndx_cmp_char
// compares n bytes as unsigned values (n = 0: equal). ndx_cmp_num compares
// the 8-byte little-endian doubles numerically, n unused; zero and negative
// zero are equal, and so are two values of which either is not a number.
// The engine uses ndx_cmp_num when numeric is 1, else ndx_cmp_char over
// key_length bytes, the stored item's key as a and the sought key as b.
int16_t ndx_cmp_char(const uint8_t* a, const uint8_t* b, int n);
int16_t ndx_cmp_num(const uint8_t* a, const uint8_t* b, int n);

// Insertion.
// One insertion runs at a time in the whole process: the work areas below
// are shared by every open index, and no other index operation may run
// inside an insertion.

// Inserts the pair (key, recno) into the open index: key is key_length
// bytes taken as they stand (an 8-byte little-endian double for a numeric
// index), recno a record number from 1. Items ascend by key, then record
// number. A page that is full splits in two; a root split grows the tree by
// a new root. Pages changed in place stay in the path, marked changed, and
// reach the file when displaced, flushed or closed; the right half of a
// split (with the new root, in one 1024-byte write) and a left half that did
// not keep the new item are written at once. root_page and next_page change
// in the handle only; ndx_close writes them. Leaves state 6 (still open),
// the position marks clear, cur path[0] and pos the leaf level's entry.
//   0     inserted, or the pair was already indexed (nothing changes)
//   1590  not an open index                                         status 1
//   1601  record number 0 or negative; nothing is touched           status 3
//   1602  no memory for the split buffer                            status 1
//   1605  seeking to the new right page failed                      status 1
//   1606  writing the right page (and new root) was short           status 4
//   1607  seeking to a left half written at once failed             status 1
//   1608  writing that left half was short                          status 4
//   1609  root split: no memory for the new root's path buffer      status 1
//         (asked for with the split buffer, before anything is written)
//   1610  root split with top already at the path's last entry      status 1
//   1611  a page to split holds fewer than 2 items                  status 1
//         (a header whose keys_per_page is 1)
//   1631, 1632, 1633: as ndx_subtree_max                            status 1
//   2706, 2707, 2708, 2701..2705: as ndx_load_page                  status 1, 4
// After any failure the path is reset: pages held, changed or not, are
// dropped unwritten; pages already written stay written.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno);

// One level of an insertion: inserts into the subtree under page, working
// in the path entry cur (cur is back there on return). The caller clears
// both output bytes first. On status 0, replace_sep = 1 asks the caller to
// overwrite its item for page with ndx_sep_left; insert_sep = 1 (only with
// replace_sep = 1) says that page split and that ndx_sep_right goes right
// after that item. Statuses and codes as ndx_add, 1601 and 1590 aside.
int16_t ndx_insert_page(NdxHandle* handle, uint32_t page, int32_t recno, const uint8_t* key,
                        uint8_t* replace_sep, uint8_t* insert_sep);

// Finds the place of (key, recno) among the n items from *cursor, which
// the caller points at item 1 of a page whose n items lie in the buffer.
// Answers the 1-based position and leaves *cursor at that item; result 0:
// after all n (position n + 1); 1: the same key and record number is
// there; 2: the pair belongs before that item. A stored record number 0
// counts greater than every record number of its key.
uint16_t ndx_locate_item(NdxHandle* handle, uint8_t** cursor, int32_t recno,
                         const uint8_t* key, uint8_t n, uint8_t* result);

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
extern uint8_t ndx_sep_left[NDX_ITEM_MAX];   // item to replace the parent's item for a page
extern uint8_t ndx_sep_right[NDX_ITEM_MAX];  // item for a new right page, placed after it
extern uint8_t ndx_went_right;               // 1 when the last split put the item right
extern uint8_t ndx_scratch_page[NDX_PAGE_SIZE];  // a page read by ndx_subtree_max

// Creation.
// Writes a new, empty index file of 1024 bytes (header page, empty root leaf
// as page 1), created or truncated, and closes it; it is not opened. Uses no
// slot. key_type is 'C', 'N' or 'D' in either case ('N' and 'D' both give
// numeric keys of length 8, key_length then ignored); key_length is 1..100
// for 'C'; key_expression is 1..449 characters of text, stored, never
// evaluated. Header: root 1, next 2, item size key length + 8, keys per
// page 504 / item size.
//   1301  key type not C, N or D                                    status 1
//   1302  key length 0 or above 100                                status 1
//   1303  no memory for the file image                              status 1
//   1304  key expression empty or 450 characters or longer         status 6
//   1305  the file cannot be created or truncated                   status 1
//   1306  fewer than 1024 bytes written; the short file is closed   status 4
// Nothing is created on disk for 1301 to 1304.
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length,
                   char key_type);

}  // namespace vantrel

#endif
