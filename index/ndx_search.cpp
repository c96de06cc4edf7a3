// Key search and ordered traversal: the numeric key comparison, positioning
// before the first key, stepping to the next key, reading the current key
// and searching for the first key not less than a given one.
//
// The position is (pos, path[pos].item) together with the marks in
// path[0].entry_flags. While on a key, path[0] .. path[pos] hold the pages
// from the root to that leaf and each interior entry's item is the item
// whose lower page the way passes through. Every page is reached through
// ndx_load_page, so the items 1..count of a page held lie inside its buffer
// (P3 of index/ndx_int.h); item numbers are compared with the count
// before any item is read, except in ndx_key, which checks the buffer
// instead.
//
// Outputs are written only where stated. The index is in one of three
// positions: before its first key, after its last key, or on a key. A walk
// is ndx_first, then ndx_next until it answers 9; to walk from a key on,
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
// would make a small file yield keys_per_page ^ depth keys; ndx_next
// refuses the key beyond the bound with NDX_ERR_WALK. When the file's size
// cannot be had, the walk is not bounded. The count takes no memory beyond
// the slot.
#include <cstdint>
#include <cstring>

#include "common/dbc.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {

namespace {

// The in-memory count of the page an entry holds; an entry that holds no
// page counts 0, so a climb passes it by without reading anything.
int ndx_entry_count(const NdxPathEntry* entry) {
    if (entry->buf == nullptr || entry->page == 0) return 0;
    return ndx_page_count(entry->buf);
}

// Copies an item's record number and key to the caller's outputs.
void ndx_give_item(const NdxHandle* handle, const uint8_t* item, uint8_t* key, uint32_t* recno) {
    *recno = ndx_item_recno(item);
    std::memcpy(key, ndx_item_key(item), handle->key_length);
}

// The leftmost descent from page into the entry cur:
//   1. load the page into cur; a failure is reported unchanged;
//   2. a page with no keys: 2020, status 7;
//   3. cur.item = 1;
//   4. interior: one entry deeper (2706 past the path), descend from item
//      1's lower page; a 7 from there becomes 1 (2020 stays);
//   5. leaf: item 1 to the outputs, marks cleared, top and pos follow cur.
int16_t ndx_descend(NdxHandle* handle, uint32_t page, uint8_t* key, uint32_t* recno) {
    int16_t status = ndx_load_page(handle, page);
    if (status != DBC_OK) return status;
    NdxPathEntry* entry = &handle->path[handle->cur];
    if (ndx_page_count(entry->buf) == 0) return dbc_fail(DBC_EMPTY_PAGE, NDX_ERR_NEXT_EMPTY);
    entry->item = 1;
    const uint8_t* first = ndx_item(entry->buf, 1, handle->item_size);
    if (ndx_page_interior(entry->buf)) {
        if (ndx_deeper(handle) != DBC_OK) return DBC_FAILED;
        status = ndx_descend(handle, ndx_item_lower(first), key, recno);
        return status == DBC_EMPTY_PAGE ? DBC_FAILED : status;
    }
    ndx_give_item(handle, first, key, recno);
    handle->path[0].entry_flags = static_cast<uint8_t>(handle->path[0].entry_flags & ~NDX_MARKS);
    if (handle->cur > handle->top) handle->top = handle->cur;
    handle->pos = handle->cur;
    return DBC_OK;
}

// The scan of one page for the first item not less than key, into the
// entry cur; recursive, one call per level:
//   1. load the page; a failure is reported unchanged;
//   2. a page with no keys: 2601, status 7;
//   3. an interior page's rightmost item is never compared;
//   4. i = first item whose key is equal or greater, n + 1 when none;
//   5. cur.item = i;
//   6. interior: scan the page under item i one entry deeper, come back up;
//   7. leaf, found: recno out, pos = cur; equal 0, greater 2602 and 8;
//   8. leaf, none: past the end, 2603 and 9; outputs and pos untouched.
int16_t ndx_find_page(NdxHandle* handle, uint32_t page, const uint8_t* key, uint32_t* recno) {
    int16_t status = ndx_load_page(handle, page);
    if (status != DBC_OK) return status;
    NdxPathEntry* entry = &handle->path[handle->cur];
    int n = ndx_page_count(entry->buf);
    if (n == 0) return dbc_fail(DBC_EMPTY_PAGE, NDX_ERR_FIND_EMPTY);
    bool interior = ndx_page_interior(entry->buf);
    if (interior) --n;
    int i = 1;
    int16_t cmp = NDX_CMP_LESS;
    for (; i <= n; ++i) {
        cmp = ndx_cmp_key(handle, ndx_item_key(ndx_item(entry->buf, i, handle->item_size)), key);
        if (cmp != NDX_CMP_LESS) break;
    }
    entry->item = static_cast<uint8_t>(i);
    const uint8_t* item = ndx_item(entry->buf, i, handle->item_size);
    if (interior) {
        if (ndx_deeper(handle) != DBC_OK) return DBC_FAILED;
        status = ndx_find_page(handle, ndx_item_lower(item), key, recno);
        --handle->cur;
        return status;
    }
    if (i <= n) {
        *recno = ndx_item_recno(item);
        handle->pos = handle->cur;
        if (cmp == NDX_CMP_EQUAL) return DBC_OK;
        return dbc_fail(DBC_INEXACT, NDX_ERR_INEXACT);
    }
    handle->path[0].entry_flags = static_cast<uint8_t>(handle->path[0].entry_flags | NDX_PAST_END);
    return dbc_fail(DBC_NO_KEY, NDX_ERR_FIND_END);
}

// True when the keys delivered since the walk began are more than the
// file's pages can hold as leaves: every node page of the file when the walk
// began and every page appended since the open, keys_per_page items each.
// No sound index reaches it; pages shared by several parents do.
bool ndx_walk_exceeded(NdxHandle* handle) {
    if (handle->walk_pages == NDX_WALK_UNTAKEN) ndx_walk_take(handle);
    if (handle->walk_pages == NDX_WALK_UNBOUNDED) return false;
    uint64_t appended = static_cast<uint32_t>(handle->next_page - handle->next_at_open);
    return handle->walk_keys > (handle->walk_pages + appended) * handle->keys_per_page;
}

// One step forward from the position (ndx_next without its reset).
int16_t ndx_step(NdxHandle* handle, uint8_t* key, uint32_t* recno) {
    uint8_t marks = handle->path[0].entry_flags;
    if ((marks & NDX_BEFORE_FIRST) != 0) {
        handle->cur = 0;
        return ndx_descend(handle, handle->root_page, key, recno);
    }
    if ((marks & NDX_PAST_END) == 0) {
        // Climb: the next item of the deepest level that has one.
        while (handle->cur >= 0) {
            NdxPathEntry* entry = &handle->path[handle->cur];
            int n = ndx_entry_count(entry);
            if (entry->item <= n) ++entry->item;
            if (entry->item <= n) {
                const uint8_t* item = ndx_item(entry->buf, entry->item, handle->item_size);
                uint32_t lower = ndx_item_lower(item);
                // An interior page's item without a child names page 0: the
                // header, never a child (keeps P4).
                if (lower == 0 && ndx_page_interior(entry->buf)) return dbc_fail(DBC_FAILED, NDX_ERR_CYCLE);
                if (lower != 0) {
                    if (ndx_deeper(handle) != DBC_OK) return DBC_FAILED;
                    return ndx_descend(handle, lower, key, recno);
                }
                ndx_give_item(handle, item, key, recno);
                handle->pos = handle->cur;
                return DBC_OK;
            }
            --handle->cur;
        }
    }
    // The end.
    handle->cur = 0;
    handle->path[0].entry_flags =
        static_cast<uint8_t>((handle->path[0].entry_flags & ~NDX_MARKS) | NDX_PAST_END);
    return dbc_fail(DBC_NO_KEY, NDX_ERR_END);
}

}  // namespace

