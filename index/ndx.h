// The index engine: B-tree index files (.NDX) of fixed-length keys, each
// paired with the number of the table record it belongs to. This header is
// what the program and the tools call; the file's layout is in
// index/ndx_format.h, the engine's own routines and the invariants of its
// page path in index/ndx_int.h.
//
// Slot model. Every open index is one slot of ndx_indexes[NDX_MAX_OPEN], in
// static storage and zero at program start. A caller's handle (NdxHandle*)
// is the address of a slot; the slot is in use exactly when its state is
// non-zero, from a successful ndx_open to the matching ndx_close, which
// frees it even when it fails. Every operation on a handle first checks it
// and answers 1 with NDX_ERR_HANDLE (1590) for an address that is not the
// start of a slot in use.
//
// Ownership. Each slot carries a page path of NDX_PATH_DEPTH entries, one
// per tree level, which is both its whole page cache and its position. Each
// entry owns its 512-byte page buffer, allocated from the heap the first
// time its level is visited and released when the index is closed or its
// path is reset; nothing else allocates per call, except ndx_check (its
// record of the pages reached). Callers never free or keep the buffers.
//
// Single-threaded. Nothing is locked. One handle carries one walk at a time,
// and the insertion work areas are shared by all indexes, so one insertion
// runs at a time in the whole process.
//
// Damaged files. Bytes read from a file never lead to a read or write
// outside the path and its buffers; they are answered with a status and a
// code. The codes for damage, each with status 1: NDX_ERR_HEADER (1406),
// NDX_ERR_DEPTH (2706), NDX_ERR_CYCLE (2707), NDX_ERR_COUNT (2708) and
// NDX_ERR_WALK (2011). After any of them the path is reset, as after every
// status 1 of a page read.
//
// Statuses (common/dbc.h): 0 done; 1 failed (_dbcerr names it); 4 a write
// transferred fewer bytes than asked; the others as each operation says.
#ifndef VANTREL_INDEX_NDX_H
#define VANTREL_INDEX_NDX_H

#include <cstdint>

#include "common/dbc.h"

