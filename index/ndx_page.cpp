// Index handles and the page cache: the table of open indexes, opening
// (for reading and writing, or reading only) and closing, validating a
// handle, loading a page into a path entry (writing back the page it
// displaces), flushing changed pages, resetting the path, beginning a walk,
// and handing single pages (to ndx_check) and the header's values and
// expression out.
//
// This file keeps the invariants of the page path (index/ndx_int.h) where
// they are made: P1 by ndx_load_page and the resets, P2 by ndx_load_page
// (read) and ndx_write_entry (write), P3 and P4 by ndx_load_page, P5 by
// every change of the marks.
//
// Handles. A caller's handle is the address of a slot; ndx_slot(n) is the
// address of slot n, in use or not. A slot is taken by a successful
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
// the record of the pages ndx_check reaches and the page store of
// ndx_bulk. Nothing is locked. One handle carries one walk at a time, and
// the insertion's work areas are shared by all indexes, so one insertion
// runs at a time in the whole process.
//
// Damaged files. Bytes read from a file are checked and answered with a
// status, never trusted as sizes of memory or depths of the path: a header
// that cannot be used safely (NDX_ERR_HEADER), a descent deeper than the
// path (NDX_ERR_DEPTH), a child page that is the header or already on the
// way down (NDX_ERR_CYCLE), a page counting more items than a page holds
// (NDX_ERR_COUNT) and a walk longer than the file's pages allow
// (NDX_ERR_WALK) all answer 1, and the path is reset after them, as after
// every failed page read.
#include <cerrno>
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {

NdxHandle ndx_indexes[NDX_MAX_OPEN];

namespace {

// Empties one entry: no page, item 0, buffer released, no flags.
void ndx_empty_entry(NdxPathEntry* entry) {
    entry->page = 0;
    entry->item = 0;
    seam_free(entry->buf);
    entry->buf = nullptr;
    entry->entry_flags = 0;
    entry->order = NDX_ORDER_UNKNOWN;
}

// Writes the page held by an entry at its place in the file, in its on-disk
// form (keeps P2: the buffer is back in memory form afterwards).
// Answers 0, or the status with _dbcerr set to seek_code or write_code.
int16_t ndx_write_entry(NdxHandle* handle, NdxPathEntry* entry, int16_t seek_code, int16_t write_code) {
    bool lowered = ndx_count_for_write(entry->buf);
    int16_t status = ndx_put_pages(handle, entry->page, entry->buf, 1,
                                   entry->order == NDX_ORDER_KNOWN ? 1 : 0, seek_code, write_code);
    ndx_count_after_write(entry->buf, lowered);
    return status;
}

// Whether the header values can be used without reading or writing outside
// an item, a page buffer or a separator buffer: a key length of 1..100, at
// least 8 for a numeric key (a numeric comparison reads 8 bytes); an item
// size from key length + 8 to NDX_ITEM_MAX; keys per page from 1, with
// 4 + keys per page * item size within a page.
bool ndx_header_sound(const uint8_t* header) {
    int key_length = ndx_field_get(header, NDX_HDR_KEY_LENGTH);
    int item_size = ndx_field_get(header, NDX_HDR_ITEM_SIZE);
    int keys_per_page = ndx_field_get(header, NDX_HDR_KEYS_PER_PAGE);
    bool numeric = ndx_field_get(header, NDX_HDR_KEY_TYPE) == NDX_KEY_TYPE_NUMERIC;
    if (key_length == 0 || key_length > NDX_KEY_MAX) return false;
    if (numeric && key_length < NDX_NUMERIC_KEY_LENGTH) return false;
    if (item_size < key_length + NDX_ITEM_FIXED || item_size > NDX_ITEM_MAX) return false;
    if (keys_per_page == 0) return false;
    return NDX_PAGE_ITEMS + keys_per_page * item_size <= NDX_PAGE_SIZE;
}

// The one way out of a refused open: the slot is freed, and the header
// buffer and the file are released when they are held (null and -1 when
// not), so that a failed open holds nothing.
int16_t ndx_open_refused(NdxHandle* h, int fd, uint8_t* header, int16_t status, int16_t code) {
    int err = errno;  // the reason of a file that could not be opened
    h->state = 0;
    seam_free(header);
    if (fd >= 0) seam_close(fd);
    errno = err;
    return dbc_fail(status, code);
}

// ndx_open and ndx_open_read: one body, so that both make the same checks
// and answer the same codes; only the way the file is opened differs.
//   1. Take the first free slot (1401) and mark it in use.
//   2. Open the file, for reading only or for reading and writing (1402).
//   3. Allocate the header buffer (1403) and read the header page whole
//      into it (1404).
//   4. Take the file handle, root and next page and keys per page.
//   5. Refuse a key type other than 0 or 1 (1405, status 5), then header
//      values that are unsafe to use (1406).
//   6. Take the key kind and sizes; release the header buffer.
//   7. Leave the path empty, before the first key, with a walk begun, and
//      answer the slot.
int16_t ndx_open_file(const char* name, NdxHandle** handle, bool read_only) {
    NdxHandle* h = nullptr;
    for (int i = 0; i < NDX_MAX_OPEN; ++i) {
        if (ndx_indexes[i].state == 0) {
            h = &ndx_indexes[i];
            break;
        }
    }
    if (h == nullptr) return dbc_fail(DBC_FAILED, NDX_ERR_NO_SLOT);
    h->state = 1;

    int fd = read_only ? seam_open_read(name) : seam_open(name);
    if (fd < 0) return ndx_open_refused(h, fd, nullptr, DBC_FAILED, NDX_ERR_OPEN_FILE);
    uint8_t* header = static_cast<uint8_t*>(seam_alloc(NDX_PAGE_SIZE));
    if (header == nullptr) return ndx_open_refused(h, fd, nullptr, DBC_FAILED, NDX_ERR_OPEN_MEMORY);
    if (seam_read(fd, header, NDX_PAGE_SIZE) != NDX_PAGE_SIZE)
        return ndx_open_refused(h, fd, header, DBC_FAILED, NDX_ERR_OPEN_SHORT);

    h->os_handle = static_cast<int16_t>(fd);
    h->root_page = h->root_at_open = long_get(header + NDX_HDR_ROOT_PAGE);
    h->next_page = h->next_at_open = long_get(header + NDX_HDR_NEXT_PAGE);
    h->keys_per_page = ndx_field_get(header, NDX_HDR_KEYS_PER_PAGE);

    int key_type = ndx_field_get(header, NDX_HDR_KEY_TYPE);
    if (key_type != NDX_KEY_TYPE_CHAR && key_type != NDX_KEY_TYPE_NUMERIC)
        return ndx_open_refused(h, fd, header, DBC_KEY_TYPE, NDX_ERR_KEY_TYPE);
    if (!ndx_header_sound(header)) return ndx_open_refused(h, fd, header, DBC_FAILED, NDX_ERR_HEADER);

    h->numeric = key_type == NDX_KEY_TYPE_NUMERIC ? 1 : 0;
    h->key_length = ndx_field_get(header, NDX_HDR_KEY_LENGTH);
    h->item_size = ndx_field_get(header, NDX_HDR_ITEM_SIZE);
    seam_free(header);

    h->store = nullptr;
    h->read_only = read_only ? 1 : 0;
    h->reads = nullptr;
    h->top = NDX_NONE;
    h->cur = 0;
    h->pos = 0;
    h->path[0].page = 0;
    h->path[0].entry_flags = NDX_BEFORE_FIRST;
    ndx_walk_begin(h);
    *handle = h;
    return DBC_OK;
}

}  // namespace

// ---- slots ----------------------------------------------------------------

NdxHandle* ndx_slot(int number) {
    return number >= 0 && number < NDX_MAX_OPEN ? &ndx_indexes[number] : nullptr;
}

// The address is compared as a number, so that any pointer may be asked
// about, and in a few instructions, since every call on a handle asks.
int ndx_slot_number(const NdxHandle* handle) {
    uintptr_t at = reinterpret_cast<uintptr_t>(handle);
    uintptr_t first = reinterpret_cast<uintptr_t>(&ndx_indexes[0]);
    uintptr_t end = first + sizeof(ndx_indexes);
    if (at < first || at >= end || (at - first) % sizeof(NdxHandle) != 0) return -1;
    return static_cast<int>((at - first) / sizeof(NdxHandle));
}

bool ndx_slot_used(const NdxHandle* handle) {
    int number = ndx_slot_number(handle);
    return number >= 0 && ndx_indexes[number].state != 0;
}

// ---- handles --------------------------------------------------------------

int16_t ndx_validate(NdxHandle* handle) {
    if (!ndx_slot_used(handle)) return dbc_fail(DBC_FAILED, NDX_ERR_HANDLE);
    return DBC_OK;
}

int16_t ndx_info(NdxHandle* handle, NdxInfo* info) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    info->root_page = handle->root_page;
    info->next_page = handle->next_page;
    info->key_length = handle->key_length;
    info->keys_per_page = handle->keys_per_page;
    info->numeric = handle->numeric;
    info->item_size = handle->item_size;
    return DBC_OK;
}

