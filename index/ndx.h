// The index engine: B-tree index files (.NDX) of fixed-length keys, each
// paired with the number of the table record it belongs to.
//
// This is the engine's manual: every call the program and the tools make,
// each with its contract, and every code the engine leaves in _dbcerr. The
// byte layout of the file and the rules of a sound tree are
// index/ndx_format.h; the engine's own machinery (the slot table, the page
// path and its invariants, the page store, the insertion's work areas) is
// index/ndx_int.h.
//
// Handles. The engine keeps every open index in one of NDX_MAX_OPEN slots.
// A caller's handle (NdxHandle*) is the address of a slot; ndx_slot(n) is
// the address of slot n, in use or not. A slot is taken by a successful
// ndx_open or ndx_open_read and given back by the matching ndx_close, which
// frees it even when it fails; a failed open leaves the slot free. Every
// operation on a handle checks it first, so a handle that was closed, or
// that points anywhere but at a slot in use, gets 1 with NDX_ERR_HANDLE.
//
// Ownership. The slot owns its open file and its page path: one 512-byte
// page buffer per tree level, from the heap the first time the level is
// visited, which is both the slot's whole page cache and its position.
// They are released by ndx_close and whenever the path is reset. Callers
// never free or keep them; the engine allocates nothing else per call but
// the record of the pages ndx_check reaches.
//
// Single-threaded use only: nothing is locked. One handle carries one walk
// at a time, and the insertion's work areas are shared by all indexes, so
// one insertion runs at a time in the whole process.
//
// Statuses (common/dbc.h): 0 done; 1 failed; 4 a write transferred fewer
// bytes than asked; the others as each call says. On failure, and at the
// ordinary ends of a walk or a search, _dbcerr holds one of the NDX_ERR_
// codes below, operation x 100 + case, and ndx_code_text says what it
// means; nothing clears it.
//
// Damaged files. Bytes read from a file are checked and answered with a
// status, never trusted as sizes of memory or depths of the path: a header
// that cannot be used safely (NDX_ERR_HEADER), a descent deeper than the
// path (NDX_ERR_DEPTH), a child page that is the header or already on the
// way down (NDX_ERR_CYCLE), a page counting more items than a page holds
// (NDX_ERR_COUNT) and a walk longer than the file's pages allow
// (NDX_ERR_WALK) all answer 1, and the path is reset after them, as after
// every failed page read.
#ifndef VANTREL_INDEX_NDX_H
#define VANTREL_INDEX_NDX_H

#include <cstdint>

#include "common/dbc.h"