namespace vantrel {

constexpr int NDX_MAX_OPEN = 10;          // slots in the table of open indexes
constexpr int NDX_PAGE_SIZE = 512;        // bytes per page
constexpr int NDX_PATH_DEPTH = 32;        // deepest tree the path can hold
constexpr int NDX_ITEM_MAX = 120;         // largest item ndx_open accepts; a key buffer of it holds any key
constexpr int NDX_EXPRESSION_ROOM = 488;  // header bytes that may hold the key expression (ndx_expression)

// One level of the page path.
struct NdxPathEntry {
    uint32_t page;        // number of the page held; 0 when none
    uint8_t item;         // 1-based item being visited in that page
    uint8_t* buf;         // 512-byte page buffer from the heap, or null
    uint8_t entry_flags;  // NDX_LOADED and the other bits of index/ndx_int.h
    uint8_t order;        // what is known of the order of its items (NDX_ORDER_* of index/ndx_int.h)
};

struct NdxStore;  // the page store of ndx_bulk (index/ndx_int.h)

// One slot of the table of open indexes. Callers read the header values
// (root_page to numeric) and state; the rest is the engine's.
struct NdxHandle {
    int16_t os_handle;                  // file handle of the open index file
    uint8_t state;                      // 0 free; ndx_open sets 1, ndx_add 6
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
    uint64_t walk_keys;                 // keys delivered since the walk began (see the walk's bound)
    uint64_t walk_pages;                // node pages of the file for the walk's bound (index/ndx_int.h)
    NdxStore* store;                    // the page store of ndx_bulk, or null
};

// The table of open indexes; all zero at program start.
extern NdxHandle ndx_indexes[NDX_MAX_OPEN];

// ---- codes ------------------------------------------------------------------
// Every value the engine leaves in _dbcerr: operation x 100 + case. Each
// operation below lists the ones it answers, with their statuses.

// ndx_create
constexpr int16_t NDX_ERR_CREATE_TYPE = 1301;    // key type not C, N or D
constexpr int16_t NDX_ERR_CREATE_LENGTH = 1302;  // key length 0 or above 100
constexpr int16_t NDX_ERR_CREATE_MEMORY = 1303;  // no memory for the file image
constexpr int16_t NDX_ERR_CREATE_EXPR = 1304;    // key expression empty, or 450 characters or longer
constexpr int16_t NDX_ERR_CREATE_FILE = 1305;    // the file cannot be created or truncated
constexpr int16_t NDX_ERR_CREATE_WRITE = 1306;   // fewer than 1024 bytes written
// ndx_open, ndx_open_read
constexpr int16_t NDX_ERR_NO_SLOT = 1401;      // all NDX_MAX_OPEN slots are in use
constexpr int16_t NDX_ERR_OPEN_FILE = 1402;    // the file cannot be opened
constexpr int16_t NDX_ERR_OPEN_MEMORY = 1403;  // no memory for the header buffer
constexpr int16_t NDX_ERR_OPEN_SHORT = 1404;   // fewer than 512 header bytes could be read
constexpr int16_t NDX_ERR_KEY_TYPE = 1405;     // key type neither 0 nor 1
constexpr int16_t NDX_ERR_HEADER = 1406;       // header values that cannot be used safely
// ndx_close, and every operation on a handle
constexpr int16_t NDX_ERR_CLOSE_HEADER = 1503;  // seeking to or writing header bytes 0..7 failed
constexpr int16_t NDX_ERR_CLOSE_FILE = 1504;    // closing the file failed
constexpr int16_t NDX_ERR_HANDLE = 1590;        // not an open index
// ndx_add
constexpr int16_t NDX_ERR_RECNO = 1601;        // record number 0 or negative
constexpr int16_t NDX_ERR_SPLIT_MEM = 1602;    // no memory for the split buffer
constexpr int16_t NDX_ERR_RIGHT_SEEK = 1605;   // seeking to the new right page failed
constexpr int16_t NDX_ERR_RIGHT_WRITE = 1606;  // writing the right page (and new root) was short
constexpr int16_t NDX_ERR_LEFT_SEEK = 1607;    // seeking to a left half written at once failed
constexpr int16_t NDX_ERR_LEFT_WRITE = 1608;   // writing that left half was short
constexpr int16_t NDX_ERR_ROOT_MEM = 1609;     // no memory for the new root's path buffer
constexpr int16_t NDX_ERR_ROOT_DEPTH = 1610;   // a root split with the path's last entry in use
constexpr int16_t NDX_ERR_SPLIT_SMALL = 1611;  // a page to split holds fewer than 2 items
constexpr int16_t NDX_ERR_MAX_SEEK = 1631;     // largest item of a subtree: seeking to a page failed
constexpr int16_t NDX_ERR_MAX_READ = 1632;     // largest item of a subtree: a page read short
constexpr int16_t NDX_ERR_MAX_EMPTY = 1633;    // largest item of a subtree: a page without items
// ndx_key
constexpr int16_t NDX_ERR_NO_CURRENT = 1901;  // before the first key, or no current key held
constexpr int16_t NDX_ERR_KEY_END = 1902;     // after the last key
// ndx_next
constexpr int16_t NDX_ERR_END = 2010;         // no further key
constexpr int16_t NDX_ERR_WALK = 2011;        // a key beyond the walk's bound
constexpr int16_t NDX_ERR_NEXT_EMPTY = 2020;  // a page with no keys on the way down
// ndx_find
constexpr int16_t NDX_ERR_FIND_EMPTY = 2601;  // a page with no keys on the way down
constexpr int16_t NDX_ERR_INEXACT = 2602;     // no equal key; on the next greater one
constexpr int16_t NDX_ERR_FIND_END = 2603;    // no key as great
// reading a page into the path (every operation that descends)
constexpr int16_t NDX_ERR_BACK_SEEK = 2701;    // seeking to write back a displaced changed page failed
constexpr int16_t NDX_ERR_BACK_WRITE = 2702;   // writing back a displaced changed page was short
constexpr int16_t NDX_ERR_PAGE_MEMORY = 2703;  // no memory for a page buffer
constexpr int16_t NDX_ERR_PAGE_SEEK = 2704;    // seeking to the page failed
constexpr int16_t NDX_ERR_PAGE_SHORT = 2705;   // fewer than 512 bytes of the page could be read
constexpr int16_t NDX_ERR_DEPTH = 2706;        // a descent would go past path[NDX_PATH_DEPTH - 1]
constexpr int16_t NDX_ERR_CYCLE = 2707;        // a child page 0, or a page held by a shallower entry
constexpr int16_t NDX_ERR_COUNT = 2708;        // a page counts more than keys_per_page items in memory
// ndx_flush, and ndx_close through it
constexpr int16_t NDX_ERR_FLUSH_SEEK = 2801;   // seeking to a changed page failed
constexpr int16_t NDX_ERR_FLUSH_WRITE = 2802;  // writing a changed page was short
// ndx_check
constexpr int16_t NDX_ERR_CHECK_MEMORY = 2901;  // no memory for the record of the pages reached
// ndx_expression
constexpr int16_t NDX_ERR_EXPRESSION = 3001;  // the header's expression bytes cannot be read
// ndx_bulk
constexpr int16_t NDX_ERR_BULK_MEMORY = 3101;  // no memory for the page store

// A short text for a code above, as the tools print it after a file's or a
// page's name; null for any other value. The texts never change, so that a
// tool's output stays the same.
const char* ndx_code_text(int16_t code);

// ---- handles ----------------------------------------------------------------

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
// slot free and holds no file and no buffer. A file that cannot be opened
// (1402) leaves the system's reason in errno (ENOENT, EACCES, ...; on
// Windows EBUSY when another program holds the file without sharing it so).
int16_t ndx_open(const char* name, NdxHandle** handle);

// Opens an existing index file for reading only (seam_open_read) and is
// otherwise ndx_open: the same slot, checks, codes 1401 to 1406, statuses
// and position. An index only read writes nothing; a write through such a
// handle fails as a failing write does and changes nothing in the file:
//   2702  a page read writing back a changed page                   status 4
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

// Writes every changed page held, deepest level first and the root level
// last, each in its on-disk form, and keeps every page held, unchanged now,
// with the position; with a page store, the pages waiting in it follow, in
// page order. After the first failure nothing more is written but every
// page is still marked unchanged.
//   1590  not an open index                                         status 1
//   2801  seek to a changed page failed                            status 1
//   2802  writing a changed page wrote fewer than 512 bytes         status 4
int16_t ndx_flush(NdxHandle* handle);

// Gives an open index a page store for a build of many keys (the pack):
// NDX_STORE_PAGES pages in memory, fixed in size whatever the index holds.
// The store keeps the pages last written and read, and keeps an interior
// page that descents come back to against the leaves that would take its
// place, so that a descent to another leaf reads from the file only what it
// does not keep. Page writes wait in it and reach the file when a page must
// take the place of one waiting (that page with the waiting pages that
// follow it, NDX_STORE_RUN at most, in one write), and at ndx_flush and
// ndx_close, all of them in page order, runs of consecutive pages in one
// write. What the file holds is then what it holds with the waiting pages
// written; every read sees the waiting pages. A failed write of waiting
// pages, or of a leaf that goes past an interior page to the file, answers
// the code (and status) of the write that sent it on: the write-back codes
// 2701 and 2702 for a page displaced from the path, 1605 to 1608 for the
// halves of a split, 2801 and 2802 for ndx_flush and ndx_close. The pages
// it could not write stay waiting. Released by ndx_close, whatever it answers. A handle that has a
// store already keeps it.
//   1590  not an open index                                         status 1
//   3101  no memory for the store; the handle goes on without one   status 1
int16_t ndx_bulk(NdxHandle* handle);
constexpr int NDX_STORE_PAGES = 4096;  // pages a store keeps: 2 MiB
constexpr int NDX_STORE_RUN = 64;      // waiting pages written together at most

// ---- search and ordered traversal ------------------------------------------
// Keys pass as exactly key_length bytes, with no terminator added or
// expected; a numeric key is an 8-byte little-endian IEEE double. Outputs
// are written only where stated. Each operation answers 1 with 1590 for a
// handle that is not an open index. A walk is ndx_first, then ndx_next until
// it answers 9; to walk from a key on, ndx_find, ndx_key, then ndx_next.
// "The page-read codes" are 2701 to 2708 (status 4 for 2702, 1 for the
// others): the failures of reading a page into the path.
//
// The walk's bound. A walk begins wherever the position is set other than by
// ndx_next: at ndx_open, ndx_first, ndx_find (whose key found counts as one
// delivered), ndx_add, ndx_read_page, and every path reset. From there the
// handle counts the keys delivered, and a sound index never delivers more
// than its leaves can hold: (P + A) * keys_per_page, with P the node pages
// of the file when the walk's first key is counted (its size from
// seam_size, in whole pages, less the header page; an insertion, which
// begins a walk, does not look) and A the pages appended since the index was opened
// (next_page less its value at open), which may not have reached the file
// yet. A header's next_page alone counts for nothing. Pages shared by
// several parents pass the refusal of cycles (2707), each being reached from
// one parent at a time, and would make a small file yield
// keys_per_page ^ depth keys; the key beyond the bound is refused (2011).
// When the file's size cannot be had, the walk is not bounded. The count
// takes no memory beyond the handle.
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
//   the page-read codes                                             status 1, 4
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
//   the page-read codes                                             status 1, 4
// After status 1 or 4 the path is reset. A status 7 resets nothing.
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno);