// Reads the 512-byte header page in one read and leaves the index before
// its first key with no page held. The key type is checked before the other
// header values. A file that cannot be opened leaves the system's reason in
// errno (ENOENT, EACCES, ...; on Windows EBUSY when another program holds
// the file without sharing it so).
int16_t ndx_open(const char* name, NdxHandle** handle) { return ndx_open_file(name, handle, false); }

// Opens through seam_open_read. An index only read writes nothing. A write
// through such a handle fails as a failing write does and changes nothing
// in the file: 4 with NDX_ERR_BACK_WRITE, NDX_ERR_FLUSH_WRITE,
// NDX_ERR_CLOSE_HEADER or NDX_ERR_RIGHT_WRITE, from the call whose write it
// is.
int16_t ndx_open_read(const char* name, NdxHandle** handle) { return ndx_open_file(name, handle, true); }

// Writes the changed pages the deepest level first and the root level last,
// each in its on-disk form; with a page store the pages waiting in it
// follow, in page order. After the first failure nothing more is written,
// but every page held is marked unchanged.
int16_t ndx_flush(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    int16_t status = DBC_OK;
    // Deepest first; after the first failure nothing more is written, but
    // every changed mark is still cleared.
    for (int d = handle->top; d >= 0; --d) {
        NdxPathEntry* entry = &handle->path[d];
        if ((entry->entry_flags & NDX_CHANGED) != 0 && status == DBC_OK && entry->buf != nullptr) {
            status = ndx_write_entry(handle, entry, NDX_ERR_FLUSH_SEEK, NDX_ERR_FLUSH_WRITE);
        }
        entry->entry_flags = static_cast<uint8_t>(NDX_LOADED | (entry->entry_flags & NDX_MARKS));
    }
    if (status == DBC_OK) status = ndx_store_flush(handle, NDX_ERR_FLUSH_SEEK, NDX_ERR_FLUSH_WRITE);
    return status;
}

