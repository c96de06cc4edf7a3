// Key insertion and page split.
//
// An insertion descends from the root to a leaf through the page path, one
// path entry per level, places the item there and, on the way back up,
// rewrites separators, splits full pages and, when the root splits, grows the
// tree by a new root; one that goes down the way the last one took, as
// keys in order and the records of one key do, starts at the leaf
// (ndx_insert_in_path). It keeps the tree's rules (R1 to R7 of
// index/ndx_format.h: the items in ndx_item_order, each separator its
// subtree's last item, no page over keys_per_page), and what follows:
//   I1. Pages changed in place stay in the path, marked changed, and reach
//       the file when displaced or flushed. The right half of a split (with
//       the new root, in one 1024-byte write, when the root splits) and a
//       left half that did not keep the new item are written at once, or go
//       to the page store of ndx_bulk to wait there.
//   I2. root_page and next_page change only in the handle; closing the
//       index writes them to the header.
//   I3. No byte is read or written outside a page buffer, the split buffer
//       or the item buffers, whatever the file holds: counts are checked,
//       the path never goes past its last entry, and every move of item
//       bytes is cut at the end of its buffer.
//   I4. A page's order mark (NdxPathEntry::order) says "in order" only of
//       bytes that were checked: by a whole check, by the split that made
//       the page, or, after items were placed on a page in order, by a
//       check of those items against their neighbours. Only then does a
//       binary search stand in for the scan.
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {

uint8_t ndx_sep_left[NDX_ITEM_MAX];
uint8_t ndx_sep_right[NDX_ITEM_MAX];
uint8_t ndx_went_right;
uint8_t ndx_scratch_page[NDX_PAGE_SIZE];
bool ndx_scan_only = false;

namespace {

constexpr int NDX_TAIL = 4;  // bytes after the last item that move with it

// Moves n bytes from offset from to offset to within a page buffer, cut so
// that neither the source nor the destination passes the buffer's end
// (keeps I3).
void move_cut(uint8_t* buf, int from, int to, int n) {
    if (n > NDX_PAGE_SIZE - from) n = NDX_PAGE_SIZE - from;
    if (n > NDX_PAGE_SIZE - to) n = NDX_PAGE_SIZE - to;
    if (n > 0) std::memmove(buf + to, buf + from, static_cast<size_t>(n));
}

// Writes an item into a slot: the bytes past the key are zeroed, then lower
// page, record number and key are stored.
void write_item(const NdxHandle* h, uint8_t* slot, uint32_t lower, int32_t recno, const uint8_t* key) {
    int kl = h->key_length;
    std::memset(slot + NDX_ITEM_KEY + kl, 0, static_cast<size_t>(h->item_size - NDX_ITEM_KEY - kl));
    long_put(lower, slot + NDX_ITEM_LOWER);
    long_put(static_cast<uint32_t>(recno), slot + NDX_ITEM_RECNO);
    std::memmove(slot + NDX_ITEM_KEY, key, static_cast<size_t>(kl));
}

// The item just written at slot of page is the page's last: it becomes the
// separator the parent is asked to take (ndx_sep_left, under page), and the
// tail bytes behind it, cut at the page's end, are zeroed.
void request_last(uint8_t* buf, uint8_t* slot, int s, uint32_t page) {
    std::memcpy(ndx_sep_left, slot, static_cast<size_t>(s));
    long_put(page, ndx_sep_left);
    int tail = NDX_PAGE_SIZE - (static_cast<int>(slot - buf) + s);
    if (tail > NDX_TAIL) tail = NDX_TAIL;
    if (tail > 0) std::memset(slot + s, 0, static_cast<size_t>(tail));
}

// Copies the child's separator (ndx_sep_left) over item own of buf, cut at
// the page's end (keeps I3); answers the bytes it had room for, 0 when the
// item lies wholly past the page.
int replace_separator(uint8_t* buf, uint8_t* own, int s) {
    int room = static_cast<int>(buf + NDX_PAGE_SIZE - own);
    if (room < 0) room = 0;
    std::memcpy(own, ndx_sep_left, static_cast<size_t>(room < s ? room : s));
    return room;
}

bool ndx_insert_in_path(NdxHandle* handle, int32_t recno, const uint8_t* key, int16_t* status);

}  // namespace

// ---- ndx_add -------------------------------------------------------------

// 1. Validate the handle (1590, status 1).
// 2. A record number of 0 or below: 1601, status 3; nothing is touched.
// 3. cur and pos at path[0]; the position marks cleared;
//    ndx_went_right 0; a walk begins, since ndx_next goes on from the
//    position the insertion leaves, whatever keys were delivered before.
// 4. Insert into the subtree of root_page; the separator requests that come
//    back from the root level have no one to go to.
// 5. On failure, reset the path: pages still held, changed or not, are
//    dropped; pages already written stay written.
// Items ascend by key, then by record number. The insertion leaves the
// index on the leaf item it last worked at, and no other index call may
// run inside one. The split's memory (NDX_ERR_SPLIT_MEM, NDX_ERR_ROOT_MEM)
// is asked for before anything is written; NDX_ERR_SPLIT_SMALL answers a
// header whose keys per page is 1.
int16_t ndx_add(NdxHandle* handle, const uint8_t* key, int32_t recno) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    if (recno <= 0) return dbc_fail(DBC_RANGE, NDX_ERR_RECNO);
    handle->cur = 0;
    handle->pos = 0;
    handle->path[0].entry_flags &= static_cast<uint8_t>(~NDX_MARKS);
    ndx_went_right = 0;
    ndx_walk_begin(handle);
    int16_t status = DBC_OK;
    if (!ndx_insert_in_path(handle, recno, key, &status)) {
        uint8_t unused = 0;
        status = ndx_insert_page(handle, handle->root_page, recno, key, &unused, &unused);
    }
    if (status != DBC_OK) ndx_reset_path(handle);
    return status;
}