// ---- comparisons ----------------------------------------------------------

int16_t ndx_cmp_num(const uint8_t* a, const uint8_t* b, int /*n*/) {
    double x = double_get(a);
    double y = double_get(b);
    // Equal values, zero against negative zero, and any NaN compare equal.
    if (x < y) return NDX_CMP_LESS;
    if (x > y) return NDX_CMP_GREATER;
    return NDX_CMP_EQUAL;
}

// ---- positioning and walking ----------------------------------------------

int16_t ndx_first(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    ndx_walk_begin(handle);
    handle->cur = 0;
    handle->path[0].entry_flags =
        static_cast<uint8_t>((handle->path[0].entry_flags & ~NDX_MARKS) | NDX_BEFORE_FIRST);
    return DBC_OK;
}

// From before the first key it descends from the root along the first item
// of every level; on a key it climbs to the deepest level with a further
// item and descends from there; only leaf items are delivered. A full walk
// reads every page once. An empty index answers 7 at the descent's first
// page, then 9; NDX_ERR_NEXT_EMPTY deeper in the descent is 1, as is
// NDX_ERR_CYCLE for an interior item without a child, and NDX_ERR_WALK
// leaves the outputs untouched.
int16_t ndx_next(NdxHandle* handle, uint8_t* key, uint32_t* recno) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    handle->cur = handle->pos;
    // The step's key waits here until the bound allows it, so that a key
    // refused is never delivered.
    uint8_t next_key[NDX_KEY_MAX];
    uint32_t next_recno = 0;
    int16_t status = ndx_step(handle, next_key, &next_recno);
    if (status == DBC_OK) {
        ++handle->walk_keys;
        if (ndx_walk_exceeded(handle)) {
            status = dbc_fail(DBC_FAILED, NDX_ERR_WALK);
        } else {
            std::memcpy(key, next_key, handle->key_length);
            *recno = next_recno;
        }
    }
    if (status == DBC_FAILED || status == DBC_SHORT_WRITE) ndx_reset_path(handle);
    return status;
}