// Results of the key comparisons.
constexpr int16_t NDX_CMP_LESS = 0;     // a sorts before b
constexpr int16_t NDX_CMP_EQUAL = 1;    // a and b sort together
constexpr int16_t NDX_CMP_GREATER = 2;  // a sorts after b

// Key comparisons of a against b. ndx_cmp_char compares n bytes as unsigned
// values (n = 0: equal). ndx_cmp_num compares the 8-byte little-endian
// doubles numerically, n unused; zero and negative zero are equal, and so
// are two values of which either is not a number. The engine uses
// ndx_cmp_num when numeric is 1, else ndx_cmp_char over key_length bytes,
// the stored item's key as a and the sought key as b.
int16_t ndx_cmp_char(const uint8_t* a, const uint8_t* b, int n);
int16_t ndx_cmp_num(const uint8_t* a, const uint8_t* b, int n);

// ---- insertion --------------------------------------------------------------
// One insertion runs at a time in the whole process: its work areas are
// shared by every open index, and no other index operation may run inside
// an insertion.

// Inserts the pair (key, recno) into the open index: key is key_length
// bytes taken as they stand (an 8-byte little-endian double for a numeric
// index), recno a record number from 1. Items ascend by key, then record
// number. A page that is full splits in two; a root split grows the tree by
// a new root. Pages changed in place stay in the path, marked changed, and
// reach the file when displaced, flushed or closed; the right half of a
// split (with the new root, in one 1024-byte write) and a left half that did
// not keep the new item are written at once, or, with a page store
// (ndx_bulk), sent to it to wait with the others. Each page is searched for
// the new item's place item by item, or by halving where its order is
// known (NdxPathEntry::order), which finds the same place. root_page and next_page change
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
//   1631  finding the largest item under a new right page: seeking
//         to a page failed                                          status 1
//   1632  ... reading a page gave fewer than 512 bytes              status 1
//   1633  ... a page on the way holds no items                      status 1
//   the page-read codes                                             status 1, 4
// After any failure the path is reset: pages held, changed or not, are
// dropped unwritten; pages already written stay written.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno);