// Closing runs in three parts, the first failure's status and code standing:
//   1. the changed pages are flushed;
//   2. only when that succeeded and root or next page moved since the open,
//      header bytes 0..7 are written in one call (1503);
//   3. whatever happened, every buffer is released, the file is closed
//      (1504, when nothing failed before) and the slot freed.
// The header write is root and next page, one 8-byte write at offset 0,
// only when either moved since the open, and never after a failed flush.
// NDX_ERR_HANDLE releases nothing; any other status releases every page
// buffer and the page store, closes the file and frees the slot. An index
// only read writes nothing.
int16_t ndx_close(NdxHandle* handle) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;

    int16_t status = ndx_flush(handle);

    if (status == DBC_OK &&
        (handle->root_page != handle->root_at_open || handle->next_page != handle->next_at_open)) {
        uint8_t head[NDX_HDR_ROOT_NEXT_SIZE];
        long_put(handle->root_page, head + NDX_HDR_ROOT_PAGE);
        long_put(handle->next_page, head + NDX_HDR_NEXT_PAGE);
        if (seam_write_at(handle->os_handle, head, NDX_HDR_ROOT_NEXT_SIZE, 0) != NDX_HDR_ROOT_NEXT_SIZE)
            status = dbc_fail(DBC_SHORT_WRITE, NDX_ERR_CLOSE_HEADER);
    }

    for (int d = 0; d < NDX_PATH_DEPTH; ++d) ndx_empty_entry(&handle->path[d]);
    ndx_store_free(handle);
    ndx_reads_free(handle);
    handle->top = NDX_NONE;
    handle->cur = 0;
    handle->pos = 0;
    if (seam_close(handle->os_handle) != 0 && status == DBC_OK)
        status = dbc_fail(DBC_FAILED, NDX_ERR_CLOSE_FILE);
    handle->state = 0;
    return status;
}

