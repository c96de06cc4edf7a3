// Record access through the block buffer: reads, additions, rewrites and
// deletion marks, the window loader, the write-back and the tail move of an
// insertion. The block states and their invariants are B1 to B9 of
// table/dbf_int.h; the comments below cite them.
//
// The block. Each open table holds one block buffer, 512 to 16384 bytes
// chosen at open by the record length, through which all record access
// goes: a window of consecutive records read from the file, or a batch of
// new records waiting to be appended or inserted. Changes wait in the
// block; the file is written only when the block goes back (a write-back):
// when an operation needs the block for other records, when a batch fills
// it, and at dbf_close. Waiting new records already carry their numbers and
// can be read and marked, and the records behind an insertion point are
// numbered as they will be. A failed write-back loses what waited in the
// block; the record count and the header stay those of what reached the
// file.
//
// Costs. A window is one positioned read; a batch of appends is one
// positioned write, after a look at the file's size; any number of marks
// and rewrites inside one window cost one positioned write when the window
// goes back; an insertion batch moves the file's tail once, in chunks from
// the end backwards. (A positioned read or write is one call of the
// system; the seam counts it as the seek and the transfer it stands for.)
// A caller that moves many records in record order gives the table the
// larger block of dbf_bulk first: a block chosen by the record length holds
// as few as 7 records. With it, windows and batches hold every whole record
// that fits, so the pack moves its tables in a few thousand calls per
// million records rather than one per ten, and appended records are handed
// to the disk every few MiB (seam_write_out) rather than all at the final
// flush.
#include <cstdint>
#include <cstring>

#include "common/seam.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_int.h"

