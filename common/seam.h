// The engines' one road to the outside world: file calls and heap memory.
//
// Every file and memory operation of the table and index engines (and the
// file services of dos/) goes through these functions. In a normal run they
// are thin wrappers over the platform's calls. A test can count the calls of
// each kind and make the N-th call of a kind fail, or transfer fewer bytes,
// so that every failure status of the engines can be produced without mocks.
//
// A fault can also be aimed at one file: then only the calls on that file
// count toward it, so that a test says "the 2nd write of MENU.NDX" and
// stays right when calls on other files come and go.
//
// Single-threaded, like the rest of the program. The state is fixed in
// size: the counters, the pending faults (one per kind), and the names the
// open handles were opened by; seam_reset() clears the counters and faults.
#ifndef VANTREL_COMMON_SEAM_H
#define VANTREL_COMMON_SEAM_H

#include <cstddef>
#include <cstdint>

namespace vantrel {

enum SeamKind {
    SEAM_OPEN,    // seam_open: an existing file for reading and writing
    SEAM_CREATE,  // seam_create and seam_create_new: a new file for writing
    SEAM_READ,    // seam_read
    SEAM_WRITE,   // seam_write
    SEAM_SEEK,    // seam_seek
    SEAM_CLOSE,   // seam_close
    SEAM_ALLOC,   // seam_alloc
    SEAM_RENAME,  // file_replace in dos/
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
// Creates a new file under the name for writing (and reading), binary, with
// ordinary read-write permission, only when no entry has the name: an
// existing file, link or folder is left as it is and the call answers -1
// with EEXIST. Handle or -1. Counted and failed as SEAM_CREATE.
int seam_create_new(const char* name);
// Reads up to n bytes; fewer only at the end of the file. Answers the bytes
// read, or -1 on a read error.
long seam_read(int fd, void* buf, long n);
// Writes n bytes. Answers the bytes written (fewer than n on a short write),
// or -1 on an error.
long seam_write(int fd, const void* buf, long n);
// Positioned transfers: as a seek to offset followed by seam_read or
// seam_write, in one call of the platform that leaves the file position
// unspecified (a caller that goes on from the position seeks first). Each
// is counted, and can be failed, as the SEAM_SEEK and the SEAM_READ or
// SEAM_WRITE it stands for: a failing seek answers SEAM_NO_PLACE before
// anything moves, as does a negative offset; a failing read or write
// answers as seam_read or seam_write would.
constexpr long SEAM_NO_PLACE = -2;
long seam_read_at(int fd, void* buf, long n, int64_t offset);
long seam_write_at(int fd, const void* buf, long n, int64_t offset);
// Positions the file at an absolute offset, 64 bits wide on every platform
// (a long is 32 bits on i386 and on 64-bit Windows). Answers 0, or -1 on
// failure.
int seam_seek(int fd, int64_t offset);
// The current file position, or -1. Not counted; never fails by injection.
int64_t seam_tell(int fd);
// The file's size in bytes, or -1. Not counted; never fails by injection.
int64_t seam_size(int fd);
// Flushes the file's data to the storage device. 0 or -1. On Windows only
// a handle that may write (seam_open, seam_create, seam_create_new) can be
// flushed; one for reading only answers -1.
int seam_sync(int fd);
// Asks the system to start writing the file's changed data to the device
// now, without waiting for it, so that a later seam_sync finds less to
// wait for: the length bytes from offset, or the whole file when length is
// 0. A hint: not counted, never failed, and a system without such a call
// (or that refuses it) changes nothing.
void seam_write_out(int fd, int64_t offset = 0, int64_t length = 0);
// Closes the file. 0 or -1 (the handle is released either way).
int seam_close(int fd);
// True for a character that ends the folder part of a file's name: '/' on
// POSIX systems; '/', '\\' and the colon of a drive ("C:") on Windows. The
// one rule of the platform, which the seam's file names and dos/ share.
bool seam_path_separator(char c);
// Heap memory; seam_alloc answers null on failure. seam_free takes null.
void* seam_alloc(std::size_t n);
void seam_free(void* p);

// ---- test control -------------------------------------------------------

// Clears every counter and pending fault. The names of open handles stay:
// they belong to the handles, which stay open.
void seam_reset();
// Calls of a kind since the last seam_reset(), on every file.
long seam_calls(SeamKind kind);
// Makes calls nth, nth+1, ..., nth+times-1 of a kind, counted from now
// (1 = the next call) across the whole process, fail. For SEAM_READ and
// SEAM_WRITE a limit of 0 or more makes the call transfer at most limit
// bytes instead (a short read or write that does transfer them); a
// negative limit makes it answer -1. A call that fails leaves error in
// errno (EIO when error is 0), so that a caller that tells system errors
// apart can be shown each of them. Replaces the pending fault of the kind.
void seam_fail(SeamKind kind, long nth, long limit = -1, long times = 1, int error = 0);
// As seam_fail, but only the calls of the kind on the file name count
// toward nth and times, from now: "the 2nd write of MENU.NDX". Files are
// told apart by their base name, the part after the last separator
// (dos_path_separator; a folder part of name is ignored, "." is the current folder), spelled exactly as
// the program spells it. A call on a handle counts when seam_open,
// seam_open_read, seam_create or seam_create_new answered the handle for a
// name of that base; a handle numbered SEAM_NAMED_HANDLES or above keeps no
// name. A call by name in dos/ (rename, delete, link, file_sync) counts
// when its name has that base; a rename or a link counts when either of
// its two names has it (once when both have). Calls of SEAM_ALLOC are on
// no file and never count. A null or empty name aims at the whole process,
// as seam_fail does. Replaces the pending fault of the kind.
void seam_fail_file(SeamKind kind, const char* name, long nth, long limit = -1, long times = 1,
                    int error = 0);
// Handles whose names the seam keeps: 0 to SEAM_NAMED_HANDLES - 1, so in a
// process with fewer files open every handle has its name.
constexpr int SEAM_NAMED_HANDLES = 64;

}  // namespace vantrel

#endif
