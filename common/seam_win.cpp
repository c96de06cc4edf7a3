// The seam's file calls on Windows: Win32 file handles, opened with every
// share mode so that other programs may read, write, rename and delete the
// files as they may on POSIX systems, and wrapped in C library handles in
// binary mode so that the seam's handles stay small numbers.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/seam_int.h"
#include "common/win_names.h"

namespace vantrel {

namespace {

// The errno value that stands for a Win32 error code, so that callers that
// tell system errors apart see the same reasons as on POSIX systems.
int seam_errno(DWORD win_error) {
    switch (win_error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_HANDLE: return EBADF;
        // Another program holds the file without sharing it so: it is not
        // a matter of permission, and it passes once that program lets go.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY: return EACCES;
        default: return EIO;
    }
}

constexpr DWORD SEAM_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The Win32 handle behind a seam handle, or INVALID_HANDLE_VALUE.
HANDLE seam_os_handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Leaves the reason of the last failed Win32 call in errno and answers -1.
int seam_failed() {
    errno = seam_errno(::GetLastError());
    return -1;
}

// The answer for a name that has no wide form, which no file has: -1.
int seam_no_name() {
    errno = ENAMETOOLONG;
    return -1;
}

// A C library handle for the open Win32 handle, or -1 (the handle closed).
int seam_wrap(HANDLE h, bool write) {
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (write ? 0 : _O_RDONLY));
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

// Opens an existing file and keeps it only when it is a file on a disk: a
// folder is refused by its attributes before any open, and a device, a
// pipe or a console by its type once opened, which never waits on it.
int seam_os_open(const char* name, bool write) {
    WinName wide(name);
    if (!wide.ok) return seam_no_name();
    DWORD attributes = ::GetFileAttributesW(wide.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    HANDLE h = ::CreateFileW(wide.text, access, SEAM_SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return seam_failed();
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        errno = EINVAL;
        return -1;
    }
    return seam_wrap(h, write);
}

int seam_os_create(const char* name, bool replace) {
    WinName wide(name);
    if (!wide.ok) return seam_no_name();
    DWORD attributes = replace ? ::GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            errno = EISDIR;
            return -1;
        }
        // The old entry goes as unlink(2) would take it, read-only or not;
        // it keeps its attribute when it cannot be removed.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            ::SetFileAttributesW(wide.text, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        if (!win_remove(wide.text)) {
            int err = seam_errno(::GetLastError());
            if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.text, attributes);
            errno = err;
            return -1;
        }
    }
    // Created only where no entry has the name.
    HANDLE h = ::CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, SEAM_SHARE_ALL, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A folder under the name is an existing entry too, whatever the
        // system's reason for refusing it.
        errno = ::GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES ? EEXIST : seam_errno(error);
        return -1;
    }
    return seam_wrap(h, true);
}

long seam_os_read(int fd, void* buf, long n) { return ::_read(fd, buf, static_cast<unsigned>(n)); }

long seam_os_write(int fd, const void* buf, long n) { return ::_write(fd, buf, static_cast<unsigned>(n)); }

namespace {

// The Win32 handle behind fd and an OVERLAPPED that places a transfer at
// offset; false with EBADF for no handle.
bool seam_at(int fd, int64_t offset, HANDLE* h, OVERLAPPED* at) {
    *h = seam_os_handle(fd);
    if (*h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    *at = OVERLAPPED{};
    at->Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at->OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return true;
}

}  // namespace

// A synchronous handle reads and writes at the offset an OVERLAPPED gives
// and leaves the file position behind the bytes moved.
long seam_os_read_at(int fd, void* buf, long n, int64_t offset) {
    HANDLE h;
    OVERLAPPED at;
    if (!seam_at(fd, offset, &h, &at)) return -1;
    DWORD got = 0;
    if (::ReadFile(h, buf, static_cast<DWORD>(n), &got, &at)) return static_cast<long>(got);
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return seam_failed();
}

long seam_os_write_at(int fd, const void* buf, long n, int64_t offset) {
    HANDLE h;
    OVERLAPPED at;
    if (!seam_at(fd, offset, &h, &at)) return -1;
    DWORD put = 0;
    if (::WriteFile(h, buf, static_cast<DWORD>(n), &put, &at)) return static_cast<long>(put);
    return seam_failed();
}

int seam_os_seek(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : 0; }

int64_t seam_os_tell(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }

int64_t seam_os_size(int fd) {
    HANDLE h = seam_os_handle(fd);
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

int seam_os_sync(int fd) {
    HANDLE h = seam_os_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return ::FlushFileBuffers(h) ? 0 : seam_failed();
}

// Windows writes a file's changed data out on its own schedule and has no
// call that only starts it; FlushFileBuffers waits.
void seam_os_write_out(int, int64_t, int64_t) {}

int seam_os_close(int fd) { return ::_close(fd); }

bool seam_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

}  // namespace vantrel