namespace vantrel {

namespace {

// Seeks to a 64-bit offset; one beyond what a signed offset holds fails.
int dbf_seek(int16_t fd, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    return seam_seek(fd, static_cast<int64_t>(offset));
}

// A positioned read or write at a 64-bit offset; one beyond what a signed
// offset holds has no place (SEAM_NO_PLACE).
long dbf_read_at(int16_t fd, void* buf, long n, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return SEAM_NO_PLACE;
    return seam_read_at(fd, buf, n, static_cast<int64_t>(offset));
}

long dbf_write_at(int16_t fd, const void* buf, long n, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return SEAM_NO_PLACE;
    return seam_write_at(fd, buf, n, static_cast<int64_t>(offset));
}

// File offset of record recno (from 1), in 64 bits: the product can pass
// 2^32 long before the record number does.
uint64_t dbf_record_offset(const DbfHandle* h, uint64_t recno) {
    return h->header_length + (recno - 1) * h->record_length;
}

bool dbf_block_state(uint8_t state) {
    return state == DBF_CLEAN || state == DBF_APPEND || state == DBF_INSERT || state == DBF_DIRTY;
}

// True when the block holds data that must reach the file (B2).
bool dbf_pending(const DbfHandle* h) {
    return (h->state == DBF_APPEND || h->state == DBF_INSERT || h->state == DBF_DIRTY) && h->block_used != 0;
}

bool dbf_in_block(const DbfHandle* h, int32_t recno) {
    return h->block != nullptr && h->block_used != 0 && h->block_first <= static_cast<uint32_t>(recno) &&
           static_cast<uint64_t>(recno) < static_cast<uint64_t>(h->block_first) + h->block_used;
}

// The effective record count (B8) in 64 bits; false when state is
// no block state.
bool dbf_effective(const DbfHandle* h, uint64_t* count) {
    if (!dbf_block_state(h->state)) return false;
    *count = h->record_count;
    if (h->state == DBF_APPEND || h->state == DBF_INSERT) *count += h->block_used;
    return true;
}

// Takes the effective count for an operation. A slot in use is in a block
// state: no operation leaves it in none, and only a release build gets on
// to refuse one.
int16_t dbf_take_count(const DbfHandle* h, uint64_t* count) {
    if (DBC_NEVER(!dbf_effective(h, count))) return dbc_fail(DBC_FAILED, DBF_ERR_STATE);
    return DBC_OK;
}

enum { DBF_LOAD_OK, DBF_LOAD_SEEK, DBF_LOAD_READ };

// The bytes of the window a read of recno loads. A read that goes on from
// the window held, at most a window's length past its end (a walk in
// record order), and the first read take the whole block; a read
// elsewhere takes no more than the block of the record length's rung, so
// that where reads are scattered the large block of dbf_bulk costs no more
// bytes than the small one.
long dbf_window_bytes(const DbfHandle* h, int32_t recno) {
    uint64_t end = static_cast<uint64_t>(h->block_first) + h->block_used;
    uint64_t at = static_cast<uint32_t>(recno);
    if (h->block_used == 0 || (at >= end && at - end <= h->block_used)) return h->block_size;
    int rung = 0;
    while (h->record_length - 1u > DBF_LADDER[rung].data_max) ++rung;
    return DBF_LADDER[rung].block_size < h->block_size ? DBF_LADDER[rung].block_size : h->block_size;
}

// Loads the window that starts at recno into the held block: one
// positioned read of bytes (at most block_size). The window is every whole
// record the read yields and must hold recno itself (B3); a read error or
// a file that ends before recno's bytes is a failed read. Every failure
// releases the block.
int dbf_load_window(DbfHandle* h, int32_t recno, long bytes) {
    long got = dbf_read_at(h->os_handle, h->block, bytes, dbf_record_offset(h, static_cast<uint32_t>(recno)));
    if (got == SEAM_NO_PLACE) {
        dbf_block_free(h);
        return DBF_LOAD_SEEK;
    }
    long used = got > 0 ? got / h->record_length : 0;
    if (used == 0) {
        dbf_block_free(h);
        return DBF_LOAD_READ;
    }
    h->block_first = static_cast<uint32_t>(recno);
    h->block_used = static_cast<uint16_t>(used);
    return DBF_LOAD_OK;
}

// Writes back what waits in the block before the block is used for other
// records. A failed write-back has released the block already (B9), so
// nothing is released here; the caller answers 4 with its code.
int16_t dbf_write_back_first(DbfHandle* h) {
    if (!dbf_pending(h)) return DBC_OK;
    return dbf_flush(h) == DBC_OK ? DBC_OK : DBC_SHORT_WRITE;
}

}  // namespace

// ---- read ----------------------------------------------------------------

namespace {

// The records from recno to last, at least recno's own and at most what
// the block holds.
long dbf_window_reaching(const DbfHandle* h, int32_t recno, int32_t last) {
    uint64_t records = last > recno ? static_cast<uint64_t>(last - recno) + 1 : 1;
    uint64_t bytes = records * h->record_length;
    return bytes < h->block_size ? static_cast<long>(bytes) : static_cast<long>(h->block_size);
}

// A mark other than "*" or " " is damage, never a deletion: the record is
// not handed back. Records waiting in the block are read as they stand in
// memory. A record outside the block loads a new window starting at recno
// (one positioned read, of the block or of less: dbf_window_bytes, or up
// to record last when last is 1 or more) after writing back what waited.
int16_t dbf_read_reaching(DbfHandle* handle, int32_t recno, int32_t last, uint8_t* data, uint8_t* deleted) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    uint64_t count = 0;
    if (dbf_take_count(h, &count) != DBC_OK) return DBC_FAILED;
    if (recno < 1 || static_cast<uint64_t>(recno) > count) return dbc_fail(DBC_RANGE, DBF_ERR_READ_RANGE);
    if (!dbf_in_block(h, recno)) {
        long window = last >= 1 ? dbf_window_reaching(h, recno, last) : dbf_window_bytes(h, recno);
        if (dbf_write_back_first(h) != DBC_OK) return DBC_SHORT_WRITE;
        h->state = DBF_CLEAN;
        if (h->block == nullptr && dbf_block_alloc(h->block_size, h) != DBC_OK) return DBC_FAILED;
        h->block_first = 0;
        h->block_used = 0;
        int load = dbf_load_window(h, recno, window);
        if (load != DBF_LOAD_OK)
            return dbc_fail(DBC_FAILED, load == DBF_LOAD_SEEK ? DBF_ERR_READ_SEEK : DBF_ERR_READ);
    }
    const uint8_t* record =
        h->block + static_cast<size_t>(static_cast<uint32_t>(recno) - h->block_first) * h->record_length;
    if (record[0] != DBF_MARK_LIVE && record[0] != DBF_MARK_DELETED)
        return dbc_fail(DBC_FAILED, DBF_ERR_MARK_BYTE);
    if (h->record_length > 1) std::memcpy(data, record + 1, h->record_length - 1u);
    *deleted = record[0] == DBF_MARK_DELETED ? 1 : 0;
    return DBC_OK;
}

}  // namespace