// ---- ndx_locate_item -----------------------------------------------------

// For i = 1 to n, item i against the pair by ndx_item_order:
//   item less: step the cursor by item_size and go on;
//   item greater: NDX_LOCATE_BEFORE, position i;
//   the same key and record number: NDX_LOCATE_FOUND, position i.
// After the last item: NDX_LOCATE_AFTER, position n + 1 (cursor there).
// The caller gives n items that lie wholly within the page buffer.
uint16_t ndx_locate_item(NdxHandle* handle, uint8_t** cursor, int32_t recno, const uint8_t* key, uint8_t n,
                         uint8_t* result) {
    DBC_ASSERT(n <= handle->keys_per_page);
    const uint32_t sought = static_cast<uint32_t>(recno);
    for (uint16_t i = 1; i <= n; ++i) {
        const uint8_t* item = *cursor;
        int16_t order = ndx_item_order(handle, ndx_item_key(item), ndx_item_recno(item), key, sought);
        if (order != NDX_CMP_LESS) {
            *result = order == NDX_CMP_EQUAL ? NDX_LOCATE_FOUND : NDX_LOCATE_BEFORE;
            return i;
        }
        *cursor += handle->item_size;
    }
    *result = NDX_LOCATE_AFTER;
    return static_cast<uint16_t>(n + 1);
}

// ---- binary search on pages in order ----------------------------------------

