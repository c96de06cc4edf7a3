// What the seam's platform files share with its portable bookkeeping
// (common/seam.cpp). Not for callers of the seam.
#ifndef VANTREL_COMMON_SEAM_INT_H
#define VANTREL_COMMON_SEAM_INT_H

#include "common/seam.h"

namespace vantrel {

// Counts one call of the kind on the file the handle was opened by (none
// for a handle the seam keeps no name of) and answers true when it is to
// fail, with the fault's error in errno; *limit (when given) receives the
// fault's transfer limit, -1 for a plain failure.
bool seam_take_handle(SeamKind kind, int fd, long* limit);
// Keeps the base name a handle was just answered for (none for a failed
// open, fd < 0), in place of whatever its number was opened by before.
// Answers fd.
int seam_keep_name(int fd, const char* name);
// Forgets the name of a handle being closed: its number may next be
// answered for a file of another name.
void seam_forget_name(int fd);
// Opens an existing file for reading and writing, or reading only, and keeps
// the handle only for a regular file, never waiting on anything else: the
// handle, or -1 with errno set.
int seam_os_open(const char* name, bool write);
// One read or write of the platform, of at most n bytes (n below 2^31):
// the bytes moved, 0 at the end of the file, or -1 with errno set.
long seam_os_read(int fd, void* buf, long n);
long seam_os_write(int fd, const void* buf, long n);
// The same at an absolute offset (offset >= 0), without moving the file
// position on POSIX systems; 0 at or beyond the end of the file.
long seam_os_read_at(int fd, void* buf, long n, int64_t offset);
long seam_os_write_at(int fd, const void* buf, long n, int64_t offset);
// Closes the handle: 0, or -1 with errno set (the handle is gone either way).
int seam_os_close(int fd);

}  // namespace vantrel

#endif