// ---- the page path --------------------------------------------------------

// Loading a page into the entry cur:
//   1. refuse cur outside the path (2706), page 0 and a page held by a
//      shallower entry (2707): the header is never a child, and a page
//      already on the way down from the root would make the descent a cycle
//      (P4);
//   2. an entry that holds the page already is left as it is;
//   3. a changed page displaced is written back (2701, 2702) and no longer
//      marked changed, so that a failure further on cannot have it written
//      twice;
//   4. the entry's buffer is allocated on first use (2703) and kept until
//      close or reset;
//   5. the page is read (2704, 2705); from there on a failure leaves the
//      buffer holding no page the entry could name, so the entry names none;
//   6. its count in memory form must lie within keys_per_page (2708), which
//      keeps P2 and P3;
//   7. item 1, the flags exactly NDX_LOADED (in path[0] this clears the
//      position marks), and top follows cur down (P1).
int16_t ndx_load_page(NdxHandle* handle, uint32_t page) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    return ndx_load_valid(handle, page);
}

int16_t ndx_load_valid(NdxHandle* handle, uint32_t page) {
    DBC_ASSERT(ndx_slot_used(handle));
    // Every caller sets cur within the path (ndx_deeper bounds each step);
    // only a release build gets on to refuse it.
    if (DBC_NEVER(handle->cur < 0 || handle->cur >= NDX_PATH_DEPTH))
        return dbc_fail(DBC_FAILED, NDX_ERR_DEPTH);
    NdxPathEntry* entry = &handle->path[handle->cur];

    if (page == 0) return dbc_fail(DBC_FAILED, NDX_ERR_CYCLE);
    for (int d = 0; d < handle->cur; ++d) {
        if (handle->path[d].page == page) return dbc_fail(DBC_FAILED, NDX_ERR_CYCLE);
    }

    if (entry->page == page) return DBC_OK;

    if ((entry->entry_flags & NDX_CHANGED) != 0 && entry->buf != nullptr) {
        int16_t status = ndx_write_entry(handle, entry, NDX_ERR_BACK_SEEK, NDX_ERR_BACK_WRITE);
        if (status != DBC_OK) return status;
        entry->entry_flags = static_cast<uint8_t>(entry->entry_flags & ~NDX_CHANGED);
    }

    if (entry->buf == nullptr) {
        entry->buf = static_cast<uint8_t*>(seam_alloc(NDX_PAGE_SIZE));
        if (entry->buf == nullptr) return dbc_fail(DBC_FAILED, NDX_ERR_PAGE_MEMORY);
    }

    uint8_t ordered = 0;
    long got = ndx_get_page(handle, page, entry->buf, &ordered);
    if (got == SEAM_NO_PLACE) return dbc_fail(DBC_FAILED, NDX_ERR_PAGE_SEEK);
    if (got != NDX_PAGE_SIZE) {
        entry->page = 0;
        entry->entry_flags = 0;
        return dbc_fail(DBC_FAILED, NDX_ERR_PAGE_SHORT);
    }

    int count = ndx_page_count(entry->buf) + (ndx_page_interior(entry->buf) ? 1 : 0);
    if (count > handle->keys_per_page) {
        entry->page = 0;
        entry->entry_flags = 0;
        return dbc_fail(DBC_FAILED, NDX_ERR_COUNT);
    }
    ndx_count_on_read(entry->buf);
    entry->page = page;
    entry->item = 1;
    entry->entry_flags = NDX_LOADED;
    // A page of one searched item or none is in order whatever it holds.
    entry->order = ordered || ndx_searched_items(entry->buf) <= 1 ? NDX_ORDER_KNOWN : NDX_ORDER_UNKNOWN;
    if (handle->top == NDX_NONE || handle->cur > handle->top) handle->top = handle->cur;
    return DBC_OK;
}