int16_t dbf_read(DbfHandle* handle, int32_t recno, uint8_t* data, uint8_t* deleted) {
    return dbf_read_reaching(handle, recno, 0, data, deleted);
}

int16_t dbf_read_to(DbfHandle* handle, int32_t recno, int32_t last, uint8_t* data, uint8_t* deleted) {
    return dbf_read_reaching(handle, recno, last < 1 ? 1 : last, data, deleted);
}

// ---- add -----------------------------------------------------------------

// Adds at consecutive numbers collect in one batch, written back when it
// fills the block or when the block is needed elsewhere.
int16_t dbf_add(DbfHandle* handle, int32_t recno, const uint8_t* data) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    uint64_t count = 0;
    if (dbf_take_count(h, &count) != DBC_OK) return DBC_FAILED;
    // The count must stay within its 32 bits after the batch lands.
    if (recno < 1 || static_cast<uint64_t>(recno) > count + 1 || count >= UINT32_MAX)
        return dbc_fail(DBC_RANGE, DBF_ERR_ADD_RANGE);
    bool joins = false;
    if (h->block == nullptr) {
        if (dbf_block_alloc(h->block_size, h) != DBC_OK) return DBC_FAILED;
    } else if (h->state == DBF_APPEND || h->state == DBF_INSERT) {
        joins = h->block_used != 0 &&
                static_cast<uint64_t>(recno) == static_cast<uint64_t>(h->block_first) + h->block_used;
        if (!joins && dbf_write_back_first(h) != DBC_OK) return DBC_SHORT_WRITE;
    } else if (h->state == DBF_DIRTY) {
        if (dbf_write_back_first(h) != DBC_OK) return DBC_SHORT_WRITE;
    }
    if (!joins) {  // a new batch; a clean window held nothing to write
        h->block_first = static_cast<uint32_t>(recno);
        h->block_used = 0;
    }
    // Keeps B7: block_used < block_capacity here, so the record
    // and, at write-back, the end-of-file byte fit.
    uint8_t* record = h->block + static_cast<size_t>(h->block_used) * h->record_length;
    record[0] = DBF_MARK_LIVE;
    if (h->record_length > 1) std::memcpy(record + 1, data, h->record_length - 1u);
    h->state = static_cast<uint64_t>(h->block_first) == static_cast<uint64_t>(h->record_count) + 1
                   ? DBF_APPEND
                   : DBF_INSERT;
    ++h->block_used;
    // A full batch goes back at once; a failed write-back has released the
    // block itself (B9).
    if (h->block_used >= h->block_capacity && dbf_flush(h) != DBC_OK) return DBC_SHORT_WRITE;
    return DBC_OK;
}

// ---- bulk block ----------------------------------------------------------

// Only the block's size changes; every rule of the block holds as before. A
// table whose block is that large already keeps it.
int16_t dbf_block(DbfHandle* handle, uint16_t bytes) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    if (DBC_NEVER(!dbf_block_state(h->state))) return dbc_fail(DBC_FAILED, DBF_ERR_STATE);
    if (h->block_size >= bytes) return DBC_OK;
    if (dbf_write_back_first(h) != DBC_OK) return DBC_SHORT_WRITE;
    dbf_block_free(h);
    if (dbf_block_alloc(bytes, h) != DBC_OK) return DBC_FAILED;
    // The record length is at most DBF_MAX_RECORD_LENGTH and the block is
    // never smaller than its rung's, so the block holds two records or more
    // and its capacity stays within 16 bits.
    h->block_capacity = static_cast<uint16_t>((h->block_size - 1) / h->record_length);
    return DBC_OK;
}

