// The bytes of an index file, in one place, the small helpers that read and
// write them, and the rules a sound tree keeps. The engine reads its files
// through this header (with index/ndx_int.h); tests that lay down files
// byte by byte use it too. Programs outside the engine need none of it.
//
// File. A sequence of NDX_PAGE_SIZE (512) byte pages; page n occupies bytes
// n * 512 .. n * 512 + 511. Page 0 is the header page, every other page a
// node page. Page 0 is never a child, so a lower page of 0 means "no child".
// Pages are only appended (number next_page), never freed or reused. Every
// 32-bit number is little-endian and passes through long_get / long_put.
//
// Header page (page 0):
//
//   offset  size  name                    meaning
//   ------  ----  ----------------------  -------------------------------------
//      0      4   NDX_HDR_ROOT_PAGE       page number of the root node page
//      4      4   NDX_HDR_NEXT_PAGE       number the next appended page gets
//      8      4   NDX_HDR_RESERVED        zero
//     12      2   NDX_HDR_KEY_LENGTH      key bytes: 1..100 character, 8 numeric
//     14      2   NDX_HDR_KEYS_PER_PAGE   most items one node page holds in memory
//     16      2   NDX_HDR_KEY_TYPE        0 character, 1 numeric; nothing else
//     18      2   NDX_HDR_ITEM_SIZE       bytes per item (key length + 8 or more)
//     20      4   NDX_HDR_RESERVED_2      zero
//     24   ..450  NDX_HDR_EXPRESSION      key expression text and a zero byte
//
// The four 2-byte fields hold values below 256: the writer stores the value
// in the first byte and zero in the second, the reader takes the first byte
// alone (ndx_field_get / ndx_field_put). After creation only bytes 0..7
// (NDX_HDR_ROOT_NEXT_SIZE) are ever written again, by ndx_close.
//
// Node page:
//
//   offset  size        name              meaning
//   ------  ----------  ----------------  -----------------------------------
//      0     4          NDX_PAGE_COUNT    key count; only the first byte counts
//      4     item_size  NDX_PAGE_ITEMS    item 1; item k at 4 + (k-1)*item_size
//   after the last item, up to byte 511: not significant
//
// Item (item_size bytes, item_size from the header, never key_length + 8):
//
//   offset          size                    name            meaning
//   --------------  ----------------------  --------------  -------------------
//      0            4                       NDX_ITEM_LOWER  child page; 0 in a leaf
//      4            4                       NDX_ITEM_RECNO  table record number
//      8            key_length              NDX_ITEM_KEY    key bytes
//   8 + key_length  item_size-8-key_length  (padding)       zero
//
// Kind. A page is interior exactly when its count is not 0 and item 1 has a
// non-zero lower page (ndx_page_interior); a page of count 0 is an empty leaf.
//
// The count rule. On disk an interior page of stored count n holds n keyed
// items and one more, the rightmost, whose lower page is the last child. In
// memory the same page counts n + 1, its rightmost item included. The
// conversion happens only at the moment a page is read (ndx_count_on_read)
// and written (ndx_count_for_write, then ndx_count_after_write, in
// index/ndx_int.h); leaf counts are the same in both places. Every other
// rule uses the in-memory count.
//
// Capacity. In memory a page holds at most keys_per_page items. ndx_open
// refuses a header for which 4 + keys_per_page * item_size exceeds a page
// (NDX_ERR_HEADER), and ndx_load_page a page whose in-memory count exceeds
// keys_per_page (NDX_ERR_COUNT), so for every page held in a path buffer each item 1..count
// lies wholly inside the buffer (ndx_item_fits).
//
// The tree's rules. A sound index keeps every one of them: ndx_check
// (index/ndx.h) walks a tree from its root and reports each rule it finds
// broken by its number (NDX_RULE_* there), and every insertion keeps them.
// "Depth" counts levels below the root, whose depth is 0.
//   R1. Order. The items of the leaves, read left to right, ascend by key
//       (ndx_cmp_char, or ndx_cmp_num for a numeric index), and items of
//       equal keys by record number (a stored 0 the greatest, the others
//       signed), within a page and across pages: ndx_item_order
//       (index/ndx_int.h).
//   R2. Separators. Every keyed item of an interior page (every item but
//       its rightmost, whose key no search compares) is a copy of the last
//       item of the subtree under its lower page: the same key bytes and
//       record number.
//   R3. Depth. Every leaf lies at the same depth, and no page lies deeper
//       than NDX_PATH_DEPTH - 1, the path's last entry.
//   R4. Counts. Every page counts at most keys_per_page items in memory,
//       and all of them lie inside the page; only the root may count none
//       (an empty index). The insertion splits a full page before it
//       places the new item.
//   R5. Reach. The lower page of every interior item is a node page: not
//       0, below next_page, held whole by the file. No two items lead to
//       the same page, so the walk reaches every page of the tree exactly
//       once.
//   R6. Root. The header's root page is a node page as in R5, and the tree
//       of R1 to R5 is the one under it.
//   R7. Kinds. Every item of a leaf has lower page 0, and every item of an
//       interior page a lower page.
// A page of the file that no item reaches breaks no rule.
#ifndef VANTREL_INDEX_NDX_FORMAT_H
#define VANTREL_INDEX_NDX_FORMAT_H