void ndx_reset_path(NdxHandle* handle) {
    if (!ndx_slot_used(handle)) return;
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
    handle->walk_pages = NDX_WALK_UNTAKEN;
}

void ndx_walk_take(NdxHandle* handle) {
    // Whole pages only: a partial page at the end cannot be read (2705).
    // Pages waiting in a store count as the file's.
    int64_t size = ndx_file_end(handle);
    if (size < 0) {
        handle->walk_pages = NDX_WALK_UNBOUNDED;
        return;
    }
    int64_t pages = size / NDX_PAGE_SIZE;
    handle->walk_pages = pages > 1 ? static_cast<uint64_t>(pages - 1) : 0;
}

// ---- single pages and the header ---------------------------------------------

int16_t ndx_copy_page(NdxHandle* handle, int level, uint32_t number, NdxPage* page) {
    DBC_ASSERT(ndx_slot_used(handle));
    page->number = number;
    page->count = 0;
    page->interior = false;
    int16_t status = DBC_OK;
    if (level < 0 || level >= NDX_PATH_DEPTH) {
        status = dbc_fail(DBC_FAILED, NDX_ERR_DEPTH);
    } else {
        handle->cur = level;
        status = ndx_load_page(handle, number);
    }
    if (status == DBC_OK) {
        const uint8_t* held = handle->path[level].buf;
        std::memcpy(page->bytes, held, NDX_PAGE_SIZE);
        page->count = ndx_page_count(held);
        page->interior = ndx_page_interior(held);
        return DBC_OK;
    }
    // A page refused for its count is in the entry's buffer as read; the
    // count it would have in memory tells by how much it is over.
    if (_dbcerr == NDX_ERR_COUNT && handle->path[level].buf != nullptr) {
        const uint8_t* raw = handle->path[level].buf;
        page->interior = ndx_page_interior(raw);
        page->count = ndx_page_count(raw) + (page->interior ? 1 : 0);
    }
    ndx_reset_path(handle);
    return status;
}

bool ndx_page_item(const NdxHandle* handle, const NdxPage* page, int k, NdxItem* item) {
    if (k < 1 || k > page->count || !ndx_item_fits(k, handle->item_size)) return false;
    const uint8_t* at = ndx_item(page->bytes, k, handle->item_size);
    item->lower = ndx_item_lower(at);
    item->recno = ndx_item_recno(at);
    item->key = ndx_item_key(at);
    return true;
}

// The area is NDX_EXPRESSION_ROOM bytes from offset 24; *length is
// NDX_EXPRESSION_ROOM when it holds no zero byte. Changes no position.
int16_t ndx_expression(NdxHandle* handle, uint8_t* text, int* length) {
    if (ndx_validate(handle) != DBC_OK) return DBC_FAILED;
    if (seam_read_at(handle->os_handle, text, NDX_EXPRESSION_ROOM, NDX_HDR_EXPRESSION) != NDX_EXPRESSION_ROOM)
        return dbc_fail(DBC_FAILED, NDX_ERR_EXPRESSION);
    int n = 0;
    while (n < NDX_EXPRESSION_ROOM && text[n] != 0) ++n;
    *length = n;
    return DBC_OK;
}

}  // namespace vantrel