// ---- creation ---------------------------------------------------------------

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
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length, char key_type);

// ---- reading the header and single pages -------------------------------------
// For tools that show an index as it is: what the handle does not keep of
// the header, and any page in the form the engine holds it.

// Reads the header's expression area, its NDX_EXPRESSION_ROOM bytes from
// offset 24, into text (room for NDX_EXPRESSION_ROOM bytes) and sets
// *length to the bytes before its first zero byte: the key expression, or
// NDX_EXPRESSION_ROOM when the area holds no zero byte. Changes no position.
//   1590  not an open index                                         status 1
//   3001  seeking to the area or reading it whole failed            status 1
int16_t ndx_expression(NdxHandle* handle, uint8_t* text, int* length);

// A node page read whole, in its in-memory form: an interior page counts
// its rightmost item (index/ndx_format.h, the count rule).
struct NdxPage {
    uint32_t number;               // its page number
    int count;                     // items counted in memory
    bool interior;                 // its first item has a child
    uint8_t bytes[NDX_PAGE_SIZE];  // the page as the engine holds it; decode with ndx_page_item
};

// One item of a page, as ndx_page_item decodes it.
struct NdxItem {
    uint32_t lower;      // child page; 0 in a leaf
    uint32_t recno;      // record number
    const uint8_t* key;  // key_length bytes, inside the page (or report) it came from
};