int16_t dbf_bulk(DbfHandle* handle) { return dbf_block(handle, DBF_BULK_BLOCK); }

// ---- write, delete, recall -----------------------------------------------

int16_t dbf_mark(DbfHandle* handle, int32_t recno, const uint8_t* source, int16_t what) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    uint64_t count = 0;
    if (dbf_take_count(h, &count) != DBC_OK) return DBC_FAILED;
    if (recno < 1 || static_cast<uint64_t>(recno) > count) return dbc_fail(DBC_RANGE, DBF_ERR_MARK_RANGE);
    if (h->block == nullptr) {
        if (dbf_block_alloc(h->block_size, h) != DBC_OK) return DBC_FAILED;
        if (dbf_fill(h, recno) != DBC_OK) return dbc_fail(DBC_FAILED, DBF_ERR_MARK_LOAD);
        h->state = DBF_DIRTY;
    } else if (dbf_in_block(h, recno)) {
        // A waiting new record changes in memory; a window becomes dirty.
        if (h->state == DBF_CLEAN) h->state = DBF_DIRTY;
    } else {
        if (dbf_write_back_first(h) != DBC_OK) return DBC_SHORT_WRITE;
        if (h->block == nullptr && dbf_block_alloc(h->block_size, h) != DBC_OK) return DBC_FAILED;
        if (dbf_fill(h, recno) != DBC_OK) return dbc_fail(DBC_FAILED, DBF_ERR_MARK_RELOAD);
        h->state = DBF_DIRTY;
    }
    uint8_t* record =
        h->block + static_cast<size_t>(static_cast<uint32_t>(recno) - h->block_first) * h->record_length;
    if (what == DBF_MARK_RECORD) {
        record[0] = DBF_MARK_LIVE;
        if (h->record_length > 1) std::memcpy(record + 1, source, h->record_length - 1u);
    } else {
        record[0] = source[0];
    }
    return DBC_OK;
}

int16_t dbf_write(DbfHandle* handle, int32_t recno, const uint8_t* data) {
    return dbf_mark(handle, recno, data, DBF_MARK_RECORD);
}

int16_t dbf_delete(DbfHandle* handle, int32_t recno) {
    static const uint8_t mark[1] = {DBF_MARK_DELETED};
    return dbf_mark(handle, recno, mark, DBF_MARK_ONLY);
}

int16_t dbf_recall(DbfHandle* handle, int32_t recno) {
    static const uint8_t mark[1] = {DBF_MARK_LIVE};
    return dbf_mark(handle, recno, mark, DBF_MARK_ONLY);
}

// ---- window loader and write-back ------------------------------------------

int16_t dbf_fill(DbfHandle* handle, int32_t recno) {
    DBC_ASSERT(dbf_slot_used(handle) && handle->block != nullptr && recno >= 1 &&
               static_cast<uint32_t>(recno) <= handle->record_count);
    return dbf_load_window(handle, recno, handle->block_size) == DBF_LOAD_OK ? DBC_OK : DBC_FAILED;
}