namespace {

// True when a binary search finds the insertion's place on the entry's page
// exactly as ndx_locate_item would: character keys (whose comparison is a
// total order) on a page whose n searched items are in order. A page is
// checked at its second search since it was loaded, so a page searched
// once (a leaf met on a random way down) costs only the scan.
bool ndx_search_binary(NdxHandle* handle, NdxPathEntry& entry, int n) {
    if (handle->numeric == 1 || ndx_scan_only) return false;
    switch (entry.order) {
        case NDX_ORDER_KNOWN: return true;
        case NDX_ORDER_UNKNOWN: entry.order = NDX_ORDER_SEARCHED; return false;
        case NDX_ORDER_SEARCHED: break;
        default: return false;
    }
    if (!ndx_items_ordered(handle, entry.buf, 1, n)) {
        entry.order = NDX_ORDER_BROKEN;
        return false;
    }
    entry.order = NDX_ORDER_KNOWN;
    // Unchanged since it was read or written, the page is the store's.
    if ((entry.entry_flags & NDX_CHANGED) == 0) ndx_store_ordered(handle, entry.page);
    return true;
}

// True when item is below (key, recno) by ndx_item_order.
inline bool ndx_item_below(const NdxHandle* handle, const uint8_t* item, int32_t recno, const uint8_t* key) {
    return ndx_item_order(handle, ndx_item_key(item), ndx_item_recno(item), key,
                          static_cast<uint32_t>(recno)) == NDX_CMP_LESS;
}

// ndx_locate_item's answer on a page whose n items are in order: the first
// item not below (key, recno).
uint16_t ndx_locate_ordered(const NdxHandle* handle, const uint8_t* page, int32_t recno, const uint8_t* key,
                            int n, int hint, uint8_t* result) {
    // The place lies in low..high. The last item first: keys that come in
    // order go behind it. Then the entry's item (hint; 1 on a page just
    // loaded, which tells nothing) and its neighbour: the records of one
    // key come one after the other, and the place found last is theirs.
    // Then halving. On a page in order any item looked at narrows the place
    // the same way, so the answer is the halving's.
    int low = 1;
    int high = n + 1;
    if (n > 0) {
        if (ndx_item_below(handle, ndx_item(page, n, handle->item_size), recno, key)) {
            low = n + 1;
        } else {
            high = n;
            if (hint > 1 && hint < n) {
                if (ndx_item_below(handle, ndx_item(page, hint, handle->item_size), recno, key)) {
                    low = hint + 1;
                    if (!ndx_item_below(handle, ndx_item(page, low, handle->item_size), recno, key))
                        high = low;
                } else {
                    high = hint;
                    if (ndx_item_below(handle, ndx_item(page, hint - 1, handle->item_size), recno, key))
                        low = hint;
                }
            }
        }
    }
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (ndx_item_below(handle, ndx_item(page, mid, handle->item_size), recno, key)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low > n) {
        *result = NDX_LOCATE_AFTER;
        return static_cast<uint16_t>(n + 1);
    }
    const uint8_t* item = ndx_item(page, low, handle->item_size);
    bool same = ndx_item_order(handle, ndx_item_key(item), ndx_item_recno(item), key,
                               static_cast<uint32_t>(recno)) == NDX_CMP_EQUAL;
    *result = same ? NDX_LOCATE_FOUND : NDX_LOCATE_BEFORE;
    return static_cast<uint16_t>(low);
}

// After items from to to of a page in order were written: the page stays in
// order when each of them is in order with its neighbours (keeps I4).
void ndx_order_after_change(const NdxHandle* handle, NdxPathEntry& entry, int from, int to) {
    if (entry.order != NDX_ORDER_KNOWN) return;
    int n = ndx_searched_items(entry.buf);
    int first = from - 1 < 1 ? 1 : from - 1;
    int last = to + 1 > n ? n : to + 1;
    if (first < last && !ndx_items_ordered(handle, entry.buf, first, last)) entry.order = NDX_ORDER_BROKEN;
}

// ---- down the way the last insertion took -----------------------------------

// Keys in order go one after the other down the way the last insertion
// took, and so do the records of one key: the same item of every page
// above the leaf, and the leaf the path holds. When the path holds that way
// whole, every page of it in order (so that the item a page gives is the
// binary search's), the key falls under the item each page above the leaf
// took last (above the item before it and not above that item), and the
// leaf has room (no split sends anything up), this makes the insertion
// from the leaf up: the leaf's level, then the separator the leaf may send
// its parent (steps 5 and 6 there), with none of the loads and searches of
// the levels above: the same bytes, path and position. A key above the
// leaf's last item, as keys in order come, goes behind it here (steps 10
// and 11 for that place); any other by ndx_insert_page. Otherwise it
// changes nothing and answers false, and the descent makes the insertion.
bool ndx_insert_in_path(NdxHandle* handle, int32_t recno, const uint8_t* key, int16_t* status) {
    const int leaf = handle->top;
    if (handle->numeric == 1 || ndx_scan_only || leaf < 1 || leaf >= NDX_PATH_DEPTH) return false;
    NdxPathEntry& entry = handle->path[leaf];
    if (entry.buf == nullptr || entry.page == 0 || entry.order != NDX_ORDER_KNOWN ||
        ndx_page_interior(entry.buf) || entry.buf[0] >= handle->keys_per_page ||
        handle->path[0].page != handle->root_page)
        return false;
    const int s = handle->item_size;
    for (int d = 0; d < leaf; ++d) {
        const NdxPathEntry& above = handle->path[d];
        if (above.buf == nullptr || above.page == 0 || above.order != NDX_ORDER_KNOWN) return false;
        const int c = above.buf[0];
        const int p = above.item;
        if (!ndx_page_interior(above.buf) || c > handle->keys_per_page || p < 1 || p > c ||
            ndx_item_lower(ndx_item(above.buf, p, s)) != handle->path[d + 1].page)
            return false;
        // Items 1 to c - 1 are searched; the last one bounds nothing above.
        if (p > 1 && !ndx_item_below(handle, ndx_item(above.buf, p - 1, s), recno, key)) return false;
        if (p < c && ndx_item_below(handle, ndx_item(above.buf, p, s), recno, key)) return false;
    }
    for (int d = 1; d <= leaf; ++d)
        for (int up = 0; up < d; ++up)
            if (handle->path[up].page == handle->path[d].page) return false;

    const int c = entry.buf[0];
    // Where the last insertion placed the last item, the next may go behind it.
    if (c > 0 && entry.item == c && ndx_item_below(handle, ndx_item(entry.buf, c, s), recno, key)) {
        uint8_t* slot = ndx_item(entry.buf, c + 1, s);
        write_item(handle, slot, 0, recno, key);
        request_last(entry.buf, slot, s, entry.page);
        ++entry.buf[0];
        entry.item = static_cast<uint8_t>(c + 1);
        entry.entry_flags |= NDX_CHANGED;
        handle->pos = leaf;
        *status = DBC_OK;
    } else {
        uint8_t replace_sep = 0;
        uint8_t insert_sep = 0;
        handle->cur = leaf;
        *status = ndx_insert_page(handle, entry.page, recno, key, &replace_sep, &insert_sep);
        handle->cur = 0;
        if (*status != DBC_OK || replace_sep == 0) return true;
    }

    // The parent's item for the leaf takes the leaf's new last item; it
    // goes no further up.
    NdxPathEntry& parent = handle->path[leaf - 1];
    if (replace_separator(parent.buf, ndx_item(parent.buf, parent.item, s), s) > 0) {
        parent.entry_flags |= NDX_CHANGED;
        ndx_order_after_change(handle, parent, parent.item, parent.item);
    }
    return true;
}

}  // namespace