// Reads page number through the path entry of level, the page's depth below
// the root when a descent is being read (0..NDX_PATH_DEPTH - 1): a page held
// by a shallower entry is refused as a cycle, as on the engine's own
// descents. On status 0 *page holds the page, which the path keeps, and the
// index is before its first key (a walk begins).
//   1590  not an open index                                         status 1
//   2706  level outside 0..NDX_PATH_DEPTH - 1                       status 1
//   2707  page 0, or a page held by a shallower entry               status 1
//   2708  the page counts more than keys_per_page items in memory;
//         page->count says how many (all of *page else unset)       status 1
//   2701..2705: the other page-read codes                           status 1, 4
// After a failure the path is reset (before the first key).
int16_t ndx_read_page(NdxHandle* handle, int level, uint32_t number, NdxPage* page);

// Decodes item k (1-based) of a page read from the handle's index. Answers
// false, and leaves *item alone, when k is outside 1..page->count or the
// item would not lie wholly inside the page.
bool ndx_page_item(const NdxHandle* handle, const NdxPage* page, int k, NdxItem* item);

// ---- checking the tree ---------------------------------------------------------
// The rules of a sound tree are numbered in index/ndx_format.h (the tree's
// rules); ndx_check reports every rule it finds broken by that number.

enum : uint8_t {
    NDX_RULE_ORDER = 1,      // rule 1: leaf items ascend
    NDX_RULE_SEPARATOR = 2,  // rule 2: keyed interior items copy their subtree's last item
    NDX_RULE_DEPTH = 3,      // rule 3: leaves at one depth, within the path
    NDX_RULE_COUNT = 4,      // rule 4: counts within keys per page
    NDX_RULE_REACH = 5,      // rule 5: every child a node page, reached once
    NDX_RULE_ROOT = 6,       // rule 6: the root as the header says
    NDX_RULE_KIND = 7,       // rule 7: leaf items without children, interior items with
};

