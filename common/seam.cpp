#include "common/seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

// Room for a base name of the longest the platform allows (255 bytes) and
// its NUL.
constexpr std::size_t SEAM_NAME_MAX = 256;

struct SeamFault {
    long from;                 // first failing call number, 0 when none pending
    long until;                // last failing call number
    long limit;                // transfer limit for reads and writes, -1 for a plain failure
    int error;                 // errno a failing call leaves
    char file[SEAM_NAME_MAX];  // base name of the file aimed at, empty for the whole process
    long seen;                 // calls on that file since the fault was armed
};

long seam_counts[SEAM_KINDS];
SeamFault seam_faults[SEAM_KINDS];
// The base name each open handle was opened by, empty for none. A handle
// closed other than by seam_close keeps its entry until its number is
// answered again, which writes the entry anew.
char seam_handle_names[SEAM_NAMED_HANDLES][SEAM_NAME_MAX];

// The base name of name: the part after its last '/', trailing separators
// aside; *length receives its length. Empty for a null name.
const char* seam_base(const char* name, std::size_t* length) {
    if (!name) {
        *length = 0;
        return "";
    }
    std::size_t end = std::strlen(name);
    while (end > 0 && name[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && name[start - 1] != '/') --start;
    *length = end - start;
    return name + start;
}

// True when name (a path, or a base name) has the base file, which is not
// empty.
bool seam_names(const char* name, const char* file) {
    std::size_t length;
    const char* base = seam_base(name, &length);
    return length > 0 && std::strlen(file) == length && std::memcmp(base, file, length) == 0;
}

// Counts one call of the kind on the files first and second (either may be
// null) and answers whether it is to fail.
bool seam_strike(SeamKind kind, const char* first, const char* second, long* limit) {
    long n = ++seam_counts[kind];
    SeamFault& f = seam_faults[kind];
    bool counted = true;
    if (f.file[0]) {
        counted = seam_names(first, f.file) || seam_names(second, f.file);
        if (counted) n = ++f.seen;
    }
    bool hit = counted && f.from != 0 && n >= f.from && n <= f.until;
    if (limit) *limit = hit ? f.limit : -1;
    if (hit) errno = f.error;
    return hit;
}

// The name a handle was opened by, or null for a handle the seam keeps no
// name of.
const char* seam_handle_name(int fd) {
    return fd >= 0 && fd < SEAM_NAMED_HANDLES ? seam_handle_names[fd] : nullptr;
}

// Keeps the base name a handle was just answered for (none for a failed
// open), in place of whatever its number was opened by before.
int seam_keep_name(int fd, const char* name) {
    if (fd < 0 || fd >= SEAM_NAMED_HANDLES) return fd;
    std::size_t length;
    const char* base = seam_base(name, &length);
    if (length >= SEAM_NAME_MAX) length = 0;
    std::memcpy(seam_handle_names[fd], base, length);
    seam_handle_names[fd][length] = '\0';
    return fd;
}

}  // namespace

bool seam_take(SeamKind kind, long* limit) { return seam_strike(kind, nullptr, nullptr, limit); }

bool seam_take_file(SeamKind kind, const char* name, const char* other) {
    return seam_strike(kind, name, other, nullptr);
}

void seam_reset() {
    for (int k = 0; k < SEAM_KINDS; ++k) {
        seam_counts[k] = 0;
        seam_faults[k] = SeamFault{0, 0, -1, EIO, {}, 0};
    }
}

long seam_calls(SeamKind kind) { return seam_counts[kind]; }

void seam_fail(SeamKind kind, long nth, long limit, long times, int error) {
    long base = seam_counts[kind];
    seam_faults[kind] = SeamFault{base + nth, base + nth + times - 1, limit, error ? error : EIO, {}, 0};
}

void seam_fail_file(SeamKind kind, const char* name, long nth, long limit, long times, int error) {
    std::size_t length;
    const char* base = seam_base(name, &length);
    if (length == 0) {
        seam_fail(kind, nth, limit, times, error);
        return;
    }
    SeamFault& f = seam_faults[kind];
    f = SeamFault{nth, nth + times - 1, limit, error ? error : EIO, {}, 0};
    // A name longer than any file's is aimed at "/", which no base name is.
    if (length >= SEAM_NAME_MAX) {
        base = "/";
        length = 1;
    }
    std::memcpy(f.file, base, length);
    f.file[length] = '\0';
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
    if (seam_take_file(SEAM_OPEN, name)) return -1;
    return seam_keep_name(open_regular(name, O_RDWR), name);
}

int seam_open_read(const char* name) {
    if (seam_take_file(SEAM_OPEN, name)) return -1;
    return seam_keep_name(open_regular(name, O_RDONLY), name);
}

int seam_create(const char* name) {
    if (seam_take_file(SEAM_CREATE, name)) return -1;
    struct stat st;
    if (::lstat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlink(name) != 0) return -1;
    }
    return seam_keep_name(::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), name);
}

int seam_create_new(const char* name) {
    if (seam_take_file(SEAM_CREATE, name)) return -1;
    return seam_keep_name(::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), name);
}

long seam_read(int fd, void* buf, long n) {
    long limit;
    if (seam_strike(SEAM_READ, seam_handle_name(fd), nullptr, &limit)) {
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
    if (seam_strike(SEAM_WRITE, seam_handle_name(fd), nullptr, &limit)) {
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

int seam_seek(int fd, int64_t offset) {
    if (seam_strike(SEAM_SEEK, seam_handle_name(fd), nullptr, nullptr)) return -1;
    if (offset < 0) return -1;
    static_assert(sizeof(off_t) == 8, "file offsets are 64 bits (_FILE_OFFSET_BITS=64)");
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t seam_tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int64_t seam_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int seam_sync(int fd) {
    if (seam_strike(SEAM_SYNC, seam_handle_name(fd), nullptr, nullptr)) return -1;  // errno is the fault's
    return ::fsync(fd) == 0 ? 0 : -1;
}

int seam_close(int fd) {
    bool fail = seam_strike(SEAM_CLOSE, seam_handle_name(fd), nullptr, nullptr);
    // The number may next be answered for a file of another name.
    if (fd >= 0 && fd < SEAM_NAMED_HANDLES) seam_handle_names[fd][0] = '\0';
    if (fail) {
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