// ---- ndx_subtree_max -----------------------------------------------------

namespace {

// ndx_subtree_max once cur has moved to the child's entry, which it leaves
// there:
// 1. If that entry holds the child, use its buffer; otherwise read the page
//    into ndx_scratch_page (seek 1631, short read 1632), its count in
//    memory form. The path is not changed.
// 2. The page's count must lie in 1..keys_per_page (0: 1633; above: 2708).
// 3. If its last item is a leaf item, copy it; otherwise go on from it.
int16_t subtree_max_below(NdxHandle* handle, uint32_t child) {
    const NdxPathEntry& entry = handle->path[handle->cur];
    const uint8_t* page;
    int count;
    if (handle->top != NDX_NONE && handle->cur <= handle->top && entry.buf != nullptr &&
        entry.page == child) {
        page = entry.buf;
        count = ndx_page_count(page);
    } else {
        uint8_t ordered = 0;
        long got = ndx_get_page(handle, child, ndx_scratch_page, &ordered);
        if (got == SEAM_NO_PLACE) return dbc_fail(DBC_FAILED, NDX_ERR_MAX_SEEK);
        if (got != NDX_PAGE_SIZE) return dbc_fail(DBC_FAILED, NDX_ERR_MAX_READ);
        count = ndx_page_count(ndx_scratch_page);
        if (ndx_page_interior(ndx_scratch_page)) ++count;
        if (count <= handle->keys_per_page) ndx_scratch_page[0] = static_cast<uint8_t>(count);
        page = ndx_scratch_page;
    }
    if (count == 0) return dbc_fail(DBC_FAILED, NDX_ERR_MAX_EMPTY);
    if (count > handle->keys_per_page) return dbc_fail(DBC_FAILED, NDX_ERR_COUNT);
    const uint8_t* last = ndx_item(page, count, handle->item_size);
    if (ndx_item_lower(last) != 0) return ndx_subtree_max(last, handle);
    std::memcpy(ndx_sep_right, last, handle->item_size);
    return DBC_OK;
}

}  // namespace