#include <cstdint>

#include "common/dbc.h"
#include "index/ndx.h"

namespace vantrel {

// ---- header page ----------------------------------------------------------

constexpr int NDX_HDR_ROOT_PAGE = 0;         // 4 bytes
constexpr int NDX_HDR_NEXT_PAGE = 4;         // 4 bytes
constexpr int NDX_HDR_RESERVED = 8;          // 4 bytes, zero
constexpr int NDX_HDR_KEY_LENGTH = 12;       // 2 bytes, value in the first
constexpr int NDX_HDR_KEYS_PER_PAGE = 14;    // 2 bytes, value in the first
constexpr int NDX_HDR_KEY_TYPE = 16;         // 2 bytes, value in the first
constexpr int NDX_HDR_ITEM_SIZE = 18;        // 2 bytes, value in the first
constexpr int NDX_HDR_RESERVED_2 = 20;       // 4 bytes, zero
constexpr int NDX_HDR_EXPRESSION = 24;       // expression text, then a zero byte
constexpr int NDX_HDR_EXPRESSION_MAX = 449;  // longest expression text
constexpr int NDX_HDR_ROOT_NEXT_SIZE = 8;    // bytes 0..7: root and next page

constexpr int NDX_KEY_TYPE_CHAR = 0;       // character keys, compared bytewise
constexpr int NDX_KEY_TYPE_NUMERIC = 1;    // 8-byte little-endian doubles
constexpr int NDX_KEY_MAX = 100;           // longest key a header may name
constexpr int NDX_NUMERIC_KEY_LENGTH = 8;  // an IEEE 754 double
constexpr int NDX_CREATE_ROOM = 504;       // item bytes creation sizes a page for

// ---- node page and item ---------------------------------------------------

constexpr int NDX_PAGE_COUNT = 0;       // 4 bytes; the first byte is the count
constexpr int NDX_PAGE_COUNT_SIZE = 4;  // bytes of the count field
constexpr int NDX_PAGE_ITEMS = 4;       // offset of item 1

constexpr int NDX_ITEM_LOWER = 0;  // 4 bytes: child page, 0 in a leaf
constexpr int NDX_ITEM_RECNO = 4;  // 4 bytes: record number
constexpr int NDX_ITEM_KEY = 8;    // key_length bytes, then zero padding
constexpr int NDX_ITEM_FIXED = 8;  // bytes before the key

// The fields follow one another as the tables above lay them out.
static_assert(NDX_HDR_ROOT_NEXT_SIZE == NDX_HDR_NEXT_PAGE + 4, "root and next page are bytes 0..7");
static_assert(NDX_HDR_EXPRESSION == NDX_HDR_RESERVED_2 + 4, "the expression follows the fixed fields");
static_assert(NDX_EXPRESSION_ROOM == NDX_PAGE_SIZE - NDX_HDR_EXPRESSION,
              "the expression area runs to the end of the header page");
static_assert(NDX_HDR_EXPRESSION_MAX + 1 <= NDX_EXPRESSION_ROOM,
              "the longest expression and its zero byte fit");
static_assert(NDX_PAGE_ITEMS == NDX_PAGE_COUNT + NDX_PAGE_COUNT_SIZE, "item 1 follows the count");
static_assert(NDX_ITEM_FIXED == NDX_ITEM_KEY, "the key follows the lower page and record number");
static_assert(NDX_NUMERIC_KEY_LENGTH == sizeof(double), "a numeric key is one double");
static_assert(NDX_NUMERIC_KEY_LENGTH <= NDX_KEY_MAX, "a numeric key is a key a header may name");
static_assert(NDX_KEY_MAX + NDX_ITEM_FIXED <= NDX_ITEM_MAX, "the longest key's item fits the item buffers");
// Creation sizes a page for items and the 4 bytes (one lower page) that
// follow the last of them.
static_assert(NDX_CREATE_ROOM == NDX_PAGE_SIZE - NDX_PAGE_ITEMS - 4, "creation's room for items");

// ---- helpers --------------------------------------------------------------

// File offset of page n; page numbers are unsigned 32-bit, so this needs
// more than 32 bits.
inline int64_t ndx_page_offset(uint32_t page) { return static_cast<int64_t>(page) * NDX_PAGE_SIZE; }

// A 2-byte header field: value in the first byte, zero in the second.
inline uint8_t ndx_field_get(const uint8_t* header, int offset) { return header[offset]; }
inline void ndx_field_put(uint8_t* header, int offset, uint8_t value) {
    header[offset] = value;
    header[offset + 1] = 0;
}

// The count of a page as it stands in the buffer (in-memory form once read).
inline int ndx_page_count(const uint8_t* page) { return page[NDX_PAGE_COUNT]; }
// Stores a count afresh as the whole 4-byte field.
inline void ndx_page_count_put(uint8_t* page, uint32_t count) { long_put(count, page + NDX_PAGE_COUNT); }

// Address of item k (1-based) of a page of items of item_size bytes.
inline uint8_t* ndx_item(uint8_t* page, int k, int item_size) {
    return page + NDX_PAGE_ITEMS + (k - 1) * item_size;
}
inline const uint8_t* ndx_item(const uint8_t* page, int k, int item_size) {
    return page + NDX_PAGE_ITEMS + (k - 1) * item_size;
}
// True when item k lies wholly inside a page buffer.
inline bool ndx_item_fits(int k, int item_size) {
    return k >= 1 && NDX_PAGE_ITEMS + k * item_size <= NDX_PAGE_SIZE;
}

inline uint32_t ndx_item_lower(const uint8_t* item) { return long_get(item + NDX_ITEM_LOWER); }
inline uint32_t ndx_item_recno(const uint8_t* item) { return long_get(item + NDX_ITEM_RECNO); }
inline uint8_t* ndx_item_key(uint8_t* item) { return item + NDX_ITEM_KEY; }
inline const uint8_t* ndx_item_key(const uint8_t* item) { return item + NDX_ITEM_KEY; }

// Interior exactly when the count is not 0 and item 1 has a child. Reads
// only bytes 0..7, which every page buffer holds.
inline bool ndx_page_interior(const uint8_t* page) {
    return page[NDX_PAGE_COUNT] != 0 && long_get(page + NDX_PAGE_ITEMS + NDX_ITEM_LOWER) != 0;
}

}  // namespace vantrel

#endif
