// The page store of a build (ndx_bulk) and the one road of page bytes to
// and from the file: page writes and page reads go through ndx_put_pages
// and ndx_get_page, with a store or without one. The rules the store keeps
// are S1 to S6 of index/ndx_int.h.
//
// The store holds 2 MiB of pages for a build of many keys (the pack),
// bounded whatever the index holds: a build that keeps reading pages back
// from the file (keys in no order, more pages than the store keeps) has it
// grow once to 6 MiB; a build in key order never does. The system's memory
// for the larger store is taken only when it grows. The store keeps the
// pages last written and read, and holds the interior pages that descents
// come back to against the leaves that would take their place, so that a
// descent to another leaf reads from the file only what it does not keep.
// Page writes wait in it and reach the file when a page must take the
// place of one waiting (with the waiting pages that follow it, in one
// write) and at ndx_flush and ndx_close, all of them in page order, runs of
// consecutive pages in one write. Every read sees the waiting pages. A
// failed write of waiting pages answers the status and code of the write
// that sent them on (NDX_ERR_BACK_*, NDX_ERR_RIGHT_*, NDX_ERR_LEFT_*,
// NDX_ERR_FLUSH_*); the pages not written stay waiting. ndx_close releases
// the store whatever it answers; a handle that has a store keeps it.
#include <algorithm>
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {

namespace {

int ndx_slot_of(const NdxStore* store, uint32_t page) {
    return static_cast<int>(page % static_cast<uint32_t>(store->size));
}

// One positioned write of count pages from first, straight to the file.
int16_t ndx_write_run(NdxHandle* handle, uint32_t first, const uint8_t* bytes, int count, int16_t seek_code,
                      int16_t write_code) {
    long want = static_cast<long>(count) * NDX_PAGE_SIZE;
    long put = seam_write_at(handle->os_handle, bytes, want, ndx_page_offset(first));
    if (put == SEAM_NO_PLACE) return dbc_fail(DBC_FAILED, seek_code);
    if (put != want) return dbc_fail(DBC_SHORT_WRITE, write_code);
    return DBC_OK;
}

// Writes the waiting pages of count slots from slot first, which hold
// consecutive pages, in one write; they wait no longer.
int16_t ndx_write_slots(NdxHandle* handle, int first, int count, int16_t seek_code, int16_t write_code) {
    NdxStore* store = handle->store;
    int16_t status =
        ndx_write_run(handle, store->slots[first].page, store->pages[first], count, seek_code, write_code);
    if (status != DBC_OK) return status;
    for (int k = 0; k < count; ++k) store->slots[first + k].waiting = 0;
    store->waiting -= count;
    if (store->waiting == 0) store->waiting_end = 0;
    return DBC_OK;
}

// Writes the waiting page of slot first, and with it the waiting pages
// that follow it in the next slots under the next page numbers, up to
// NDX_STORE_RUN of them, in one write: the page of first is wanted by
// another, and its neighbours are as old as it is.
int16_t ndx_write_out(NdxHandle* handle, int first, int16_t seek_code, int16_t write_code) {
    NdxStore* store = handle->store;
    int count = 1;
    while (count < NDX_STORE_RUN && first + count < store->size && store->slots[first + count].waiting &&
           store->slots[first + count].page == store->slots[first].page + static_cast<uint32_t>(count))
        ++count;
    int16_t status = ndx_write_slots(handle, first, count, seek_code, write_code);
    if (status != DBC_OK) return status;
    // Whole runs one after the other are pages a build left behind in page
    // order, which it will not change again: once they make NDX_WRITE_OUT
    // bytes the disk may have them, so that the flush at the end waits for
    // less, in a few large writes.
    if (count == NDX_STORE_RUN) {
        int64_t from = ndx_page_offset(store->slots[first].page);
        if (from != store->left_end) store->left_from = from;
        store->left_end = from + static_cast<int64_t>(count) * NDX_PAGE_SIZE;
        if (store->left_end - store->left_from >= NDX_WRITE_OUT) {
            seam_write_out(handle->os_handle, store->left_from, store->left_end - store->left_from);
            store->left_from = store->left_end;
        }
    }
    return DBC_OK;
}

// Whether page (on-disk form) may take the place of what slot keeps
// (S4): an interior page always; a leaf not that of an interior page
// read from the store since it came there. Descents that jump from leaf to
// leaf keep meeting the interior pages and keep them; a build that goes on
// at the right edge holds its interior pages in the path and lets those it
// left behind give way.
bool ndx_may_take(const NdxStore* store, int slot, const uint8_t* page) {
    const NdxStoreSlot& kept = store->slots[slot];
    if (ndx_page_interior(page) || kept.page == 0 || !ndx_page_interior(store->pages[slot])) return true;
    return kept.used == 0;
}

// Grows the store to NDX_STORE_GROWN slots, each page kept moving to the
// slot its number gives there, with its marks. Its new slot is its old one
// or one of the new slots that leave the same remainder by
// NDX_STORE_PAGES, so no two pages meet, and what waits stays waiting.
void ndx_store_grow(NdxStore* store) {
    std::memset(store->slots + NDX_STORE_PAGES, 0,
                sizeof(NdxStoreSlot) * static_cast<size_t>(NDX_STORE_GROWN - NDX_STORE_PAGES));
    store->size = NDX_STORE_GROWN;
    for (int i = 0; i < NDX_STORE_PAGES; ++i) {
        NdxStoreSlot& slot = store->slots[i];
        if (slot.page == 0) continue;
        int to = ndx_slot_of(store, slot.page);
        if (to == i) continue;
        store->slots[to] = slot;
        std::memcpy(store->pages[to], store->pages[i], NDX_PAGE_SIZE);
        slot = NdxStoreSlot{};
    }
}

// Reads page number through the read cache into buf, as ndx_get_page
// reads it from the file: short, or failed, when one read of that page
// alone would be.
long ndx_read_cached(NdxHandle* handle, uint32_t number, uint8_t* buf) {
    NdxReadCache& cache = *handle->reads;
    if (number != 0 && cache.kept[number % NDX_READ_PAGES] == number) {
        std::memcpy(buf, cache.bytes + (number % NDX_READ_PAGES) * NDX_PAGE_SIZE, NDX_PAGE_SIZE);
        return NDX_PAGE_SIZE;
    }
    // A walk misses near its last run when the pages it wants lie close
    // together in the file: the run doubles while that pays. A miss
    // elsewhere reads its one page and halves the run, and once the run is
    // down to one page the walk's place moves there: a lone excursion (to a
    // page above the leaves) costs one read and the walk goes on in long
    // runs, while a walk whose pages lie scattered reads one page a time. A
    // run is aligned to its length, so it never passes the end of the slots
    // and takes in the pages just before the one missed as well as those
    // after it.
    uint64_t span = static_cast<uint64_t>(cache.run);
    bool near = cache.run > 0 && number + span >= cache.run_first && number < cache.run_first + 2 * span;
    int run = 1;
    if (near) {
        run = cache.run = std::min(2 * cache.run, NDX_READ_RUN_MOST);
    } else {
        cache.run = std::max(cache.run / 2, 1);
    }
    uint32_t first = number - number % static_cast<uint32_t>(run);
    if (near || cache.run == 1) cache.run_first = first;
    int slot = static_cast<int>(first % NDX_READ_PAGES);
    for (int k = 0; k < run; ++k) cache.kept[slot + k] = 0;
    uint8_t* run_bytes = cache.bytes + static_cast<std::size_t>(slot) * NDX_PAGE_SIZE;
    long got = seam_read_at(handle->os_handle, run_bytes, static_cast<long>(run) * NDX_PAGE_SIZE,
                            ndx_page_offset(first));
    if (got < 0) return got;
    int whole = static_cast<int>(got / NDX_PAGE_SIZE);
    for (int k = 0; k < whole; ++k) {
        uint32_t page = first + static_cast<uint32_t>(k);
        if (page != 0) cache.kept[slot + k] = page;
    }
    long at = static_cast<long>(number - first) * NDX_PAGE_SIZE;
    long mine = std::max(0L, std::min(got - at, static_cast<long>(NDX_PAGE_SIZE)));
    std::memcpy(buf, run_bytes + at, static_cast<size_t>(mine));
    return mine;
}

}  // namespace

bool ndx_items_ordered(const NdxHandle* handle, const uint8_t* page, int from, int to) {
    if (from < 1) from = 1;
    for (int i = from; i < to; ++i) {
        const uint8_t* a = ndx_item(page, i, handle->item_size);
        const uint8_t* b = ndx_item(page, i + 1, handle->item_size);
        if (ndx_item_order(handle, ndx_item_key(a), ndx_item_recno(a), ndx_item_key(b), ndx_item_recno(b)) ==
            NDX_CMP_GREATER)
            return false;
    }
    return true;
}

int16_t ndx_bulk(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    if (handle->store != nullptr) return DBC_OK;
    NdxStore* store = static_cast<NdxStore*>(seam_alloc(sizeof(NdxStore)));
    if (store == nullptr) return dbc_fail(DBC_FAILED, NDX_ERR_BULK_MEMORY);
    // Only the slots in use are touched: the others get memory when the
    // store grows.
    store->size = NDX_STORE_PAGES;
    store->read_back = 0;
    std::memset(store->slots, 0, sizeof(NdxStoreSlot) * NDX_STORE_PAGES);
    store->waiting = 0;
    store->waiting_end = 0;
    store->left_from = -1;
    store->left_end = -1;
    handle->store = store;
    return DBC_OK;
}

void ndx_store_free(NdxHandle* handle) {
    seam_free(handle->store);
    handle->store = nullptr;
}

int16_t ndx_store_flush(NdxHandle* handle, int16_t seek_code, int16_t write_code) {
    NdxStore* store = handle->store;
    if (store == nullptr || store->waiting == 0) return DBC_OK;
    // The waiting slots in page order.
    int order[NDX_STORE_GROWN];
    int n = 0;
    for (int i = 0; i < store->size; ++i)
        if (store->slots[i].waiting) order[n++] = i;
    std::sort(order, order + n,
              [store](int a, int b) { return store->slots[a].page < store->slots[b].page; });
    // Consecutive pages in adjacent slots go in one write.
    for (int i = 0; i < n;) {
        int j = i;
        while (j + 1 < n && order[j + 1] == order[j] + 1 &&
               store->slots[order[j + 1]].page == store->slots[order[j]].page + 1)
            ++j;
        int16_t status = ndx_write_slots(handle, order[i], j - i + 1, seek_code, write_code);
        if (status != DBC_OK) return status;
        i = j + 1;
    }
    return DBC_OK;
}

int16_t ndx_put_pages(NdxHandle* handle, uint32_t first, const uint8_t* bytes, int count, uint32_t ordered,
                      int16_t seek_code, int16_t write_code) {
    // What the cache holds of these pages may be what the file held before.
    for (int k = 0; handle->reads != nullptr && k < count; ++k) {
        uint32_t page = first + static_cast<uint32_t>(k);
        uint32_t& kept = handle->reads->kept[page % NDX_READ_PAGES];
        if (kept == page) kept = 0;
    }
    NdxStore* store = handle->store;
    if (store == nullptr) return ndx_write_run(handle, first, bytes, count, seek_code, write_code);
    // Page 0 names no page of the store, and a run past the last page
    // number lands where no page number reaches: such a run goes to the
    // file at once, after what waits, and the store forgets its pages.
    if (first == 0 || first + static_cast<uint32_t>(count - 1) < first) {
        int16_t status = ndx_store_flush(handle, seek_code, write_code);
        if (status != DBC_OK) return status;
        for (int k = 0; k < count; ++k) {
            NdxStoreSlot& slot = store->slots[ndx_slot_of(store, first + static_cast<uint32_t>(k))];
            if (slot.page == first + static_cast<uint32_t>(k)) slot.page = 0;
        }
        return ndx_write_run(handle, first, bytes, count, seek_code, write_code);
    }
    for (int k = 0; k < count; ++k) {
        uint32_t page = first + static_cast<uint32_t>(k);
        const int at = ndx_slot_of(store, page);
        NdxStoreSlot& slot = store->slots[at];
        const uint8_t* bytes_k = bytes + static_cast<size_t>(k) * NDX_PAGE_SIZE;
        // S4: a leaf goes past an interior page read since to the file.
        if (slot.page != page && !ndx_may_take(store, at, bytes_k)) {
            int16_t status = ndx_write_run(handle, page, bytes_k, 1, seek_code, write_code);
            if (status != DBC_OK) return status;
            continue;
        }
        if (slot.waiting && slot.page != page) {
            int16_t status = ndx_write_out(handle, at, seek_code, write_code);
            if (status != DBC_OK) return status;
        }
        std::memcpy(store->pages[at], bytes_k, NDX_PAGE_SIZE);
        if (!slot.waiting) ++store->waiting;
        if (slot.page != page) slot.used = 0;
        slot.page = page;
        slot.waiting = 1;
        slot.ordered = static_cast<uint8_t>((ordered >> k) & 1u);
        int64_t end = ndx_page_offset(page) + NDX_PAGE_SIZE;
        if (end > store->waiting_end) store->waiting_end = end;
    }
    return DBC_OK;
}

void ndx_reads_free(NdxHandle* handle) {
    seam_free(handle->reads);
    handle->reads = nullptr;
}

long ndx_get_page(NdxHandle* handle, uint32_t number, uint8_t* buf, uint8_t* ordered) {
    *ordered = 0;
    if (handle->read_only && handle->store == nullptr && handle->reads == nullptr) {
        handle->reads = static_cast<NdxReadCache*>(seam_alloc(sizeof(NdxReadCache)));
        if (handle->reads != nullptr) {
            std::memset(handle->reads->kept, 0, sizeof handle->reads->kept);
            handle->reads->run_first = 0;
            handle->reads->run = 0;
        }
    }
    if (handle->reads != nullptr && handle->store == nullptr) return ndx_read_cached(handle, number, buf);
    NdxStore* store = handle->store;
    NdxStoreSlot* slot =
        store != nullptr && number != 0 ? &store->slots[ndx_slot_of(store, number)] : nullptr;
    if (slot != nullptr && slot->page == number) {
        std::memcpy(buf, store->pages[ndx_slot_of(store, number)], NDX_PAGE_SIZE);
        *ordered = slot->ordered;
        slot->used = 1;
        return NDX_PAGE_SIZE;
    }
    long got = seam_read_at(handle->os_handle, buf, NDX_PAGE_SIZE, ndx_page_offset(number));
    // In front of a waiting page the file will hold whole pages, zeros
    // where nothing was written: a page the file does not reach yet reads
    // as that.
    if (got >= 0 && got < NDX_PAGE_SIZE && store != nullptr && store->waiting != 0) {
        int64_t page_end = ndx_page_offset(number) + NDX_PAGE_SIZE;
        if (seam_size(handle->os_handle) < page_end && store->waiting_end >= page_end) {
            std::memset(buf + got, 0, static_cast<size_t>(NDX_PAGE_SIZE - got));
            return NDX_PAGE_SIZE;
        }
    }
    if (got != NDX_PAGE_SIZE || slot == nullptr) return got;
    // A build that reads pages back has the store grow, once.
    if (store->size < NDX_STORE_GROWN && ++store->read_back >= NDX_STORE_GROW_AFTER) {
        ndx_store_grow(store);
        slot = &store->slots[ndx_slot_of(store, number)];
    }
    if (slot->waiting) return got;
    // S4: interior pages are few and met by every descent; leaves are many.
    if (!ndx_may_take(store, ndx_slot_of(store, number), buf)) return got;
    std::memcpy(store->pages[ndx_slot_of(store, number)], buf, NDX_PAGE_SIZE);
    slot->page = number;
    slot->ordered = 0;
    slot->used = 0;
    return got;
}

int64_t ndx_file_end(NdxHandle* handle) {
    int64_t size = seam_size(handle->os_handle);
    int64_t waiting =
        handle->store != nullptr && handle->store->waiting != 0 ? handle->store->waiting_end : 0;
    // Nothing waiting leaves the size as it is, -1 when it cannot be had.
    return waiting > size && waiting != 0 ? waiting : size;
}

void ndx_store_ordered(NdxHandle* handle, uint32_t number) {
    NdxStore* store = handle->store;
    if (store == nullptr) return;
    NdxStoreSlot& slot = store->slots[ndx_slot_of(store, number)];
    if (slot.page == number) slot.ordered = 1;
}

}  // namespace vantrel
