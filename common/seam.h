// The engines' one road to the outside world: file calls and heap memory.
//
// Every file and memory operation of the table and index engines (and the
// file services of dos/) goes through these functions. In a normal run they
// are thin wrappers over the platform's calls. A test can count the calls of
// each kind and make the N-th call of a kind fail, or transfer fewer bytes,
// so that every failure status of the engines can be produced without mocks.
//
// Single-threaded, like the rest of the program. The counters and the
// pending faults are the only state; seam_reset() clears both.
#ifndef VANTREL_COMMON_SEAM_H
#define VANTREL_COMMON_SEAM_H

#include <cstddef>

namespace vantrel {

enum SeamKind {
    SEAM_OPEN,    // seam_open: an existing file for reading and writing
    SEAM_CREATE,  // seam_create: create or truncate for writing
    SEAM_READ,    // seam_read
    SEAM_WRITE,   // seam_write
    SEAM_SEEK,    // seam_seek
    SEAM_CLOSE,   // seam_close
    SEAM_ALLOC,   // seam_alloc
    SEAM_RENAME,  // file_rename / file_replace in dos/
    SEAM_DELETE,  // file_delete in dos/
    SEAM_LINK,    // file_link in dos/
    SEAM_SYNC,    // seam_sync and file_sync in dos/
    SEAM_KINDS
};

// Opens an existing regular file for reading and writing, binary. Answers
// the file handle, or -1. Anything but a regular file (a FIFO, a device, a
// folder) is refused without waiting on it.
int seam_open(const char* name);
// Opens an existing regular file for reading only, refusing anything else
// as seam_open does. Answers the file handle, or -1. Counted and failed as
// SEAM_OPEN.
int seam_open_read(const char* name);
// Creates a new file under the name for writing (and reading), binary, with
// ordinary read-write permission, replacing whatever file or link had the
// name: the old entry is removed, never written through, and the new file
// is created exclusively without following links, so it is a file of its
// own. A folder of that name is not replaced. Handle or -1.
int seam_create(const char* name);
// Reads up to n bytes; fewer only at the end of the file. Answers the bytes
// read, or -1 on a read error.
long seam_read(int fd, void* buf, long n);
// Writes n bytes. Answers the bytes written (fewer than n on a short write),
// or -1 on an error.
long seam_write(int fd, const void* buf, long n);
// Positions the file at an absolute offset. Answers 0, or -1 on failure.
int seam_seek(int fd, long offset);
// The current file position, or -1. Not counted; never fails by injection.
long seam_tell(int fd);
// The file's size in bytes, or -1. Not counted; never fails by injection.
long seam_size(int fd);
// Flushes the file's data to the storage device. 0 or -1.
int seam_sync(int fd);
// Closes the file. 0 or -1 (the handle is released either way).
int seam_close(int fd);
// Heap memory; seam_alloc answers null on failure. seam_free takes null.
void* seam_alloc(std::size_t n);
void seam_free(void* p);

// ---- test control -------------------------------------------------------

// Clears every counter and pending fault.
void seam_reset();
// Calls of a kind since the last seam_reset().
long seam_calls(SeamKind kind);
// Makes calls nth, nth+1, ..., nth+times-1 of a kind, counted from now
// (1 = the next call), fail. For SEAM_READ and SEAM_WRITE a limit of 0 or
// more makes the call transfer at most limit bytes instead (a short read or
// write that does transfer them); a negative limit makes it answer -1. A
// call that fails leaves error in errno (EIO when error is 0), so that a
// caller that tells system errors apart can be shown each of them.
void seam_fail(SeamKind kind, long nth, long limit = -1, long times = 1, int error = 0);
// Used by the seam functions and dos/: counts one call of the kind and
// answers true when that call is to fail, with the fault's error in errno;
// *limit (when given) receives the transfer limit of the fault, -1 for a
// plain failure.
bool seam_take(SeamKind kind, long* limit = nullptr);

}  // namespace vantrel

#endif
