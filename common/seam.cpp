#include "common/seam.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

struct SeamFault {
    long from;   // first failing call number of the kind, 0 when none pending
    long until;  // last failing call number
    long limit;  // transfer limit for reads and writes, -1 for a plain failure
    int error;   // errno a failing call leaves
};

long seam_counts[SEAM_KINDS];
SeamFault seam_faults[SEAM_KINDS];

}  // namespace

bool seam_take(SeamKind kind, long* limit) {
    long n = ++seam_counts[kind];
    const SeamFault& f = seam_faults[kind];
    bool hit = f.from != 0 && n >= f.from && n <= f.until;
    if (limit) *limit = hit ? f.limit : -1;
    if (hit) errno = f.error;
    return hit;
}

void seam_reset() {
    for (int k = 0; k < SEAM_KINDS; ++k) {
        seam_counts[k] = 0;
        seam_faults[k] = SeamFault{0, 0, -1, EIO};
    }
}

long seam_calls(SeamKind kind) { return seam_counts[kind]; }

void seam_fail(SeamKind kind, long nth, long limit, long times, int error) {
    long base = seam_counts[kind];
    seam_faults[kind] = SeamFault{base + nth, base + nth + times - 1, limit, error ? error : EIO};
}

namespace {

// Opens without waiting (a FIFO would block the open and every read), then
// keeps the handle only for a regular file, in blocking mode again.
int open_regular(const char* name, int mode) {
    int fd = ::open(name, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int seam_open(const char* name) {
    if (seam_take(SEAM_OPEN)) return -1;
    return open_regular(name, O_RDWR);
}

int seam_open_read(const char* name) {
    if (seam_take(SEAM_OPEN)) return -1;
    return open_regular(name, O_RDONLY);
}

int seam_create(const char* name) {
    if (seam_take(SEAM_CREATE)) return -1;
    struct stat st;
    if (::lstat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlink(name) != 0) return -1;
    }
    return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

long seam_read(int fd, void* buf, long n) {
    long limit;
    if (seam_take(SEAM_READ, &limit)) {
        if (limit < 0) return -1;
        if (limit < n) n = limit;
    }
    long done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::read(fd, p + done, static_cast<size_t>(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

long seam_write(int fd, const void* buf, long n) {
    long limit;
    if (seam_take(SEAM_WRITE, &limit)) {
        if (limit < 0) return -1;
        if (limit < n) n = limit;
    }
    long done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
        ssize_t r = ::write(fd, p + done, static_cast<size_t>(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

int seam_seek(int fd, long offset) {
    if (seam_take(SEAM_SEEK)) return -1;
    if (offset < 0) return -1;
    return ::lseek(fd, offset, SEEK_SET) < 0 ? -1 : 0;
}

long seam_tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

long seam_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int seam_sync(int fd) {
    if (seam_take(SEAM_SYNC)) return -1;  // errno is the fault's
    return ::fsync(fd) == 0 ? 0 : -1;
}

int seam_close(int fd) {
    if (seam_take(SEAM_CLOSE)) {
        ::close(fd);  // the handle is released even when the close "fails"
        return -1;
    }
    return ::close(fd) == 0 ? 0 : -1;
}

void* seam_alloc(std::size_t n) {
    if (seam_take(SEAM_ALLOC)) return nullptr;
    return std::malloc(n ? n : 1);
}

void seam_free(void* p) { std::free(p); }

}  // namespace vantrel
