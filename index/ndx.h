// The index engine: B-tree index files (.NDX) of fixed-length keys, each
// paired with the number of the table record it belongs to.
//
// A handle is the address of one of NDX_MAX_OPEN slots, taken by a
// successful open and freed by ndx_close whatever it answers; every call on
// a handle checks it first (1 with NDX_ERR_HANDLE). Statuses are those of
// common/dbc.h; on failure, and at the ordinary ends of a walk or a search,
// _dbcerr holds an NDX_ERR_ code below. Single-threaded, one insertion at a
// time in the process. Ownership, damaged files, walks and the page store
// are explained in index/ndx_page.cpp, index/ndx_search.cpp and
// index/ndx_store.cpp; the byte layout and the tree's rules R1 to R7 are
// index/ndx_format.h.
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

// An open index: one slot of the engine (index/ndx_int.h).
struct NdxHandle;

// Every code the index engine leaves in _dbcerr, operation x 100 + case,
// with its text (worded to follow a file's or a page's name and a colon;
// the tools print them, so they never change).
// clang-format off
#define VANTREL_NDX_CODES(X) \
    /* ndx_create */ \
    X(NDX_ERR_CREATE_TYPE, 1301, "the key type is not C, N or D") \
    X(NDX_ERR_CREATE_LENGTH, 1302, "the key length is 0 or above 100") \
    X(NDX_ERR_CREATE_MEMORY, 1303, "no memory for the file image") \
    X(NDX_ERR_CREATE_EXPR, 1304, "the key expression is empty or 450 characters or longer") \
    X(NDX_ERR_CREATE_FILE, 1305, "cannot be created") \
    X(NDX_ERR_CREATE_WRITE, 1306, "could not be written whole") \
    /* ndx_open, ndx_open_read */ \
    X(NDX_ERR_NO_SLOT, 1401, "no free index slot") \
    X(NDX_ERR_OPEN_FILE, 1402, "cannot be opened for reading") \
    X(NDX_ERR_OPEN_MEMORY, 1403, "no memory for the header page") \
    X(NDX_ERR_OPEN_SHORT, 1404, "shorter than one header page") \
    X(NDX_ERR_KEY_TYPE, 1405, "not an index: the key type is neither 0 nor 1") \
    X(NDX_ERR_HEADER, 1406, "the header's key length, item size and keys per page do not fit a page") \
    /* ndx_close; 1590 for every call on a handle */ \
    X(NDX_ERR_CLOSE_HEADER, 1503, "the header's root and next page could not be written") \
    X(NDX_ERR_CLOSE_FILE, 1504, "cannot be closed") \
    X(NDX_ERR_HANDLE, 1590, "not an open index") \
    /* ndx_add */ \
    X(NDX_ERR_RECNO, 1601, "the record number is 0 or negative") \
    X(NDX_ERR_SPLIT_MEM, 1602, "no memory for the split buffer") \
    X(NDX_ERR_RIGHT_SEEK, 1605, "the new right page of a split cannot be reached in the file") \
    X(NDX_ERR_RIGHT_WRITE, 1606, "the new right page of a split could not be written whole") \
    X(NDX_ERR_LEFT_SEEK, 1607, "the left half of a split cannot be reached in the file") \
    X(NDX_ERR_LEFT_WRITE, 1608, "the left half of a split could not be written whole") \
    X(NDX_ERR_ROOT_MEM, 1609, "no memory for the new root's page buffer") \
    X(NDX_ERR_ROOT_DEPTH, 1610, "a new root would take the tree past the page path's 32 levels") \
    X(NDX_ERR_SPLIT_SMALL, 1611, "a full page holds fewer than 2 items and cannot split") \
    X(NDX_ERR_MAX_SEEK, 1631, "a page under a new right page cannot be reached in the file") \
    X(NDX_ERR_MAX_READ, 1632, "a page under a new right page lies beyond the end of the file") \
    X(NDX_ERR_MAX_EMPTY, 1633, "a page under a new right page holds no items") \
    /* ndx_key */ \
    X(NDX_ERR_NO_CURRENT, 1901, "no current key") \
    X(NDX_ERR_KEY_END, 1902, "after the last key") \
    /* ndx_next */ \
    X(NDX_ERR_END, 2010, "no further key") \
    X(NDX_ERR_WALK, 2011, "more keys than the file's pages can hold: pages shared by several parents") \
    X(NDX_ERR_NEXT_EMPTY, 2020, "a page with no keys on the way to the next key") \
    /* ndx_find */ \
    X(NDX_ERR_FIND_EMPTY, 2601, "a page with no keys on the way to the key sought") \
    X(NDX_ERR_INEXACT, 2602, "no equal key, on the next greater one") \
    X(NDX_ERR_FIND_END, 2603, "no key as great as the one sought") \
    /* the page-read codes: reading a page into the path, in every call that descends */ \
    X(NDX_ERR_BACK_SEEK, 2701, "a changed page to write back cannot be reached in the file") \
    X(NDX_ERR_BACK_WRITE, 2702, "a changed page could not be written back whole") \
    X(NDX_ERR_PAGE_MEMORY, 2703, "no memory for a page buffer") \
    X(NDX_ERR_PAGE_SEEK, 2704, "cannot be reached in the file") \
    X(NDX_ERR_PAGE_SHORT, 2705, "lies beyond the end of the file") \
    X(NDX_ERR_DEPTH, 2706, "lies deeper than the page path's 32 levels") \
    X(NDX_ERR_CYCLE, 2707, "is already on the way down from the root") \
    X(NDX_ERR_COUNT, 2708, "holds more items than keys per page") \
    /* ndx_flush, and ndx_close through it */ \
    X(NDX_ERR_FLUSH_SEEK, 2801, "a changed page cannot be reached in the file") \
    X(NDX_ERR_FLUSH_WRITE, 2802, "a changed page could not be written whole") \
    /* ndx_check, ndx_expression, ndx_bulk */ \
    X(NDX_ERR_CHECK_MEMORY, 2901, "no memory for the record of the pages reached") \
    X(NDX_ERR_EXPRESSION, 3001, "the header page cannot be read") \
    X(NDX_ERR_BULK_MEMORY, 3101, "no memory for the page store")