// Copies into ndx_sep_right the last item of the rightmost leaf under the
// item's lower page: one entry deeper (2706 at the path's end), the work of
// subtree_max_below, and cur back where it was on every return.
int16_t ndx_subtree_max(const uint8_t* item, NdxHandle* handle) {
    uint32_t child = ndx_item_lower(item);
    if (ndx_deeper(handle) != DBC_OK) return DBC_FAILED;
    int16_t status = subtree_max_below(handle, child);
    --handle->cur;
    return status;
}

// ---- ndx_insert_page -----------------------------------------------------

namespace {

// The item that a level places: from the caller at a leaf, from the child's
// new right page at an interior level.
struct NdxNewItem {
    uint32_t lower;      // 0 at a leaf, the child's new right page otherwise
    int32_t recno;       // record number to store
    const uint8_t* key;  // key_length bytes
    bool from_child;     // placing a child's separator
};

// Split of a full page held by path[level], the new item at
// position p:
//  1. root = (page = root_page); a root split with top at the path's last
//     entry has nowhere to shift the path: 1610. Allocate the split buffer,
//     1024 bytes for the root, 512 otherwise (1602), and, for the root, the
//     new root's path buffer (1609), both before anything is written.
//  2. k = c div 2; one more when p > k + 1 and c is odd.
//  3. Items k + 1 to c and the 4 bytes after them go to the split buffer;
//     counts k and c - k.
//  4. p <= k: the item goes left (ndx_went_right 0, target buf, m = k);
//     otherwise right (ndx_went_right 1, p = p - k, target the split
//     buffer, m = c - k). The target's count grows by one.
//  5. Open slot p in the target.
//  6. A child's separator placed last in the right half: complete item
//     p - 1 with the record number and key of ndx_sep_left.
//  7. Write the new item in slot p.
//  8. left_last / right_last: the last items of the two halves.
//  9. Root: the new root in bytes 512 to 1023 of the split buffer: count 1,
//     left_last under page, right_last under next_page; no requests up.
//     Otherwise both requests: ndx_sep_left = left_last under page,
//     ndx_sep_right = right_last (leaf) or the largest item under it
//     (interior, ndx_subtree_max) under next_page.
// 10. Write the right page (and new root) at next_page: seek 1605, short
//     write 1606; an interior right page stores its count less one.
// 11. Went right: write buf as page at once (seek 1607, short write 1608);
//     the entry takes the right page, LOADED only. Went left: buf stays,
//     marked changed. The entry's item is p with follow, p - 1 without.
// 12. Root: shift path[0..top] one entry deeper, top and pos with it;
//     next_page + 1 is the new root, held in path[0] with count 2 in memory,
//     item 2 when the new item went right, else 1; cur = path[0].
// 13. next_page + 1, return 0.
// 14. Release the split buffer on every return, and the new root's buffer
//     on every return but a successful root split, whose path keeps it.
// split_page makes steps 1 and 14, split_halves steps 2 to 13.

// The buffers of one split, had before anything is written.
struct NdxSplitBuffers {
    uint8_t* split;     // the right half; behind it the new root for a root split
    int size;           // bytes of split: 1024 for a root split, 512 otherwise
    uint8_t* root_buf;  // the new root's path buffer for a root split; null otherwise
};

int16_t split_halves(NdxHandle* h, int level, uint32_t page, bool interior, int p, uint8_t follow,
                     const NdxNewItem& item, uint8_t* replace_sep, uint8_t* insert_sep,
                     const NdxSplitBuffers& b) {
    const int s = h->item_size;
    NdxPathEntry& entry = h->path[level];
    uint8_t* buf = entry.buf;
    const int c = buf[0];
    const bool root = b.root_buf != nullptr;
    uint8_t* split = b.split;

    // 2. Split point.
    int k = c / 2;
    if (p > k + 1 && c % 2 == 1) ++k;

    // 3. The right half, cut at the end of the page (keeps I3).
    {
        const uint8_t* from = ndx_item(buf, k + 1, s);
        int n = (c - k) * s + NDX_TAIL;
        int room = static_cast<int>(buf + NDX_PAGE_SIZE - from);
        if (n > room) n = room;
        if (n > NDX_PAGE_SIZE - NDX_PAGE_ITEMS) n = NDX_PAGE_SIZE - NDX_PAGE_ITEMS;
        if (n > 0) std::memcpy(ndx_item(split, 1, s), from, static_cast<size_t>(n));
    }
    ndx_page_count_put(buf, static_cast<uint32_t>(k));
    ndx_page_count_put(split, static_cast<uint32_t>(c - k));

    // 4. The half that takes the new item.
    uint8_t* target;
    int m;
    if (p <= k) {
        ndx_went_right = 0;
        target = buf;
        m = k;
        ndx_page_count_put(buf, static_cast<uint32_t>(k + 1));
    } else {
        ndx_went_right = 1;
        p -= k;
        target = split;
        m = c - k;
        ndx_page_count_put(split, static_cast<uint32_t>(c - k + 1));
    }

    // 5. Open slot p.
    uint8_t* slot = ndx_item(target, p, s);
    const int off = static_cast<int>(slot - target);
    move_cut(target, off, off + s, (m - p + 1) * s + NDX_TAIL);

    // 6. Complete the item before a separator placed last.
    if (p > m && item.from_child && p > 1) {
        std::memcpy(ndx_item(target, p - 1, s) + NDX_ITEM_RECNO, ndx_sep_left + NDX_ITEM_RECNO,
                    static_cast<size_t>(s - NDX_ITEM_RECNO));
    }

    // 7. The new item.
    write_item(h, slot, item.lower, item.recno, item.key);

    // 8. Last items of the halves.
    const uint8_t* left_last = ndx_item(buf, ndx_went_right ? k : k + 1, s);
    const uint8_t* right_last = ndx_item(split, ndx_went_right ? c - k + 1 : c - k, s);

    // 9. The new root, or the two requests for the parent.
    if (root) {
        uint8_t* new_root = split + NDX_PAGE_SIZE;
        ndx_page_count_put(new_root, 1);
        std::memcpy(ndx_item(new_root, 1, s), left_last, static_cast<size_t>(s));
        long_put(page, ndx_item(new_root, 1, s) + NDX_ITEM_LOWER);
        std::memcpy(ndx_item(new_root, 2, s), right_last, static_cast<size_t>(s));
        long_put(h->next_page, ndx_item(new_root, 2, s) + NDX_ITEM_LOWER);
        *replace_sep = 0;
        *insert_sep = 0;
    } else {
        *replace_sep = 1;
        *insert_sep = 1;
        std::memcpy(ndx_sep_left, left_last, static_cast<size_t>(s));
        long_put(page, ndx_sep_left);
        if (!interior) {
            std::memcpy(ndx_sep_right, right_last, static_cast<size_t>(s));
        } else if (ndx_subtree_max(right_last, h) != DBC_OK) {
            return DBC_FAILED;
        }
        long_put(h->next_page, ndx_sep_right);
    }

    // The order of the half the path keeps, checked on its bytes; the half
    // written goes to the store as not known to be in order, and is
    // checked if it is searched again (a new root has one searched item and
    // is in order).
    const bool left_ordered = !ndx_went_right && ndx_items_ordered(h, buf, 1, ndx_searched_items(buf));
    const bool right_ordered = ndx_went_right && ndx_items_ordered(h, split, 1, ndx_searched_items(split));

    // 10. The right page, with the new root behind it for a root split, at
    // once or to the store (keeps I1).
    const bool right_lowered = ndx_count_for_write(split);
    int16_t status = ndx_put_pages(h, h->next_page, split, b.size / NDX_PAGE_SIZE, right_ordered ? 3u : 2u,
                                   NDX_ERR_RIGHT_SEEK, NDX_ERR_RIGHT_WRITE);
    if (status != DBC_OK) return status;

    // 11. The half that the path keeps.
    if (ndx_went_right) {
        ndx_count_for_write(buf);
        status = ndx_put_pages(h, page, buf, 1, 0u, NDX_ERR_LEFT_SEEK, NDX_ERR_LEFT_WRITE);
        if (status != DBC_OK) return status;
        entry.page = h->next_page;
        entry.item = static_cast<uint8_t>(follow ? p : p - 1);
        ndx_count_after_write(split, right_lowered);
        std::memcpy(entry.buf, split, NDX_PAGE_SIZE);
        entry.entry_flags = NDX_LOADED;
        entry.order = right_ordered ? NDX_ORDER_KNOWN : NDX_ORDER_BROKEN;
    } else {
        entry.item = static_cast<uint8_t>(follow ? p : p - 1);
        entry.entry_flags |= NDX_CHANGED;
        entry.order = left_ordered ? NDX_ORDER_KNOWN : NDX_ORDER_BROKEN;
    }

    // 12. Growth of the tree by a new root, in the handle only (keeps I2).
    if (root) {
        for (int d = h->top; d >= 0; --d) h->path[d + 1] = h->path[d];
        ++h->top;
        ++h->next_page;
        h->root_page = h->next_page;
        h->cur = 0;
        NdxPathEntry& top_entry = h->path[0];
        top_entry.page = h->root_page;
        top_entry.item = ndx_went_right ? 2 : 1;
        top_entry.buf = b.root_buf;
        ++h->pos;
        split[NDX_PAGE_SIZE] = 2;
        std::memcpy(b.root_buf, split + NDX_PAGE_SIZE, NDX_PAGE_SIZE);
        top_entry.entry_flags = NDX_LOADED;
        top_entry.order = NDX_ORDER_KNOWN;
    }

    // 13. The right page's number is taken.
    ++h->next_page;
    return DBC_OK;
}

int16_t split_page(NdxHandle* h, int level, uint32_t page, bool interior, int p, uint8_t follow,
                   const NdxNewItem& item, uint8_t* replace_sep, uint8_t* insert_sep) {
    // 1. Root test, depth room and buffers. A page of fewer than two items
    // (keys_per_page below 2) has no two halves to split into.
    if (h->path[level].buf[0] < 2) return dbc_fail(DBC_FAILED, NDX_ERR_SPLIT_SMALL);
    const bool root = page == h->root_page;
    if (root && h->top >= NDX_PATH_DEPTH - 1) return dbc_fail(DBC_FAILED, NDX_ERR_ROOT_DEPTH);
    NdxSplitBuffers b{nullptr, root ? 2 * NDX_PAGE_SIZE : NDX_PAGE_SIZE, nullptr};
    b.split = static_cast<uint8_t*>(seam_alloc(static_cast<size_t>(b.size)));
    if (b.split == nullptr) return dbc_fail(DBC_FAILED, NDX_ERR_SPLIT_MEM);
    std::memset(b.split, 0, static_cast<size_t>(b.size));
    int16_t status = DBC_OK;
    if (root) {
        b.root_buf = static_cast<uint8_t*>(seam_alloc(NDX_PAGE_SIZE));
        if (b.root_buf == nullptr) status = dbc_fail(DBC_FAILED, NDX_ERR_ROOT_MEM);
    }
    if (status == DBC_OK)
        status = split_halves(h, level, page, interior, p, follow, item, replace_sep, insert_sep, b);

    // 14. The one release of the split's buffers.
    seam_free(b.split);
    if (status != DBC_OK) seam_free(b.root_buf);
    return status;
}

}  // namespace

