// The seam's file calls on POSIX systems: file descriptors of open(2).
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/seam_int.h"

namespace vantrel {

// Opens without waiting (a FIFO would block the open and every read), then
// keeps the handle only for a regular file, in blocking mode again.
int seam_os_open(const char* name, bool write) {
    // O_NOCTTY keeps a terminal opened by mistake from becoming the process's controlling one;
    // O_CLOEXEC keeps the handle out of programs started by exec.
    int fd = ::open(name, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // A folder opened for reading gets this far, while one opened for writing already fails in
        // open. If fstat failed, st is still zeroed, so the answer is EINVAL.
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set after close, which may overwrite errno.
        errno = err;
        return -1;
    }
    return fd;
}

int seam_os_create(const char* name, bool replace) {
    struct stat st;
    // lstat looks at the link itself, so a link to a folder is unlinked, not refused as a folder.
    if (replace && ::lstat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlink(name) != 0) return -1;
    }
    // An entry that appears after the unlink makes this fail with EEXIST. The umask narrows 0666.
    return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

long seam_os_read(int fd, void* buf, long n) {
    return static_cast<long>(::read(fd, buf, static_cast<size_t>(n)));
}

long seam_os_write(int fd, const void* buf, long n) {
    return static_cast<long>(::write(fd, buf, static_cast<size_t>(n)));
}

// May move fewer than n bytes; seam_read_loop then asks again at offset + done.
long seam_os_read_at(int fd, void* buf, long n, int64_t offset) {
    return static_cast<long>(::pread(fd, buf, static_cast<size_t>(n), static_cast<off_t>(offset)));
}

long seam_os_write_at(int fd, const void* buf, long n, int64_t offset) {
    return static_cast<long>(::pwrite(fd, buf, static_cast<size_t>(n), static_cast<off_t>(offset)));
}

// With a 32-bit off_t the casts above would cut offsets from 2 GiB up.
static_assert(sizeof(off_t) == 8, "file offsets are 64 bits (_FILE_OFFSET_BITS=64)");

// A place beyond the end is accepted; the file grows only when something is written there.
int seam_os_seek(int fd, int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t seam_os_tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int64_t seam_os_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int seam_os_sync(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

void seam_os_write_out(int fd, int64_t offset, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

int seam_os_close(int fd) { return ::close(fd); }

bool seam_path_separator(char c) { return c == '/'; }

}  // namespace vantrel