// clang-format on

VANTREL_NDX_CODES(VANTREL_CODE_CONSTANT)

// The page-read codes, NDX_ERR_BACK_SEEK to NDX_ERR_COUNT, are status 1 but
// NDX_ERR_BACK_WRITE (4); any call that descends may answer them.

// The text of a code of the list above; null for any other value.
const char* ndx_code_text(int16_t code);

// The address of slot number (0 to NDX_MAX_OPEN - 1), in use or not; null
// for any other number.
NdxHandle* ndx_slot(int number);
// The number of the slot handle is the address of; -1 when none.
int ndx_slot_number(const NdxHandle* handle);
// True when handle is a slot in use; _dbcerr untouched.
bool ndx_slot_used(const NdxHandle* handle);

// Opens the index name read and write in the first free slot, into *handle
// (untouched on failure), before its first key. Status 0; 1 with
// NDX_ERR_NO_SLOT, NDX_ERR_OPEN_FILE (errno says why), NDX_ERR_OPEN_MEMORY,
// NDX_ERR_OPEN_SHORT, NDX_ERR_HEADER; 5 with NDX_ERR_KEY_TYPE. A failure
// releases everything and frees the slot.
int16_t ndx_open(const char* name, NdxHandle** handle);

// ndx_open for reading only. A write through it fails (4 with the write's
// code) and the file keeps every byte.
int16_t ndx_open_read(const char* name, NdxHandle** handle);

// Flushes, writes the header's root and next page if either moved, releases
// the pages and frees the slot; every step runs, the first failure stands.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_FLUSH_SEEK, NDX_ERR_CLOSE_FILE;
// 4 with NDX_ERR_FLUSH_WRITE, NDX_ERR_CLOSE_HEADER.
int16_t ndx_close(NdxHandle* handle);

// Writes every changed page held (and the store's waiting pages), keeping
// pages and position. Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_FLUSH_SEEK;
// 4 with NDX_ERR_FLUSH_WRITE.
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

// Sets *info from the handle; reads nothing. Status 0; 1 with NDX_ERR_HANDLE.
int16_t ndx_info(NdxHandle* handle, NdxInfo* info);

// Gives the index a bounded page store for a build of many keys.
// Status 0; 1 with NDX_ERR_HANDLE, NDX_ERR_BULK_MEMORY (no store, the
// handle goes on without).
int16_t ndx_bulk(NdxHandle* handle);

// Keys pass as exactly key_length bytes; a numeric key is an 8-byte
// little-endian double. After status 1 or 4 a walk or search leaves the
// index before its first key; a 7 leaves it as the descent did.

// Positions before the first key. Status 0; 1 with NDX_ERR_HANDLE.
int16_t ndx_first(NdxHandle* handle);