// One call per level, working in the path entry cur; s = item_size.
//  1. Load page into cur; follow = 1.
//  2. Search the first n items (n = count - 1 for an interior page, count
//     for a leaf) for position p and result r (an NDX_LOCATE_* value); the
//     entry's item = p.
//  3. FOUND at a leaf: the pair is indexed already; return 0.
//  4. Interior: descend into the lower page of item p (for AFTER the
//     rightmost item) one entry deeper; a failure returns at once; no
//     request from the child returns 0.
//  5. follow = ndx_went_right; AFTER becomes BEFORE; copy min(s, room) bytes
//     of ndx_sep_left over item p, room being the page's bytes from item p
//     on.
//  6. No new right page below: mark the entry changed (unless room is 0)
//     and return 0.
//  7. Otherwise place ndx_sep_right at p + 1; after the last item, r is
//     AFTER.
//  8. pos moves down to cur if it is shallower.
//  9. A page with room takes the item in place (10, 11); a full one splits
//     (12).
// 10. In place: open slot p (moving the items from p on and the 4 bytes
//     after them up by s) unless r is AFTER; write the item; after the last
//     item, ask the caller to replace its separator with this item (lower
//     page = page) and zero the 4 bytes after it. Count + 1.
// 11. With follow, the entry's item = p; mark the entry changed.
// 12. Split, see split_page.
int16_t ndx_insert_page(NdxHandle* handle, uint32_t page, int32_t recno, const uint8_t* key,
                        uint8_t* replace_sep, uint8_t* insert_sep) {
    DBC_ASSERT(ndx_slot_used(handle) && *replace_sep == 0 && *insert_sep == 0);
    const int s = handle->item_size;

    // 1. Load.
    int16_t status = ndx_load_valid(handle, page);
    if (status != DBC_OK) return status;
    const int level = handle->cur;
    NdxPathEntry& entry = handle->path[level];
    uint8_t* buf = entry.buf;
    const int c = buf[0];
    if (c > handle->keys_per_page) return dbc_fail(DBC_FAILED, NDX_ERR_COUNT);
    uint8_t follow = 1;

    // 2. Search.
    const bool interior = ndx_page_interior(buf);
    const int n = interior ? c - 1 : c;
    uint8_t r = NDX_LOCATE_AFTER;
    int p;
    const bool halved = ndx_search_binary(handle, entry, n);
    if (halved) {
        p = ndx_locate_ordered(handle, buf, recno, key, n, entry.item, &r);
    } else {
        uint8_t* cursor = ndx_item(buf, 1, s);
        p = ndx_locate_item(handle, &cursor, recno, key, static_cast<uint8_t>(n), &r);
    }
    entry.item = static_cast<uint8_t>(p);

    // 3. Already indexed.
    if (r == NDX_LOCATE_FOUND && !interior) return DBC_OK;

    NdxNewItem item{0, recno, key, false};
    if (interior) {
        // 4. Descend.
        uint32_t child = ndx_item_lower(ndx_item(buf, p, s));
        if (ndx_deeper(handle) != DBC_OK) return DBC_FAILED;
        uint8_t rs = 0;
        uint8_t is = 0;
        status = ndx_insert_page(handle, child, recno, key, &rs, &is);
        handle->cur = level;
        if (status != DBC_OK) return status;
        if (rs == 0) return DBC_OK;

        // 5. The child's separator replaces item p.
        follow = ndx_went_right;
        if (r == NDX_LOCATE_AFTER) r = NDX_LOCATE_BEFORE;
        const int room = replace_separator(buf, ndx_item(buf, p, s), s);

        // 6. Only a replacement: it goes no further up.
        if (is == 0) {
            if (room == 0) return DBC_OK;
            entry.entry_flags |= NDX_CHANGED;
            ndx_order_after_change(handle, entry, p, p);
            return DBC_OK;
        }

        // 7. The child's new right page is placed after its item.
        item.lower = ndx_item_lower(ndx_sep_right);
        item.recno = static_cast<int32_t>(ndx_item_recno(ndx_sep_right));
        item.key = ndx_item_key(ndx_sep_right);
        item.from_child = true;
        ++p;
        if (p > c) r = NDX_LOCATE_AFTER;
    }

    // 8. The leaf level's entry holds the position.
    if (handle->pos < handle->cur) handle->pos = handle->cur;

    // 9. Split a full page.
    if (c >= handle->keys_per_page)
        return split_page(handle, level, page, interior, p, follow, item, replace_sep, insert_sep);

    // 10. Insert in place.
    uint8_t* slot = ndx_item(buf, p, s);
    const int off = static_cast<int>(slot - buf);
    if (r != NDX_LOCATE_AFTER) move_cut(buf, off, off + s, (c - p + 1) * s + NDX_TAIL);
    write_item(handle, buf + off, item.lower, item.recno, item.key);
    if (r == NDX_LOCATE_AFTER) {
        *replace_sep = 1;
        request_last(buf, slot, s, page);
    } else {
        *replace_sep = 0;
    }
    ++buf[0];

    // 11. Position and change mark. An interior page also had item p - 1
    // replaced (step 5). A leaf item placed where the binary search found
    // its place keeps the page in order: the item before it is below it and
    // the one after it is not.
    if (follow) entry.item = static_cast<uint8_t>(p);
    entry.entry_flags |= NDX_CHANGED;
    if (interior || !halved) ndx_order_after_change(handle, entry, interior ? p - 1 : p, p);
    return DBC_OK;
}

}  // namespace vantrel
