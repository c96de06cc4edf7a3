// Every function of the seam, the same on every platform: the counters,
// the faults and the names of open handles, and the order in which a call
// is counted, failed and passed on. Each call of the system behind them is
// one seam_os_* function of the platform's file (seam_posix.cpp,
// seam_win.cpp), which neither counts nor fails.
#include "common/seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/seam_hook.h"
#include "common/seam_int.h"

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

// The base name of name: the part after its last separator, trailing
// separators aside; *length receives its length. Empty for a null name.
const char* seam_base(const char* name, std::size_t* length) {
    if (!name) {
        *length = 0;
        return "";
    }
    std::size_t end = std::strlen(name);
    while (end > 0 && seam_path_separator(name[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !seam_path_separator(name[start - 1])) --start;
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

// Counts one call of the kind on the file the handle was opened by (none
// for a handle the seam keeps no name of) and answers true when it is to
// fail, with the fault's error in errno; *limit (when given) receives the
// fault's transfer limit, -1 for a plain failure.
bool seam_take_handle(SeamKind kind, int fd, long* limit) {
    return seam_strike(kind, seam_handle_name(fd), nullptr, limit);
}

// Keeps the base name a handle was just answered for (none for a failed
// open, fd < 0), in place of whatever its number was opened by before.
// Answers fd.
int seam_keep_name(int fd, const char* name) {
    if (fd < 0 || fd >= SEAM_NAMED_HANDLES) return fd;
    std::size_t length;
    const char* base = seam_base(name, &length);
    if (length >= SEAM_NAME_MAX) length = 0;
    std::memcpy(seam_handle_names[fd], base, length);
    seam_handle_names[fd][length] = '\0';
    return fd;
}

// Forgets the name of a handle being closed: its number may next be
// answered for a file of another name.
void seam_forget_name(int fd) {
    if (fd >= 0 && fd < SEAM_NAMED_HANDLES) seam_handle_names[fd][0] = '\0';
}

}  // namespace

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

void* seam_alloc(std::size_t n) {
    if (seam_strike(SEAM_ALLOC, nullptr, nullptr, nullptr)) return nullptr;
    return std::malloc(n ? n : 1);
}

void seam_free(void* p) { std::free(p); }

int seam_open(const char* name) {
    if (seam_take_file(SEAM_OPEN, name)) return -1;
    return seam_keep_name(seam_os_open(name, true), name);
}

int seam_open_read(const char* name) {
    if (seam_take_file(SEAM_OPEN, name)) return -1;
    return seam_keep_name(seam_os_open(name, false), name);
}

int seam_create(const char* name) {
    if (seam_take_file(SEAM_CREATE, name)) return -1;
    return seam_keep_name(seam_os_create(name, true), name);
}

int seam_create_new(const char* name) {
    if (seam_take_file(SEAM_CREATE, name)) return -1;
    return seam_keep_name(seam_os_create(name, false), name);
}

// Reads and writes repeat the platform's call until the bytes asked for
// have moved (reads stop at the end of the file), a fault aside. An offset
// of -1 moves the bytes at the file position.

namespace {

long seam_read_loop(int fd, void* buf, long n, int64_t offset) {
    long limit;
    if (seam_take_handle(SEAM_READ, fd, &limit)) {
        if (limit < 0) return -1;
        if (limit < n) n = limit;
    }
    long done = 0;
    char* p = static_cast<char*>(buf);
    while (done < n) {
        long r = offset < 0 ? seam_os_read(fd, p + done, n - done)
                            : seam_os_read_at(fd, p + done, n - done, offset + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

long seam_write_loop(int fd, const void* buf, long n, int64_t offset) {
    long limit;
    if (seam_take_handle(SEAM_WRITE, fd, &limit)) {
        if (limit < 0) return -1;
        if (limit < n) n = limit;
    }
    long done = 0;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
        long r = offset < 0 ? seam_os_write(fd, p + done, n - done)
                            : seam_os_write_at(fd, p + done, n - done, offset + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

// The seek a positioned call stands for: counted, failable, and refused for
// an offset no file has.
bool seam_place(int fd, int64_t offset) { return !seam_take_handle(SEAM_SEEK, fd, nullptr) && offset >= 0; }

}  // namespace

long seam_read(int fd, void* buf, long n) { return seam_read_loop(fd, buf, n, -1); }

long seam_write(int fd, const void* buf, long n) { return seam_write_loop(fd, buf, n, -1); }

long seam_read_at(int fd, void* buf, long n, int64_t offset) {
    if (!seam_place(fd, offset)) return SEAM_NO_PLACE;
    return seam_read_loop(fd, buf, n, offset);
}

long seam_write_at(int fd, const void* buf, long n, int64_t offset) {
    if (!seam_place(fd, offset)) return SEAM_NO_PLACE;
    return seam_write_loop(fd, buf, n, offset);
}

int seam_seek(int fd, int64_t offset) {
    if (!seam_place(fd, offset)) return -1;
    return seam_os_seek(fd, offset);
}

int64_t seam_tell(int fd) { return seam_os_tell(fd); }

int64_t seam_size(int fd) { return seam_os_size(fd); }

int seam_sync(int fd) {
    if (seam_take_handle(SEAM_SYNC, fd, nullptr)) return -1;  // errno is the fault's
    return seam_os_sync(fd);
}

void seam_write_out(int fd, int64_t offset, int64_t length) {
    if (offset >= 0 && length >= 0) seam_os_write_out(fd, offset, length);
}

int seam_close(int fd) {
    bool fail = seam_take_handle(SEAM_CLOSE, fd, nullptr);
    // The number may next be answered for a file of another name.
    seam_forget_name(fd);
    if (fail) {
        seam_os_close(fd);  // the handle is released even when the close "fails"
        return -1;
    }
    return seam_os_close(fd) == 0 ? 0 : -1;
}

}  // namespace vantrel