namespace {

// Writes the block where its state says:
//   1. DBF_APPEND: at the old end-of-file byte, header_length +
//      record_count * record_length, which must lie within the file; put
//      0x1A behind the batch; the batch and that byte in one positioned
//      write.
//   2. DBF_INSERT: seek to record 1; move the records from block_first on,
//      and the end-of-file byte, up by the batch's size (dbf_open_gap),
//      which leaves the file at the gap; write the batch into it.
//   3. DBF_DIRTY: the whole window in one positioned write at its place.
// No operation leaves a block to write in another state, nor one that
// breaks its state's invariants (a batch with no byte left for 0x1A, B7; an
// insertion point outside the file's records, B6); a release build refuses
// it and writes it nowhere. Status 0, or the failure raised; the caller
// releases the block.
int16_t dbf_write_block(DbfHandle* h) {
    uint32_t bytes = static_cast<uint32_t>(h->block_used) * h->record_length;
    const bool batch_fits = bytes < h->block_size;
    const bool writable =
        (h->state == DBF_APPEND && batch_fits) ||
        (h->state == DBF_INSERT && batch_fits && h->block_first >= 1 && h->block_first <= h->record_count) ||
        h->state == DBF_DIRTY;
    if (DBC_NEVER(!writable)) return dbc_fail(DBC_FAILED, DBF_ERR_FLUSH_STATE);
    long want = bytes;
    long put = 0;
    if (h->state == DBF_APPEND) {
        uint64_t end = h->header_length + static_cast<uint64_t>(h->record_count) * h->record_length;
        // A file shorter than its record count says gets no records behind
        // bytes it does not hold: appending there would grow it by the
        // missing records, up to terabytes of holes.
        int64_t size = seam_size(h->os_handle);
        if (size < 0 || static_cast<uint64_t>(size) < end) return dbc_fail(DBC_FAILED, DBF_ERR_APPEND);
        h->block[bytes] = DBF_EOF_BYTE;
        want = bytes + 1;
        put = dbf_write_at(h->os_handle, h->block, want, end);
        if (put == SEAM_NO_PLACE) return dbc_fail(DBC_FAILED, DBF_ERR_APPEND);
    } else if (h->state == DBF_INSERT) {
        uint64_t offset = static_cast<uint64_t>(h->block_first - 1) * h->record_length;
        uint64_t length = static_cast<uint64_t>(h->record_count - h->block_first + 1) * h->record_length + 1;
        if (dbf_seek(h->os_handle, h->header_length) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_INSERT_SEEK);
        int16_t status = dbf_open_gap(h->os_handle, offset, length, static_cast<uint16_t>(bytes));
        if (status != DBC_OK) return status;
        put = seam_write(h->os_handle, h->block, want);
    } else {
        put = dbf_write_at(h->os_handle, h->block, want, dbf_record_offset(h, h->block_first));
        if (put == SEAM_NO_PLACE) return dbc_fail(DBC_FAILED, DBF_ERR_REWRITE_SEEK);
    }
    if (put != want) return dbc_fail(DBC_SHORT_WRITE, DBF_ERR_WRITE);
    return DBC_OK;
}

}  // namespace

// An empty block has nothing to write (B2); a written block counts
// its new records, is emptied and marks the header for rewriting. A failed
// write releases the block here and nowhere else (B9).
int16_t dbf_flush(DbfHandle* handle) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    DbfHandle* h = handle;
    if (h->block_used == 0 || h->state == DBF_CLEAN) return DBC_OK;
    int16_t status = dbf_write_block(h);
    if (status != DBC_OK) {
        dbf_block_free(h);
        return status;
    }
    if (h->state == DBF_APPEND || h->state == DBF_INSERT) {
        uint64_t before = static_cast<uint64_t>(h->record_count) * h->record_length;
        h->record_count += h->block_used;
        // A table filled in bulk gets its records on their way to the disk
        // every DBF_WRITE_OUT bytes, so that a flush at the end waits for
        // little more than the last of them.
        uint64_t after = static_cast<uint64_t>(h->record_count) * h->record_length;
        if (h->block_size >= DBF_BULK_BLOCK && before / DBF_WRITE_OUT != after / DBF_WRITE_OUT)
            seam_write_out(h->os_handle);
    }
    h->block_first = 0;
    h->block_used = 0;
    h->modified = 1;
    return DBC_OK;
}

// ---- tail move of an insertion ---------------------------------------------