// Steps to the next key (key, then record number) and writes it.
// Status 0; 9 with NDX_ERR_END; 7 with NDX_ERR_NEXT_EMPTY (an empty index);
// 1 with NDX_ERR_HANDLE, NDX_ERR_NEXT_EMPTY, NDX_ERR_CYCLE, NDX_ERR_WALK;
// the page-read codes.
int16_t ndx_next(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Writes the current key and record number; reads nothing. Status 0; 11
// with NDX_ERR_NO_CURRENT; 9 with NDX_ERR_KEY_END; 1 with NDX_ERR_HANDLE.
int16_t ndx_key(NdxHandle* handle, uint8_t* key, uint32_t* recno);

// Positions on the first key not less than key (of equal keys, the lowest
// record number) and writes its record number. Status 0 equal; 8 with
// NDX_ERR_INEXACT; 9 with NDX_ERR_FIND_END; 7 with NDX_ERR_FIND_EMPTY; 1
// with NDX_ERR_HANDLE; the page-read codes.
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno);

// Inserts the pair (key, recno); a pair indexed already changes nothing.
// Status 0; 3 with NDX_ERR_RECNO (nothing touched); 1 with NDX_ERR_HANDLE,
// NDX_ERR_SPLIT_MEM, NDX_ERR_ROOT_MEM, NDX_ERR_RIGHT_SEEK, NDX_ERR_LEFT_SEEK,
// NDX_ERR_ROOT_DEPTH, NDX_ERR_SPLIT_SMALL, NDX_ERR_MAX_*; 4 with
// NDX_ERR_RIGHT_WRITE, NDX_ERR_LEFT_WRITE; the page-read codes. A failure
// drops the pages held unwritten; pages already written stay.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno);

// Writes a new, empty index of 1024 bytes and closes it; no slot is used.
// key_type 'C' (key_length 1..100), 'N' or 'D' (length 8), in either case;
// key_expression 1..449 characters, stored, never evaluated. Status 0; 1
// with NDX_ERR_CREATE_TYPE, NDX_ERR_CREATE_LENGTH, NDX_ERR_CREATE_MEMORY
// (no file made), NDX_ERR_CREATE_FILE; 6 with NDX_ERR_CREATE_EXPR (no file
// made); 4 with NDX_ERR_CREATE_WRITE (the short file stays).
int16_t ndx_create(const char* file_name, const char* key_expression, uint8_t key_length, char key_type);

// Reads the header's expression area into text (NDX_EXPRESSION_ROOM bytes)
// and sets *length to the bytes before its first zero byte. Status 0; 1
// with NDX_ERR_HANDLE, NDX_ERR_EXPRESSION.
int16_t ndx_expression(NdxHandle* handle, uint8_t* text, int* length);

// A node page read whole, in its in-memory form (an interior page counts
// its rightmost item).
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

// Decodes item k (1-based) of a page of the handle's index; false, *item
// untouched, when k is outside 1..count or the item would leave the page.
bool ndx_page_item(const NdxHandle* handle, const NdxPage* page, int k, NdxItem* item);

// ndx_check reports each broken rule (R1 to R7 of index/ndx_format.h).
enum : uint8_t {
    NDX_RULE_ORDER = 1,      // R1: leaf items ascend
    NDX_RULE_SEPARATOR = 2,  // R2: keyed interior items copy their subtree's last item
    NDX_RULE_DEPTH = 3,      // R3: leaves at one depth, within the path
    NDX_RULE_COUNT = 4,      // R4: counts within keys per page
    NDX_RULE_REACH = 5,      // R5: every child a node page, reached once
    NDX_RULE_ROOT = 6,       // R6: the root as the header says
    NDX_RULE_KIND = 7,       // R7: leaf items without children, interior items with
};

// How a rule is broken; "the child" is the page the report's item leads to.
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

// One broken rule; its keys are valid only during the report call.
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

// Flushes, then walks the tree from the root, reading each page at most
// once, and hands every page read and every broken rule to calls. *summary
// is set whatever the status; the index is left before its first key.
// Status 0 (summary->reports says whether it is sound); 1 with
// NDX_ERR_HANDLE, NDX_ERR_FLUSH_SEEK, NDX_ERR_CHECK_MEMORY; 4 with
// NDX_ERR_FLUSH_WRITE.
int16_t ndx_check(NdxHandle* handle, const NdxCheckCalls* calls, NdxCheckSummary* summary);

}  // namespace vantrel

#endif