namespace vantrel {

constexpr int NDX_MAX_OPEN = 10;          // slots: indexes open at one time
constexpr int NDX_PAGE_SIZE = 512;        // bytes per page
constexpr int NDX_PATH_DEPTH = 32;        // levels of the deepest tree the engine reads
constexpr int NDX_ITEM_MAX = 120;         // largest item ndx_open accepts; a key buffer of it holds any key
constexpr int NDX_EXPRESSION_ROOM = 488;  // header bytes that may hold the key expression (ndx_expression)

// An open index: one slot of the engine's table (index/ndx_int.h). Callers
// hold its address and learn what the index is through ndx_info.
struct NdxHandle;

// ---- the codes of _dbcerr --------------------------------------------------
//
// Every code the index engine sets, operation x 100 + case; ndx_code_text
// gives the text of each.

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
constexpr int16_t NDX_ERR_KEY_TYPE = 1405;     // key type (header byte 16) neither 0 nor 1
constexpr int16_t NDX_ERR_HEADER = 1406;       // key length, item size or keys per page cannot be used safely
// ndx_close, and every call on a handle
constexpr int16_t NDX_ERR_CLOSE_HEADER = 1503;  // seeking to or writing header bytes 0..7 failed
constexpr int16_t NDX_ERR_CLOSE_FILE = 1504;    // closing the file failed
constexpr int16_t NDX_ERR_HANDLE = 1590;        // not the address of a slot in use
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
// reading a page into the path: every call that descends
constexpr int16_t NDX_ERR_BACK_SEEK = 2701;    // seeking to write back a displaced changed page failed
constexpr int16_t NDX_ERR_BACK_WRITE = 2702;   // writing back a displaced changed page was short
constexpr int16_t NDX_ERR_PAGE_MEMORY = 2703;  // no memory for a page buffer
constexpr int16_t NDX_ERR_PAGE_SEEK = 2704;    // seeking to the page failed
constexpr int16_t NDX_ERR_PAGE_SHORT = 2705;   // fewer than 512 bytes of the page could be read
constexpr int16_t NDX_ERR_DEPTH = 2706;        // a descent would go past the path's last level
constexpr int16_t NDX_ERR_CYCLE = 2707;        // a child page 0, or a page held by a shallower level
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

// The page-read codes, NDX_ERR_BACK_SEEK to NDX_ERR_COUNT: the failures of
// reading a page into the path, each status 1 but NDX_ERR_BACK_WRITE (4).
// A call that descends answers any of them.

// A short text for a code above, worded to follow a file's or a page's name
// and a colon; null for any other value. The texts never change, so that a
// tool's output stays the same.
const char* ndx_code_text(int16_t code);

// ---- slots -------------------------------------------------------------------

// The address of slot number (0 to NDX_MAX_OPEN - 1), whether in use or
// not: the handle ndx_open hands out for that slot. Null for any other
// number.
NdxHandle* ndx_slot(int number);

// The number of the slot handle is the address of, in use or not; -1 when
// it is the address of none.
int ndx_slot_number(const NdxHandle* handle);

// True when handle is the address of a slot in use: the check every call on
// a handle makes first, without touching _dbcerr.
bool ndx_slot_used(const NdxHandle* handle);

// ---- index handles -----------------------------------------------------------

// Opens the index file name (read and write) in the first free slot and
// stores the slot's address in *handle; *handle is untouched on failure.
// Reads the 512-byte header page in one read and leaves the index before
// its first key with no page held. The key type is checked before the other
// header values. Every failure closes the file, releases the header buffer
// and frees the slot. A file that cannot be opened (NDX_ERR_OPEN_FILE)
// leaves the system's reason in errno (ENOENT, EACCES, ...; on Windows
// EBUSY when another program holds the file without sharing it so).
// Status 0; 1 with NDX_ERR_NO_SLOT, NDX_ERR_OPEN_FILE, NDX_ERR_OPEN_MEMORY,
// NDX_ERR_OPEN_SHORT, NDX_ERR_HEADER; 5 with NDX_ERR_KEY_TYPE.
int16_t ndx_open(const char* name, NdxHandle** handle);

// Opens the index file name for reading only (seam_open_read): ndx_open in
// every other respect, with its checks, statuses and codes. An index only
// read writes nothing. A write through such a handle fails as a failing
// write does and changes nothing in the file: 4 with NDX_ERR_BACK_WRITE,
// NDX_ERR_FLUSH_WRITE, NDX_ERR_CLOSE_HEADER or NDX_ERR_RIGHT_WRITE, from the
// call whose write it is.
int16_t ndx_open_read(const char* name, NdxHandle** handle);

// Flushes, writes header bytes 0..7 (root and next page, one 8-byte write
// at offset 0) only when either moved since the open, releases every page
// buffer and the page store, closes the file and frees the slot. Every step
// runs even when an earlier one failed, but the header is not written after
// a failed flush; the first failure's status and code stand. The handle is
// never usable after, whatever the status. An index only read writes
// nothing.
// Status 0; 1 with NDX_ERR_HANDLE (nothing is released), NDX_ERR_FLUSH_SEEK,
// NDX_ERR_CLOSE_FILE; 4 with NDX_ERR_FLUSH_WRITE, NDX_ERR_CLOSE_HEADER.
int16_t ndx_close(NdxHandle* handle);

// Writes every changed page held, the deepest level first and the root
// level last, each in its on-disk form, and keeps every page held, unchanged
// now, and the position; with a page store the pages waiting in it follow,
// in page order. After the first failure nothing more is written, but every
// page held is marked unchanged.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_FLUSH_SEEK; 4 with
// NDX_ERR_FLUSH_WRITE.
int16_t ndx_flush(NdxHandle* handle);

// What an open index's header says, as the handle holds it now.
struct NdxInfo {
    uint32_t root_page;     // header bytes 0-3, as insertions since the open moved it
    uint32_t next_page;     // header bytes 4-7: the number the next appended page gets, as moved
    uint8_t key_length;     // header byte 12: key bytes
    uint8_t keys_per_page;  // header byte 14: most items a page holds in memory
    uint8_t numeric;        // 1 when the key type (header byte 16) is 1: 8-byte doubles; else 0
    uint8_t item_size;      // header byte 18: bytes per item
};

// Describes an open index by its header values as the handle holds them.
// Reads nothing and changes no position.
// Status 0; 1 with NDX_ERR_HANDLE (*info untouched).
int16_t ndx_info(NdxHandle* handle, NdxInfo* info);

// Gives an open index a page store of 2 MiB of pages for a build of many
// keys (the pack), bounded whatever the index holds: a build that keeps
// reading pages back from the file (keys in no order, more pages than the
// store keeps) has it grow once to 6 MiB; a build in key order never
// does. The system's memory for the larger store is taken only when it
// grows. The store keeps
// the pages last written and read, and holds the interior pages that
// descents come back to against the leaves that would take their place, so
// that a descent to another leaf reads from the file only what it does not
// keep. Page writes wait in it and reach the file when a page must take the
// place of one waiting (with the waiting pages that follow it, in one
// write) and at ndx_flush and ndx_close, all of them in page order, runs of
// consecutive pages in one write. Every read sees the waiting pages. A
// failed write of waiting pages answers the status and code of the write
// that sent them on (NDX_ERR_BACK_*, NDX_ERR_RIGHT_*, NDX_ERR_LEFT_*,
// NDX_ERR_FLUSH_*); the pages not written stay waiting. ndx_close releases
// the store whatever it answers; a handle that has a store keeps it.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_BULK_MEMORY (the handle goes on
// without a store).
int16_t ndx_bulk(NdxHandle* handle);

// ---- search and ordered traversal ------------------------------------------
//
// Keys pass as exactly key_length bytes, with no terminator added or
// expected; a numeric key is an 8-byte little-endian IEEE double. Outputs
// are written only where stated. The index is in one of three positions:
// before its first key, after its last key, or on a key. A walk is
// ndx_first, then ndx_next until it answers 9; to walk from a key on,
// ndx_find, ndx_key, then ndx_next.
//
//   position before  call              status  position after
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
//
// The walk's bound. A walk begins wherever the position is set other than
// by ndx_next: at the open, ndx_first, ndx_find (whose key found counts as
// the first delivered), ndx_add and every path reset. A sound index never
// delivers more keys in one walk than its leaves can hold: keys_per_page
// for each node page of the file when the walk counts its first key and for
// each page appended since the open. Pages shared by several parents pass
// the refusal of cycles, each being reached from one parent at a time, and
// would make a small file yield keys_per_page ^ depth keys; the key beyond
// the bound is refused with NDX_ERR_WALK. When the file's size cannot be
// had, the walk is not bounded. The count takes no memory beyond the slot.

// Positions before the first key; reads nothing.
// Status 0; 1 with NDX_ERR_HANDLE.
int16_t ndx_first(NdxHandle* handle);

// Steps to the next key in index order (key, then record number) and
// writes its key and record number. From before the first key it descends
// from the root along the first item of every level; on a key it climbs to
// the deepest level with a further item and descends from there; only leaf
// items are delivered. A full walk reads every page once.
// Status 0; 9 with NDX_ERR_END (no further key; after the last key now); 7
// with NDX_ERR_NEXT_EMPTY at the descent's first page (an empty index: the
// first call answers 7, the next 9); 1 with NDX_ERR_HANDLE,
// NDX_ERR_NEXT_EMPTY deeper in the descent, NDX_ERR_CYCLE for an interior
// item without a child, NDX_ERR_WALK (the outputs untouched); the page-read
// codes. After status 1 or 4 the path is reset; a 7 resets nothing.
int16_t ndx_next(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Writes the key and record number of the current key. Reads nothing from
// the file and changes no position. After ndx_find answered 7 on an empty
// root it answers 0 with the empty page's first item slot: record number 0
// and zero key bytes.
// Status 0; 11 with NDX_ERR_NO_CURRENT (before the first key, or no item
// held where the position points: left only by a 7 on a damaged index); 9
// with NDX_ERR_KEY_END (after the last key); 1 with NDX_ERR_HANDLE.
int16_t ndx_key(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Positions on the first key, in index order, not less than key, compared
// over key_length bytes with record numbers taking no part (of equal keys,
// the one with the smallest record number), and writes its record number.
// Status 0 (an equal key); 8 with NDX_ERR_INEXACT (on the next greater key);
// 9 with NDX_ERR_FIND_END (no key as great: after the last key, *recno
// untouched); 7 with NDX_ERR_FIND_EMPTY (a page with no keys); 1 with
// NDX_ERR_HANDLE; the page-read codes. After status 1 or 4 the path is
// reset; a 7 resets nothing.
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno);

// ---- insertion --------------------------------------------------------------

// Inserts the pair (key, recno) into the open index: key is key_length
// bytes taken as they stand, recno a record number from 1. Items ascend by
// key, then by record number. A full page splits in two and a root split
// grows the tree by a new root. Pages changed in place stay in the path and
// reach the file when displaced, flushed or closed; the halves of a split
// that the path does not keep are written at once or, with a page store,
// sent to it. The root and next page change in the handle only; ndx_close
// writes them. The position marks are cleared: the index is on the leaf
// item the insertion last worked at. No other index call may run inside an
// insertion.
// Status 0 (inserted, or the pair was indexed already and nothing changes);
// 3 with NDX_ERR_RECNO (nothing is touched); 1 with NDX_ERR_HANDLE,
// NDX_ERR_SPLIT_MEM, NDX_ERR_ROOT_MEM (both asked for before anything is
// written), NDX_ERR_RIGHT_SEEK, NDX_ERR_LEFT_SEEK, NDX_ERR_ROOT_DEPTH,
// NDX_ERR_SPLIT_SMALL (a header whose keys per page is 1), NDX_ERR_MAX_SEEK,
// NDX_ERR_MAX_READ, NDX_ERR_MAX_EMPTY; 4 with NDX_ERR_RIGHT_WRITE,
// NDX_ERR_LEFT_WRITE; the page-read codes. After any failure the path is
// reset: pages held, changed or not, are dropped unwritten; pages already
// written stay written.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno);

// ---- creation ---------------------------------------------------------------

// Writes a new, empty index file of 1024 bytes (the header page and an empty
// root leaf as page 1), created or truncated, and closes it; it is not
// opened and no slot is used. key_type is 'C', 'N' or 'D' in either case
// ('N' and 'D' give numeric keys of length 8, key_length then ignored);
// key_length is 1..100 for 'C'; key_expression is 1..449 characters of
// text, stored, never evaluated. All checks come before the file is
// created, so a refused argument leaves no file.
// Status 0; 1 with NDX_ERR_CREATE_TYPE, NDX_ERR_CREATE_LENGTH,
// NDX_ERR_CREATE_MEMORY, NDX_ERR_CREATE_FILE; 6 with NDX_ERR_CREATE_EXPR; 4
// with NDX_ERR_CREATE_WRITE (the short file stays).
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length, char key_type);

// ---- the header's expression and single pages -------------------------------

// Reads the header's expression area, NDX_EXPRESSION_ROOM bytes from offset
// 24, into text (room for NDX_EXPRESSION_ROOM bytes) and sets *length to
// the bytes before its first zero byte: the key expression, or
// NDX_EXPRESSION_ROOM when the area holds no zero byte. Changes no position.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_EXPRESSION.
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

// Decodes item k (1-based) of a page read from the handle's index. False,
// and *item untouched, when k is outside 1..page->count or the item would
// not lie wholly inside the page.
bool ndx_page_item(const NdxHandle* handle, const NdxPage* page, int k, NdxItem* item);

// ---- checking the tree ---------------------------------------------------------
//
// The rules of a sound tree are R1 to R7 of index/ndx_format.h; ndx_check
// reports every rule it finds broken by that number.

enum : uint8_t {
    NDX_RULE_ORDER = 1,      // R1: leaf items ascend
    NDX_RULE_SEPARATOR = 2,  // R2: keyed interior items copy their subtree's last item
    NDX_RULE_DEPTH = 3,      // R3: leaves at one depth, within the path
    NDX_RULE_COUNT = 4,      // R4: counts within keys per page
    NDX_RULE_REACH = 5,      // R5: every child a node page, reached once
    NDX_RULE_ROOT = 6,       // R6: the root as the header says
    NDX_RULE_KIND = 7,       // R7: leaf items without children, interior items with
};

// How a rule is broken. "The page" and "the item" are a report's page and
// item; "the child" is its child, the page that item leads to (or, from
// the header, the root).
enum : uint8_t {
    NDX_FAULT_ORDER = 1,       // R1: the item sorts before the leaf item before it (other)
    NDX_FAULT_SEPARATOR,       // R2: the item differs from its subtree's last item (other)
    NDX_FAULT_LEAF_DEPTH,      // R3: the page is a leaf at depth; the first leaf, other_page, at other_depth
    NDX_FAULT_TOO_DEEP,        // R3: the child would lie at depth NDX_PATH_DEPTH or deeper
    NDX_FAULT_EMPTY,           // R4: the page holds no items and is not the root
    NDX_FAULT_CHILD_OVERFULL,  // R4: the child counts count items, more than keys_per_page
    NDX_FAULT_OVERFULL,        // R4: the page counts count items, more than keys_per_page
    NDX_FAULT_UNFIT,           // R4: the page's count items do not all lie inside it
    NDX_FAULT_PAST_NEXT,       // R5, R6: the child is not below next_page
    NDX_FAULT_HEADER,          // R5, R6: the child is page 0, the header
    NDX_FAULT_TWICE,           // R5: the child was reached before
    NDX_FAULT_UNREADABLE,      // R5, R6: the child cannot be read; code says why
    NDX_FAULT_LEAF_CHILD,      // R7: the item of a leaf has a child (found.lower)
    NDX_FAULT_NO_CHILD,        // R7: the item of an interior page has none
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

// Checks the tree of an open index against the rules R1 to R7. First writes
// the changed pages held, as ndx_flush, so that the file is the tree; then
// walks it from the root, depth first and item by item, every page read as
// the engine's descents read it. Each page read goes to calls->page before
// its own checks, and each broken rule to calls->report at the item where
// it shows; the walk never stops at one. A page reached a second time is
// reported and not walked again, nor is a page that cannot be read, so the
// walk reads each page of the file at most once, whatever its items name.
// Its memory: one page and one item per level on the stack, and the record
// of the pages reached (a few bytes for each item of a page read).
// *summary is set whatever the status. The index is left before its first
// key with no page held, on any status but 1 with NDX_ERR_HANDLE.
// Status 0 (the walk is done; summary->reports tells whether the tree is
// sound); 1 with NDX_ERR_HANDLE (nothing is done), NDX_ERR_FLUSH_SEEK
// (nothing is walked), NDX_ERR_CHECK_MEMORY (the walk stopped there); 4 with
// NDX_ERR_FLUSH_WRITE (nothing is walked).
int16_t ndx_check(NdxHandle* handle, const NdxCheckCalls* calls, NdxCheckSummary* summary);

}  // namespace vantrel

#endif