namespace {

// Finds where the file ends in [from, past], knowing that nothing can be
// read at past: halves the range with one-byte reads into probe. *end
// receives the first offset with nothing behind it, at least from. Answers
// 0 or the failure code (DBF_ERR_GAP_SEEK_NEXT, DBF_ERR_GAP_READ), which
// the caller raises.
int16_t dbf_file_end(int16_t fd, uint64_t from, uint64_t past, uint8_t* probe, uint64_t* end) {
    while (from < past) {
        uint64_t mid = from + (past - from) / 2;
        if (dbf_seek(fd, mid) != 0) return DBF_ERR_GAP_SEEK_NEXT;
        long got = seam_read(fd, probe, 1);
        if (got < 0) return DBF_ERR_GAP_READ;
        if (got == 1) {
            from = mid + 1;
        } else {
            past = mid;
        }
    }
    *end = from;
    return 0;
}

// Moves the region of length bytes (length > 0) at region gap bytes toward
// the end of the file through buffer, DBF_MOVE_CHUNK bytes at a time:
//   1. The region is cut into chunks of at most DBF_MOVE_CHUNK bytes from
//      its end: the first chunk is the region's last min(length, chunk).
//   2. For each chunk, from the end toward the start: read it; write what
//      was read at its start + gap; the next chunk is the one in front.
//      Every byte is read before anything is written over it, since bytes
//      only move toward the end and later chunks went first.
// The region is counted by chunks, not by bytes read, so a file that ends
// inside the region (shorter than its record count says) moves just the
// bytes it has, and nothing in front of the region is ever read or
// written. When the last chunk holds nothing at all, the file's end is
// found first (dbf_file_end) and the pass starts from the chunk that ends
// there, so a count promising far more than the file holds costs a few
// probes, not a read per missing chunk. Once a chunk yielded bytes, every
// chunk in front of it must be read whole; anything less is a read error,
// not the end of the file. Status 0, or the failure raised.
int16_t dbf_move_region(int16_t fd, uint64_t region, uint64_t length, uint16_t gap, uint8_t* buffer) {
    uint64_t remaining = length;
    uint64_t chunk = length < DBF_MOVE_CHUNK ? length : DBF_MOVE_CHUNK;
    uint64_t start = region + length - chunk;
    bool data_seen = false;
    if (dbf_seek(fd, start) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_LAST);
    for (;;) {
        long got = seam_read(fd, buffer, static_cast<long>(chunk));
        if (got < 0 || (data_seen && static_cast<uint64_t>(got) != chunk))
            return dbc_fail(DBC_FAILED, DBF_ERR_GAP_READ);
        if (got == 0 && !data_seen) {  // the file ends in front of the chunk
            uint64_t end = region;
            int16_t code = dbf_file_end(fd, region, start, buffer, &end);
            if (code != 0) return dbc_fail(DBC_FAILED, code);
            if (end == region) return DBC_OK;  // nothing of the region is there
            remaining = end - region;
            chunk = remaining < DBF_MOVE_CHUNK ? remaining : DBF_MOVE_CHUNK;
            start = end - chunk;
            if (dbf_seek(fd, start) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_NEXT);
            continue;
        }
        if (got > 0) {
            data_seen = true;
            if (dbf_seek(fd, start + gap) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_MOVE);
            if (seam_write(fd, buffer, got) != got) return dbc_fail(DBC_SHORT_WRITE, DBF_ERR_GAP_WRITE);
        }
        remaining -= chunk;
        if (remaining == 0) return DBC_OK;
        chunk = remaining < DBF_MOVE_CHUNK ? remaining : DBF_MOVE_CHUNK;
        start -= chunk;
        if (dbf_seek(fd, start) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_NEXT);
    }
}

}  // namespace

// Notes the base, obtains the move buffer, moves the region
// (dbf_move_region), releases the buffer on the one way out of the move,
// and seeks to base + offset.
int16_t dbf_open_gap(int16_t fd, uint64_t offset, uint64_t length, uint16_t gap) {
    int64_t base = seam_tell(fd);
    if (base < 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_LAST);
    uint8_t* buffer = static_cast<uint8_t*>(seam_alloc(DBF_MOVE_CHUNK));
    if (buffer == nullptr) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_MEMORY);
    uint64_t region = static_cast<uint64_t>(base) + offset;
    int16_t status = length != 0 ? dbf_move_region(fd, region, length, gap, buffer) : DBC_OK;
    seam_free(buffer);
    if (status != DBC_OK) return status;
    if (dbf_seek(fd, region) != 0) return dbc_fail(DBC_FAILED, DBF_ERR_GAP_SEEK_GAP);
    return DBC_OK;
}

// ---- test seams ----------------------------------------------------------

int16_t dbf_count(DbfHandle* handle, uint32_t* count) {
    if (dbf_validate(handle) != DBC_OK) return DBC_FAILED;
    uint64_t n = 0;
    if (dbf_take_count(handle, &n) != DBC_OK) return DBC_FAILED;
    *count = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return DBC_OK;
}

}  // namespace vantrel
