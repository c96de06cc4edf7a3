// What the seam's portable part (common/seam.cpp) asks of its platform
// files (seam_posix.cpp, seam_win.cpp): one call of the system each. The
// counting, the faults and the names of handles are the portable part's,
// so that every platform fails the same N-th call of a kind. Not for
// callers of the seam.
#ifndef VANTREL_COMMON_SEAM_INT_H
#define VANTREL_COMMON_SEAM_INT_H

#include <cstdint>

namespace vantrel {

// Opens an existing file for reading and writing, or reading only, and keeps
// the handle only for a regular file, never waiting on anything else: the
// handle, or -1 with errno set.
int seam_os_open(const char* name, bool write);
// Creates a new file for reading and writing under the name, exclusively
// and never through a link. With replace, a file or link that has the name
// is removed first (a folder is refused, EISDIR); without, any entry of the
// name is left as it is and refused, EEXIST. The handle, or -1 with errno
// set.
int seam_os_create(const char* name, bool replace);
// One read or write of the platform, of at most n bytes (n below 2^31):
// the bytes moved, 0 at the end of the file, or -1 with errno set.
long seam_os_read(int fd, void* buf, long n);
long seam_os_write(int fd, const void* buf, long n);
// The same at an absolute offset (offset >= 0), without moving the file
// position on POSIX systems; 0 at or beyond the end of the file.
long seam_os_read_at(int fd, void* buf, long n, int64_t offset);
long seam_os_write_at(int fd, const void* buf, long n, int64_t offset);
// Positions the file at an absolute offset (offset >= 0): 0, or -1.
int seam_os_seek(int fd, int64_t offset);
// The file position, or -1.
int64_t seam_os_tell(int fd);
// The file's size in bytes, or -1.
int64_t seam_os_size(int fd);
// Flushes the file's data to the device: 0, or -1 with errno set.
int seam_os_sync(int fd);
// Starts writing out the changed data of length bytes from offset (the
// whole file for a length of 0; both >= 0), or does nothing.
void seam_os_write_out(int fd, int64_t offset, int64_t length);
// Closes the handle: 0, or -1 with errno set (the handle is gone either way).
int seam_os_close(int fd);

}  // namespace vantrel

#endif