// How a rule is broken. "The page" and "the item" are a report's page and
// item; "the child" is its child, the page that item leads to (or, from
// the header, the root).
enum : uint8_t {
    NDX_FAULT_ORDER = 1,       // 1: the item sorts before the leaf item before it (other)
    NDX_FAULT_SEPARATOR,       // 2: the item differs from its subtree's last item (other)
    NDX_FAULT_LEAF_DEPTH,      // 3: the page is a leaf at depth; the first leaf, other_page, at other_depth
    NDX_FAULT_TOO_DEEP,        // 3: the child would lie at depth NDX_PATH_DEPTH or deeper
    NDX_FAULT_EMPTY,           // 4: the page holds no items and is not the root
    NDX_FAULT_CHILD_OVERFULL,  // 4: the child counts count items, more than keys_per_page
    NDX_FAULT_OVERFULL,        // 4: the page counts count items, more than keys_per_page
    NDX_FAULT_UNFIT,           // 4: the page's count items do not all lie inside it
    NDX_FAULT_PAST_NEXT,       // 5, 6: the child is not below next_page
    NDX_FAULT_HEADER,          // 5, 6: the child is page 0, the header
    NDX_FAULT_TWICE,           // 5: the child was reached before
    NDX_FAULT_UNREADABLE,      // 5, 6: the child cannot be read; code says why
    NDX_FAULT_LEAF_CHILD,      // 7: the item of a leaf has a child (found.lower)
    NDX_FAULT_NO_CHILD,        // 7: the item of an interior page has none
};

// One broken rule. Keys point into the check's own buffers and are valid
// only during the call that receives the report.
struct NdxCheckReport {
    uint8_t rule;         // NDX_RULE_*: the rule broken
    uint8_t fault;        // NDX_FAULT_*: how
    uint32_t page;        // the page where it shows; 0 for the header
    int item;             // 1-based item of that page; 0 for the page as a whole
    uint32_t child;       // the page the item leads to, for the faults about it
    int16_t code;         // NDX_FAULT_UNREADABLE: the _dbcerr of the failed read
    int depth;            // depth of the page at fault (the child's when it is at fault)
    int count;            // NDX_FAULT_*OVERFULL, _UNFIT: the items counted
    NdxItem found;        // the item as it stands; key null for the header
    uint32_t other_page;  // ORDER: page of the leaf item before; LEAF_DEPTH: the first leaf
    int other_item;       // ORDER: item of the leaf item before
    int other_depth;      // LEAF_DEPTH: depth of the first leaf
    NdxItem other;        // ORDER: the leaf item before; SEPARATOR: its subtree's last item
};

// What ndx_check hands its findings and the pages it reads to.
struct NdxCheckCalls {
    void (*report)(void* context, const NdxCheckReport* report);  // each broken rule, or null
    void (*page)(void* context, const NdxPage* page, int depth);  // each page read, or null
    void* context;                                                // given to both
};

// What one ndx_check saw.
struct NdxCheckSummary {
    long reports;  // rules found broken (reports made)
    long pages;    // pages read
    long keys;     // items of the leaves read
    int depth;     // levels read: the deepest page read's depth + 1; 0 when none was read
};

// Checks the tree of an open index against the tree's rules. First writes
// the changed pages held, as ndx_flush, so that the file is the tree; then
// walks it from root_page, depth first and item by item, every page read
// through the page path as the engine's descents read it. Each page read is
// handed to calls->page before its own checks, and each broken rule to
// calls->report at the item where it shows; the walk never stops at one.
// A page reached a second time is reported (NDX_FAULT_TWICE) and not walked
// again, nor is a page that cannot be read, so the walk reads each page of
// the file at most once, whatever its items name. Its memory: one page and
// one item per level on the stack, and the record of the pages reached,
// which grows with them (a few bytes for each item of a page read).
// *summary is set whatever the status. The index is left before its first
// key with no page held (the path reset), on any status but 1590.
//   0     the walk is done; summary->reports tells whether it is sound
//   1590  not an open index (nothing is done)                       status 1
//   2801, 2802  as ndx_flush; nothing is walked                     status 1, 4
//   2901  no memory for the record of the pages reached; the walk
//         stopped there                                             status 1
int16_t ndx_check(NdxHandle* handle, const NdxCheckCalls* calls, NdxCheckSummary* summary);

}  // namespace vantrel

#endif
