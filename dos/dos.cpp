#include "dos/dos.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/seam.h"

namespace vantrel {

namespace {

// Maps an errno of a call on `name` to the DOS error code the callers test.
int16_t dos_error(int err) {
    switch (err) {
    case ENOENT: return DOS_NOT_FOUND;
    case ENOTDIR: return DOS_PATH_NOT_FOUND;
    default: return DOS_ACCESS_DENIED;
    }
}

bool entry_exists(const char* name) {
    struct stat st;
    return ::lstat(name, &st) == 0;
}

// Distinguishes a missing source from a missing directory of the path.
int16_t missing_code(const char* name) {
    struct stat st;
    if (::lstat(name, &st) == 0) return DOS_ACCESS_DENIED;
    return errno == ENOTDIR ? DOS_PATH_NOT_FOUND : DOS_NOT_FOUND;
}

int16_t copy_file(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY);
    if (in < 0) return dos_error(errno);
    int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err == EEXIST ? DOS_ACCESS_DENIED : dos_error(err);
    }
    char buf[8192];
    int16_t code = DOS_OK;
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) { code = DOS_ACCESS_DENIED; break; }
        if (r == 0) break;
        ssize_t done = 0;
        while (done < r) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
            if (w <= 0) { code = DOS_ACCESS_DENIED; break; }
            done += w;
        }
        if (code != DOS_OK) break;
    }
    if (code == DOS_OK && ::fsync(out) != 0) code = DOS_ACCESS_DENIED;
    if (::close(out) != 0 && code == DOS_OK) code = DOS_ACCESS_DENIED;
    ::close(in);
    if (code != DOS_OK) ::unlink(to);
    return code;
}

}  // namespace

int16_t file_exists(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int16_t file_rename(const char* from, const char* to) {
    if (seam_take(SEAM_RENAME)) return DOS_ACCESS_DENIED;
    if (!entry_exists(from)) return missing_code(from);
    if (entry_exists(to)) return DOS_ACCESS_DENIED;
    // link + unlink never replaces an entry that appears meanwhile.
    if (::link(from, to) == 0) {
        if (::unlink(from) == 0) return DOS_OK;
        int err = errno;
        ::unlink(to);
        return dos_error(err);
    }
    if (errno == EEXIST) return DOS_ACCESS_DENIED;
    if (entry_exists(to)) return DOS_ACCESS_DENIED;
    return ::rename(from, to) == 0 ? DOS_OK : dos_error(errno);
}

int16_t file_delete(const char* name) {
    if (seam_take(SEAM_DELETE)) return DOS_ACCESS_DENIED;
    struct stat st;
    if (::lstat(name, &st) != 0) return missing_code(name);
    if (S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return DOS_ACCESS_DENIED;
    return ::unlink(name) == 0 ? DOS_OK : dos_error(errno);
}

void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day,
                uint8_t* year) {
    *month = static_cast<uint8_t>(month_1_12);
    *day = static_cast<uint8_t>(day_1_31);
    *year = static_cast<uint8_t>((full_year - 1900) & 0xFF);
}

void get_today(uint8_t* month, uint8_t* day, uint8_t* year) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    date_bytes(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, month, day, year);
}

int16_t file_link(const char* from, const char* to) {
    if (seam_take(SEAM_LINK)) return DOS_ACCESS_DENIED;
    if (!entry_exists(from)) return missing_code(from);
    if (entry_exists(to)) return DOS_ACCESS_DENIED;
    if (::link(from, to) == 0) return DOS_OK;
    if (errno == EEXIST) return DOS_ACCESS_DENIED;
    // File systems without hard links get a copy instead.
    return copy_file(from, to);
}

int16_t file_replace(const char* from, const char* to) {
    if (seam_take(SEAM_RENAME)) return DOS_ACCESS_DENIED;
    if (!entry_exists(from)) return missing_code(from);
    return ::rename(from, to) == 0 ? DOS_OK : dos_error(errno);
}

int16_t file_sync(const char* name) {
    if (seam_take(SEAM_SYNC)) return DOS_ACCESS_DENIED;
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) return dos_error(errno);
    int16_t code = ::fsync(fd) == 0 ? DOS_OK : DOS_ACCESS_DENIED;
    ::close(fd);
    return code;
}

}  // namespace vantrel