// After ndx_find answered 7 on an empty root it answers 0 with the empty
// page's first item slot: record number 0 and zero key bytes. 11 also
// answers a position whose item is not held, left only by a 7 on a damaged
// index.
int16_t ndx_key(NdxHandle* handle, uint8_t* key, uint32_t* recno) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    uint8_t marks = handle->path[0].entry_flags;
    if ((marks & NDX_BEFORE_FIRST) != 0) return dbc_fail(DBC_NO_CURRENT, NDX_ERR_NO_CURRENT);
    if ((marks & NDX_PAST_END) != 0) return dbc_fail(DBC_NO_KEY, NDX_ERR_KEY_END);
    // The item is not compared with the count, but never read outside the
    // buffer: an entry holding no page, or an item number whose slot does
    // not fit the page, is no current key.
    const NdxPathEntry* entry =
        handle->pos >= 0 && handle->pos < NDX_PATH_DEPTH ? &handle->path[handle->pos] : nullptr;
    if (entry == nullptr || entry->buf == nullptr || entry->page == 0 ||
        !ndx_item_fits(entry->item, handle->item_size))
        return dbc_fail(DBC_NO_CURRENT, NDX_ERR_NO_CURRENT);
    ndx_give_item(handle, ndx_item(entry->buf, entry->item, handle->item_size), key, recno);
    return DBC_OK;
}

// Keys are compared over key_length bytes with record numbers taking no
// part. On 9 (no key as great: after the last key) *recno is untouched.
int16_t ndx_find(NdxHandle* handle, const uint8_t* key, uint32_t* recno) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    ndx_walk_begin(handle);
    handle->cur = 0;
    handle->path[0].entry_flags = static_cast<uint8_t>(handle->path[0].entry_flags & ~NDX_MARKS);
    int16_t status = ndx_find_page(handle, handle->root_page, key, recno);
    // The key found is the walk's first, as if ndx_next had delivered it.
    if (status == DBC_OK || status == DBC_INEXACT) handle->walk_keys = 1;
    if (status == DBC_FAILED || status == DBC_SHORT_WRITE) ndx_reset_path(handle);
    return status;
}

}  // namespace vantrel
