// The check of an index's tree against the tree's rules R1 to R7
// (index/ndx_format.h).
//
// The walk goes depth first from the root, item by item, and reads each
// page through the page path (ndx_copy_page) into a copy of its own, so
// that it sees what the engine's descents see and a failed read, which
// resets the path, takes no page of the levels above from under it. What it
// keeps true (cited as C1 to C3):
//   C1. No page is read twice: every page entered goes into the set of
//       pages reached first, and a page already there is reported and not
//       entered, so a cycle of child pages ends its branch and pages shared
//       between subtrees cost one visit. The walk reads at most the file's
//       pages, whatever their items name, and its set holds at most one
//       number for each item of a page read, and the root.
//   C2. The walk is never deeper than the path (NDX_PATH_DEPTH levels): a
//       child at that depth is reported and not entered, so the recursion
//       and its page copies on the stack are bounded.
//   C3. Only items that lie wholly inside a page copy are read.
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {
namespace {

// ---- the set of pages reached ----------------------------------------------

// An open-addressing set of page numbers; 0 marks a free slot, page 0 never
// being entered. It doubles before it is half full, so every probe ends.
struct NdxPageSet {
    uint32_t* slots;  // size page numbers, from seam_alloc
    size_t size;      // slots, a power of two
    size_t used;      // pages in the set
};

constexpr size_t NDX_SET_FIRST_SIZE = 64;  // slots of a new set

size_t set_home(const NdxPageSet& set, uint32_t page) {
    return static_cast<size_t>(page * 2654435761u) & (set.size - 1);
}

// Places page in its probe sequence; the set has a free slot.
void set_place(NdxPageSet* set, uint32_t page) {
    size_t at = set_home(*set, page);
    while (set->slots[at] != 0) at = (at + 1) & (set->size - 1);
    set->slots[at] = page;
}

bool set_make(NdxPageSet* set, size_t size) {
    set->slots = static_cast<uint32_t*>(seam_alloc(size * sizeof(uint32_t)));
    if (set->slots == nullptr) return false;
    std::memset(set->slots, 0, size * sizeof(uint32_t));
    set->size = size;
    set->used = 0;
    return true;
}

// Answers 1 when page was added, 0 when it was there already, and -1 when
// the memory to grow the set could not be had (the set is kept as it was).
int set_add(NdxPageSet* set, uint32_t page) {
    for (size_t at = set_home(*set, page); set->slots[at] != 0; at = (at + 1) & (set->size - 1))
        if (set->slots[at] == page) return 0;
    if (2 * (set->used + 1) > set->size) {
        NdxPageSet bigger;
        if (!set_make(&bigger, 2 * set->size)) return -1;
        for (size_t i = 0; i < set->size; ++i)
            if (set->slots[i] != 0) set_place(&bigger, set->slots[i]);
        bigger.used = set->used;
        seam_free(set->slots);
        *set = bigger;
    }
    set_place(set, page);
    ++set->used;
    return 1;
}

// ---- the walk ----------------------------------------------------------------

struct NdxWalk {
    NdxHandle* h;                   // the index walked
    const NdxCheckCalls* calls;     // where reports and pages go
    NdxCheckSummary* summary;       // what the walk saw
    NdxPageSet reached;             // pages entered (keeps C1)
    bool out_of_memory;             // the set could not grow; the walk stops
    int deepest;                    // deepest depth read
    bool have_leaf;                 // a leaf has been read
    int leaf_depth;                 // depth of the first leaf read
    uint32_t leaf_page;             // that leaf
    bool have_prev;                 // a leaf item has been read
    uint32_t prev_page;             // page of the last leaf item read
    int prev_item;                  // its item number
    uint32_t prev_recno;            // its record number
    uint8_t prev_key[NDX_KEY_MAX];  // its key
};

// A report of the rule and fault at page and item, the rest zero.
NdxCheckReport report_at(uint8_t rule, uint8_t fault, uint32_t page, int item) {
    NdxCheckReport r{};
    r.rule = rule;
    r.fault = fault;
    r.page = page;
    r.item = item;
    return r;
}

void report(NdxWalk& w, const NdxCheckReport& r) {
    ++w.summary->reports;
    if (w.calls->report != nullptr) w.calls->report(w.calls->context, &r);
}

// The item bytes of a subtree's last item as an NdxItem.
NdxItem item_of(const uint8_t* bytes) {
    return NdxItem{ndx_item_lower(bytes), ndx_item_recno(bytes), ndx_item_key(bytes)};
}

// The items of a leaf: kinds (R7) and order (R1), each item against
// the leaf item read before it, in this page or an earlier one.
void check_leaf_items(NdxWalk& w, const NdxPage& page, int readable) {
    const NdxHandle* h = w.h;
    for (int k = 1; k <= readable; ++k) {
        NdxItem it;
        if (!DBC_ALWAYS(ndx_page_item(h, &page, k, &it))) break;  // items to readable fit (C3)
        if (it.lower != 0) {
            NdxCheckReport r = report_at(NDX_RULE_KIND, NDX_FAULT_LEAF_CHILD, page.number, k);
            r.found = it;
            report(w, r);
        }
        if (w.have_prev) {
            if (ndx_item_order(h, w.prev_key, w.prev_recno, it.key, it.recno) == NDX_CMP_GREATER) {
                NdxCheckReport r = report_at(NDX_RULE_ORDER, NDX_FAULT_ORDER, page.number, k);
                r.found = it;
                r.other_page = w.prev_page;
                r.other_item = w.prev_item;
                r.other = NdxItem{0, w.prev_recno, w.prev_key};
                report(w, r);
            }
        }
        w.have_prev = true;
        w.prev_page = page.number;
        w.prev_item = k;
        w.prev_recno = it.recno;
        std::memcpy(w.prev_key, it.key, h->key_length);
        ++w.summary->keys;
    }
}

// Walks the subtree of page, which item from_item of from_page leads to
// (the header, page 0 item 0, for the root), at depth. On return *have_max
// tells whether max holds the subtree's last item (its first key_length + 8
// bytes): not when part of the subtree could not be walked.
void check_subtree(NdxWalk& w, int depth, uint32_t page, uint32_t from_page, int from_item,
                   const NdxItem& from, uint8_t* max, bool* have_max) {
    NdxHandle* h = w.h;
    *have_max = false;
    const uint8_t reference = from_page == 0 ? NDX_RULE_ROOT : NDX_RULE_REACH;
    NdxCheckReport r = report_at(reference, 0, from_page, from_item);
    r.child = page;
    r.depth = depth;
    r.found = from;
    if (page >= h->next_page) {
        r.fault = NDX_FAULT_PAST_NEXT;
        report(w, r);
        return;
    }
    if (page == 0) {
        r.fault = NDX_FAULT_HEADER;
        report(w, r);
        return;
    }
    int added = set_add(&w.reached, page);  // keeps C1
    if (added < 0) {
        w.out_of_memory = true;
        return;
    }
    if (added == 0) {
        r.rule = NDX_RULE_REACH;
        r.fault = NDX_FAULT_TWICE;
        report(w, r);
        return;
    }
    if (depth >= NDX_PATH_DEPTH) {  // keeps C2
        r.rule = NDX_RULE_DEPTH;
        r.fault = NDX_FAULT_TOO_DEEP;
        report(w, r);
        return;
    }
    NdxPage copy;
    if (ndx_copy_page(h, depth, page, &copy) != DBC_OK) {
        if (_dbcerr == NDX_ERR_COUNT) {
            r.rule = NDX_RULE_COUNT;
            r.fault = NDX_FAULT_CHILD_OVERFULL;
            r.count = copy.count;
        } else {
            r.fault = NDX_FAULT_UNREADABLE;
            r.code = _dbcerr;
        }
        report(w, r);
        return;
    }
    ++w.summary->pages;
    if (depth > w.deepest) w.deepest = depth;
    if (w.calls->page != nullptr) w.calls->page(w.calls->context, &copy, depth);

    // R4. The page read has passed the engine's own limit on its count;
    // the check does not lean on that, nor on ndx_open's header checks, and
    // reads only the items that fit (keeps C3).
    const int count = copy.count;
    int readable = count;
    while (readable > 0 && !ndx_item_fits(readable, h->item_size)) --readable;
    if (count > h->keys_per_page) {
        NdxCheckReport over = report_at(NDX_RULE_COUNT, NDX_FAULT_OVERFULL, page, 0);
        over.depth = depth;
        over.count = count;
        report(w, over);
    }
    if (readable < count) {
        NdxCheckReport unfit = report_at(NDX_RULE_COUNT, NDX_FAULT_UNFIT, page, 0);
        unfit.depth = depth;
        unfit.count = count;
        report(w, unfit);
    }
    if (count == 0) {
        if (depth != 0) {
            NdxCheckReport empty = report_at(NDX_RULE_COUNT, NDX_FAULT_EMPTY, page, 0);
            empty.depth = depth;
            report(w, empty);
        }
        return;
    }
    const int item_bytes = NDX_ITEM_FIXED + h->key_length;

    if (!copy.interior) {
        // R3.
        if (!w.have_leaf) {
            w.have_leaf = true;
            w.leaf_depth = depth;
            w.leaf_page = page;
        } else if (depth != w.leaf_depth) {
            NdxCheckReport leaf = report_at(NDX_RULE_DEPTH, NDX_FAULT_LEAF_DEPTH, page, 0);
            leaf.depth = depth;
            leaf.other_page = w.leaf_page;
            leaf.other_depth = w.leaf_depth;
            report(w, leaf);
        }
        check_leaf_items(w, copy, readable);
        if (readable > 0) {
            std::memcpy(max, ndx_item(copy.bytes, readable, h->item_size), static_cast<size_t>(item_bytes));
            *have_max = true;
        }
        return;
    }

    uint8_t sub[NDX_ITEM_MAX];
    bool have_sub = false;
    for (int k = 1; k <= readable; ++k) {
        NdxItem it;
        if (!DBC_ALWAYS(ndx_page_item(h, &copy, k, &it))) break;  // items to readable fit (C3)
        if (it.lower == 0) {
            NdxCheckReport none = report_at(NDX_RULE_KIND, NDX_FAULT_NO_CHILD, page, k);
            none.found = it;
            report(w, none);
            have_sub = false;
        } else {
            check_subtree(w, depth + 1, it.lower, page, k, it, sub, &have_sub);
            if (w.out_of_memory) return;
        }
        // R2; the rightmost item carries no key that a search compares.
        if (k < count && have_sub &&
            (std::memcmp(sub + NDX_ITEM_KEY, it.key, h->key_length) != 0 ||
             ndx_item_recno(sub) != it.recno)) {
            NdxCheckReport sep = report_at(NDX_RULE_SEPARATOR, NDX_FAULT_SEPARATOR, page, k);
            sep.found = it;
            sep.other = item_of(sub);
            report(w, sep);
        }
    }
    if (readable == count && have_sub) {
        std::memcpy(max, sub, static_cast<size_t>(item_bytes));
        *have_max = true;
    }
}

}  // namespace

// Flush, the walk, and one release of the set and the path on every road
// past the handle check. The flush makes the file the tree; the walk goes
// depth first and item by item, each page to calls->page before its own
// checks and each broken rule to calls->report where it shows, and never
// stops at one. A page reached a second time, or one that cannot be read,
// is reported and not walked. Its memory: one page and one item per level
// on the stack, and the record of the pages reached (a few bytes for each
// item of a page read). A failed flush walks nothing.
int16_t ndx_check(NdxHandle* handle, const NdxCheckCalls* calls, NdxCheckSummary* summary) {
    *summary = NdxCheckSummary{};
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    int16_t status = ndx_flush(handle);
    NdxWalk w{};
    w.h = handle;
    w.calls = calls;
    w.summary = summary;
    w.deepest = -1;
    if (status == DBC_OK && !set_make(&w.reached, NDX_SET_FIRST_SIZE))
        status = dbc_fail(DBC_FAILED, NDX_ERR_CHECK_MEMORY);
    if (status == DBC_OK) {
        uint8_t max[NDX_ITEM_MAX];
        bool have_max = false;
        check_subtree(w, 0, handle->root_page, 0, 0, NdxItem{0, 0, nullptr}, max, &have_max);
        if (w.out_of_memory) status = dbc_fail(DBC_FAILED, NDX_ERR_CHECK_MEMORY);
    }
    summary->depth = w.deepest + 1;
    seam_free(w.reached.slots);
    ndx_reset_path(handle);
    return status;
}

}  // namespace vantrel
