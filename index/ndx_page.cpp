// Index handles and the page cache: the table of open indexes, opening
// (for reading and writing, or reading only) and closing, validating a
// handle, loading a page into a path entry (writing back the page it
// displaces), flushing changed pages, resetting the path and beginning a
// walk.
//
// Invariants of the page path kept here (numbered as in index/ndx.h):
//   1. path[0] .. path[top] hold pages; every deeper entry has page 0 and,
//      outside a call, no buffer. top is NDX_NONE when no entry holds one.
//   2. A page held in a buffer is in its in-memory form: an interior page
//      counts its rightmost item. The conversion is made only in
//      ndx_load_page (read) and in ndx_write_entry (write).
//   3. A page held in a buffer never counts more than keys_per_page items, so
//      items 1..count lie inside the buffer.
//   4. No two entries from path[0] down to cur hold the same page, and no
//      entry holds page 0: a cycle of child pages is refused, never followed.
//   5. The position marks live only in path[0].entry_flags, at most one set.
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace vantrel {

NdxHandle ndx_indexes[NDX_MAX_OPEN];

namespace {

constexpr uint8_t NDX_MARKS = NDX_PAST_END | NDX_BEFORE_FIRST;

// True when handle is the address of a slot of the table in use. The
// address is compared as a number so that any pointer may be asked about.
bool ndx_slot_in_use(const NdxHandle* handle) {
    uintptr_t at = reinterpret_cast<uintptr_t>(handle);
    uintptr_t first = reinterpret_cast<uintptr_t>(&ndx_indexes[0]);
    uintptr_t end = first + sizeof(ndx_indexes);
    if (at < first || at >= end) return false;
    if ((at - first) % sizeof(NdxHandle) != 0) return false;
    return handle->state != 0;
}

// Empties one entry: no page, item 0, buffer released, no flags.
void ndx_empty_entry(NdxPathEntry* entry) {
    entry->page = 0;
    entry->item = 0;
    seam_free(entry->buf);
    entry->buf = nullptr;
    entry->entry_flags = 0;
}

// Writes the page held by an entry at its place in the file, in its on-disk
// form (keeps invariant 2: the buffer is back in memory form afterwards).
// Answers 0, or the status with _dbcerr set to seek_code or write_code.
int16_t ndx_write_entry(NdxHandle* handle, NdxPathEntry* entry, int16_t seek_code,
                        int16_t write_code) {
    if (seam_seek(handle->os_handle, ndx_page_offset(entry->page)) != 0) {
        _dbcerr = seek_code;
        return DBC_FAILED;
    }
    bool lowered = ndx_count_for_write(entry->buf);
    long written = seam_write(handle->os_handle, entry->buf, NDX_PAGE_SIZE);
    ndx_count_after_write(entry->buf, lowered);
    if (written != NDX_PAGE_SIZE) {
        _dbcerr = write_code;
        return DBC_SHORT_WRITE;
    }
    return DBC_OK;
}

// Whether the header values can be used without reading or writing outside
// an item, a page buffer or a separator buffer.
bool ndx_header_sound(const uint8_t* header) {
    int key_length = ndx_field_get(header, NDX_HDR_KEY_LENGTH);
    int item_size = ndx_field_get(header, NDX_HDR_ITEM_SIZE);
    int keys_per_page = ndx_field_get(header, NDX_HDR_KEYS_PER_PAGE);
    bool numeric = ndx_field_get(header, NDX_HDR_KEY_TYPE) == NDX_KEY_TYPE_NUMERIC;
    if (key_length == 0 || key_length > NDX_KEY_MAX) return false;
    // A numeric comparison reads 8 bytes of every key.
    if (numeric && key_length < NDX_NUMERIC_KEY_LENGTH) return false;
    if (item_size < key_length + NDX_ITEM_FIXED || item_size > NDX_ITEM_MAX) return false;
    if (keys_per_page == 0) return false;
    return NDX_PAGE_ITEMS + keys_per_page * item_size <= NDX_PAGE_SIZE;
}

}  // namespace

// ---- handles --------------------------------------------------------------

int16_t ndx_validate(NdxHandle* handle) {
    if (!ndx_slot_in_use(handle)) {
        _dbcerr = 1590;
        return DBC_FAILED;
    }
    return DBC_OK;
}

namespace {

// ndx_open and ndx_open_read: one body, so that both make the same checks
// and answer the same codes; only the way the file is opened differs.
int16_t ndx_open_file(const char* name, NdxHandle** handle, bool read_only) {
    // 1. The first free slot.
    NdxHandle* h = nullptr;
    for (int i = 0; i < NDX_MAX_OPEN; ++i) {
        if (ndx_indexes[i].state == 0) {
            h = &ndx_indexes[i];
            break;
        }
    }
    if (h == nullptr) {
        _dbcerr = 1401;
        return DBC_FAILED;
    }
    h->state = 1;

    // 2. The file.
    int fd = read_only ? seam_open_read(name) : seam_open(name);
    if (fd < 0) {
        h->state = 0;
        _dbcerr = 1402;
        return DBC_FAILED;
    }

    // 3. The header buffer.
    uint8_t* header = static_cast<uint8_t*>(seam_alloc(NDX_PAGE_SIZE));
    if (header == nullptr) {
        h->state = 0;
        seam_close(fd);
        _dbcerr = 1403;
        return DBC_FAILED;
    }

    // 4. The header page, whole.
    if (seam_read(fd, header, NDX_PAGE_SIZE) != NDX_PAGE_SIZE) {
        h->state = 0;
        seam_free(header);
        seam_close(fd);
        _dbcerr = 1404;
        return DBC_FAILED;
    }

    // 5. Handle, root and next page, keys per page.
    h->os_handle = static_cast<int16_t>(fd);
    h->root_page = h->root_at_open = long_get(header + NDX_HDR_ROOT_PAGE);
    h->next_page = h->next_at_open = long_get(header + NDX_HDR_NEXT_PAGE);
    h->keys_per_page = ndx_field_get(header, NDX_HDR_KEYS_PER_PAGE);

    // 6. Key type, then the values every item address depends on.
    int key_type = ndx_field_get(header, NDX_HDR_KEY_TYPE);
    int16_t refused = 0;
    int16_t code = 0;
    if (key_type != NDX_KEY_TYPE_CHAR && key_type != NDX_KEY_TYPE_NUMERIC) {
        refused = DBC_KEY_TYPE;
        code = 1405;
    } else if (!ndx_header_sound(header)) {
        refused = DBC_FAILED;
        code = NDX_ERR_HEADER;
    }
    if (refused != 0) {
        h->state = 0;
        seam_free(header);
        seam_close(fd);
        _dbcerr = code;
        return refused;
    }

    // 7. Key kind and sizes.
    h->numeric = key_type == NDX_KEY_TYPE_NUMERIC ? 1 : 0;
    h->key_length = ndx_field_get(header, NDX_HDR_KEY_LENGTH);
    h->item_size = ndx_field_get(header, NDX_HDR_ITEM_SIZE);
    seam_free(header);

    // 8. The empty path, before the first key.
    h->top = NDX_NONE;
    h->cur = 0;
    h->pos = 0;
    h->path[0].page = 0;
    h->path[0].entry_flags = NDX_BEFORE_FIRST;
    ndx_walk_begin(h);

    // 9.
    *handle = h;
    return DBC_OK;
}

}  // namespace

int16_t ndx_open(const char* name, NdxHandle** handle) {
    return ndx_open_file(name, handle, false);
}

int16_t ndx_open_read(const char* name, NdxHandle** handle) {
    return ndx_open_file(name, handle, true);
}

int16_t ndx_flush(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    int16_t status = DBC_OK;
    // Deepest first; after the first failure nothing more is written, but
    // every changed mark is still cleared.
    for (int d = handle->top; d >= 0; --d) {
        NdxPathEntry* entry = &handle->path[d];
        if ((entry->entry_flags & NDX_CHANGED) != 0 && status == DBC_OK && entry->buf != nullptr) {
            status = ndx_write_entry(handle, entry, 2801, 2802);
        }
        entry->entry_flags = static_cast<uint8_t>(NDX_LOADED | (entry->entry_flags & NDX_MARKS));
    }
    return status;
}

int16_t ndx_close(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;

    // 1-2. Changed pages.
    int16_t status = ndx_flush(handle);

    // 3. Header bytes 0..7, only when root or next page moved.
    if (status == DBC_OK &&
        (handle->root_page != handle->root_at_open || handle->next_page != handle->next_at_open)) {
        uint8_t head[NDX_HDR_ROOT_NEXT_SIZE];
        long_put(handle->root_page, head + NDX_HDR_ROOT_PAGE);
        long_put(handle->next_page, head + NDX_HDR_NEXT_PAGE);
        if (seam_seek(handle->os_handle, 0) != 0 ||
            seam_write(handle->os_handle, head, NDX_HDR_ROOT_NEXT_SIZE) != NDX_HDR_ROOT_NEXT_SIZE) {
            _dbcerr = 1503;
            status = DBC_SHORT_WRITE;
        }
    }

    // 4-6 run whatever happened: every buffer and the slot are released.
    for (int d = 0; d < NDX_PATH_DEPTH; ++d) ndx_empty_entry(&handle->path[d]);
    handle->top = NDX_NONE;
    handle->cur = 0;
    handle->pos = 0;
    if (seam_close(handle->os_handle) != 0 && status == DBC_OK) {
        _dbcerr = 1504;
        status = DBC_FAILED;
    }
    handle->state = 0;
    return status;
}

// ---- the page path --------------------------------------------------------

int16_t ndx_load_page(NdxHandle* handle, uint32_t page) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    if (handle->cur < 0 || handle->cur >= NDX_PATH_DEPTH) {
        _dbcerr = NDX_ERR_DEPTH;
        return DBC_FAILED;
    }
    NdxPathEntry* entry = &handle->path[handle->cur];

    // Keeps invariant 4: page 0 is the header, and a page already held on
    // the way down from the root would make the descent a cycle.
    if (page == 0) {
        _dbcerr = NDX_ERR_CYCLE;
        return DBC_FAILED;
    }
    for (int d = 0; d < handle->cur; ++d) {
        if (handle->path[d].page == page) {
            _dbcerr = NDX_ERR_CYCLE;
            return DBC_FAILED;
        }
    }

    // 1. Already held: nothing changes, not even item or the flags.
    if (entry->page == page) return DBC_OK;

    // 2. Write back the page displaced. Once on disk it is no longer changed,
    // so a failure further on cannot have it written twice.
    if ((entry->entry_flags & NDX_CHANGED) != 0 && entry->buf != nullptr) {
        int16_t status = ndx_write_entry(handle, entry, 2701, 2702);
        if (status != DBC_OK) return status;
        entry->entry_flags = static_cast<uint8_t>(entry->entry_flags & ~NDX_CHANGED);
    }

    // 3. The entry's buffer, kept until close or reset.
    if (entry->buf == nullptr) {
        entry->buf = static_cast<uint8_t*>(seam_alloc(NDX_PAGE_SIZE));
        if (entry->buf == nullptr) {
            _dbcerr = 2703;
            return DBC_FAILED;
        }
    }

    // 4. The page. From here on a failure leaves the buffer holding no page
    // the entry could name, so the entry names none.
    if (seam_seek(handle->os_handle, ndx_page_offset(page)) != 0) {
        _dbcerr = 2704;
        return DBC_FAILED;
    }
    if (seam_read(handle->os_handle, entry->buf, NDX_PAGE_SIZE) != NDX_PAGE_SIZE) {
        entry->page = 0;
        entry->entry_flags = 0;
        _dbcerr = 2705;
        return DBC_FAILED;
    }

    // 5. Keeps invariants 2 and 3: the count in memory form, within capacity.
    int count = ndx_page_count(entry->buf) + (ndx_page_interior(entry->buf) ? 1 : 0);
    if (count > handle->keys_per_page) {
        entry->page = 0;
        entry->entry_flags = 0;
        _dbcerr = NDX_ERR_COUNT;
        return DBC_FAILED;
    }
    ndx_count_on_read(entry->buf);
    entry->page = page;
    entry->item = 1;

    // 6. Exactly loaded; in path[0] this clears the position marks.
    entry->entry_flags = NDX_LOADED;

    // 7. Keeps invariant 1.
    if (handle->top == NDX_NONE || handle->cur > handle->top) handle->top = handle->cur;
    return DBC_OK;
}

void ndx_reset_path(NdxHandle* handle) {
    if (!ndx_slot_in_use(handle)) return;
    // Changed pages are dropped unwritten.
    for (int d = 0; d < NDX_PATH_DEPTH; ++d) ndx_empty_entry(&handle->path[d]);
    handle->top = NDX_NONE;
    handle->cur = 0;
    handle->path[0].entry_flags = NDX_BEFORE_FIRST;
    // Before the first key again, a walk may deliver every key once more.
    ndx_walk_begin(handle);
}

void ndx_walk_begin(NdxHandle* handle) {
    handle->walk_keys = 0;
    // Whole pages only: a partial page at the end cannot be read (2705).
    long size = seam_size(handle->os_handle);
    if (size < 0) {
        handle->walk_pages = NDX_WALK_UNBOUNDED;
        return;
    }
    long pages = size / NDX_PAGE_SIZE;
    handle->walk_pages = pages > 1 ? static_cast<uint64_t>(pages - 1) : 0;
}

}  // namespace vantrel
