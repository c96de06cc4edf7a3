// The DOS services on POSIX systems: Linux, and any other system with
// the POSIX calls, where a mount is told by its device alone.
#include "dos/dos.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/fold.h"
#include "common/seam.h"
#include "common/seam_hook.h"
#include "dos/dos_int.h"

namespace vantrel {

namespace {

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

// The copy that stands in for a hard link. It never overwrites (the copy is
// created only where no entry has its name), it is on the disk before it
// counts, and a copy that failed is removed, so that to names a whole copy
// or nothing. Its file calls go through the seam like the engines'.
int16_t copy_file(const char* from, const char* to) {
    int in = -1, out = -1;
    int16_t code = dos_copy_bytes(from, to, &in, &out);
    if (out < 0) return code;
    // The copy stands for the same file: it gets its owner and permissions.
    struct stat st;
    if (code == DOS_OK && ::fstat(in, &st) == 0) {
        if (::fchown(out, st.st_uid, st.st_gid) != 0 &&
            ::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // another user's file: the copy stays this process's own
        }
        ::fchmod(out, st.st_mode & 07777);
    }
    if (code == DOS_OK && seam_sync(out) != 0) code = DOS_ACCESS_DENIED;
    if (seam_close(out) != 0 && code == DOS_OK) code = DOS_ACCESS_DENIED;
    if (in >= 0) seam_close(in);
    if (code != DOS_OK) ::unlink(to);
    return code;
}

}  // namespace

int16_t file_exists(const char* name) {
    char found[DOS_PATH_MAX];
    file_dos_name(name, found, sizeof found);
    struct stat st;
    if (::stat(found, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int16_t file_delete(const char* name) {
    if (seam_take_file(SEAM_DELETE, name)) return DOS_ACCESS_DENIED;
    struct stat st;
    if (::lstat(name, &st) != 0) return missing_code(name);
    if (S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return DOS_ACCESS_DENIED;
    return ::unlink(name) == 0 ? DOS_OK : dos_error(errno);
}

int16_t file_link(const char* from, const char* to) {
    if (seam_take_file(SEAM_LINK, from, to)) return DOS_ACCESS_DENIED;
    if (!entry_exists(from)) return missing_code(from);
    if (entry_exists(to)) return DOS_ACCESS_DENIED;
    if (::link(from, to) == 0) return DOS_OK;
    if (errno == EEXIST) return DOS_ACCESS_DENIED;
    // File systems without hard links get a copy instead.
    return copy_file(from, to);
}

int16_t file_replace(const char* from, const char* to) {
    if (seam_take_file(SEAM_RENAME, from, to)) return DOS_ACCESS_DENIED;
    if (!entry_exists(from)) return missing_code(from);
    return ::rename(from, to) == 0 ? DOS_OK : dos_error(errno);
}

int16_t file_sync(const char* name) {
    // Opened here, not by the seam, since a folder is flushed too; the
    // flush is counted and failed by name, once for every flush asked for.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        seam_take_file(SEAM_SYNC, name);
        return dos_error(errno);
    }
    struct stat st {};
    bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    int16_t code = DOS_OK;
    if (seam_take_file(SEAM_SYNC, name) || ::fsync(fd) != 0) {
        // Some file systems cannot flush a directory at all; their entries
        // reach the disk as the file system itself decides.
        bool no_such_flush = folder && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP);
        if (!no_such_flush) code = DOS_ACCESS_DENIED;
    }
    ::close(fd);
    return code;
}

// ---- what a file is and who owns it ---------------------------------------

namespace {

bool dos_same_name(const char* a, const char* b) {
    return text_equal_fold(a, std::strlen(a), b, std::strlen(b));
}

void copy_name(const std::string& name, char* found, std::size_t size) {
    std::size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(found, name.data(), n);
    found[n] = '\0';
}

}  // namespace

int16_t file_dos_name(const char* name, char* found, std::size_t size) {
    copy_name(name, found, size);
    struct stat st;
    if (::lstat(name, &st) == 0) return DOS_OK;
    if (errno != ENOENT) return DOS_NOT_FOUND;
    std::string folder, base;
    dos_path_split(name, &folder, &base);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return DOS_NOT_FOUND;
    std::string match;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (dos_same_name(entry->d_name, base.c_str()) && ++matches == 1) match = entry->d_name;
    }
    ::closedir(dir);
    if (matches != 1) return DOS_NOT_FOUND;
    copy_name(folder + match, found, size);
    return DOS_OK;
}

namespace {

// The most letters of a name whose spellings in either case are looked up
// one by one in a folder that cannot be listed (2^10 lookups).
constexpr std::size_t DOS_CASE_LETTERS = 10;

int16_t entry_kind(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return ::lstat(path, &st) == 0 ? DOS_ENTRY_BROKEN_LINK : DOS_ENTRY_OTHER;
    if (S_ISREG(st.st_mode)) return DOS_ENTRY_FILE;
    return S_ISDIR(st.st_mode) ? DOS_ENTRY_FOLDER : DOS_ENTRY_OTHER;
}

void keep_entry(DosEntry* entry, const std::string& folder, const char* own) {
    std::size_t n = std::strlen(own);
    if (n > DOS_ENTRY_NAME_MAX - 1) n = DOS_ENTRY_NAME_MAX - 1;
    std::memcpy(entry->name, own, n);
    entry->name[n] = '\0';
    entry->kind = entry_kind((folder + own).c_str());
}

}  // namespace

int file_dos_entries(const char* name, DosEntry* entries, int max) {
    std::string folder, base;
    dos_path_split(name, &folder, &base);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    int count = 0;
    // Kept in the order of their names, whatever order the folder lists
    // them in: the first max names of that order.
    auto take = [&](const char* own) {
        int at = count < max ? count : max;
        while (at > 0 && std::strcmp(own, entries[at - 1].name) < 0) {
            if (at < max) entries[at] = entries[at - 1];
            --at;
        }
        if (at < max) keep_entry(&entries[at], folder, own);
        ++count;
    };
    if (dir) {
        while (const dirent* entry = ::readdir(dir))
            if (dos_same_name(entry->d_name, base.c_str())) take(entry->d_name);
        ::closedir(dir);
        return count;
    }
    // A folder with only search permission cannot be listed: every spelling
    // of the name in either case is looked up by itself (for a name of up
    // to DOS_CASE_LETTERS letters; a longer one only as written).
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (fold_is_letter(base[i])) letters.push_back(i);
    if (letters.size() > DOS_CASE_LETTERS) letters.clear();
    std::string spelling = base;
    for (unsigned long bits = 0; bits < (1ul << letters.size()); ++bits) {
        for (std::size_t k = 0; k < letters.size(); ++k)
            spelling[letters[k]] =
                (bits >> k & 1) ? fold_upper(base[letters[k]]) : fold_lower(base[letters[k]]);
        struct stat st;
        if (::lstat((folder + spelling).c_str(), &st) == 0) take(spelling.c_str());
    }
    return count;
}

int16_t file_target(const char* name, char* path, std::size_t size, std::size_t* folder_length) {
    struct stat st;
    if (::lstat(name, &st) != 0) return dos_error(errno);
    const char* target = name;
    char* resolved = nullptr;
    if (S_ISLNK(st.st_mode)) {
        resolved = ::realpath(name, nullptr);
        if (!resolved) return errno == ENOENT ? DOS_NOT_FOUND : DOS_ACCESS_DENIED;
        target = resolved;
    }
    std::size_t length = std::strlen(target);
    int16_t code = DOS_OK;
    if (length + 1 > size) {
        code = DOS_ACCESS_DENIED;
    } else {
        std::memcpy(path, target, length + 1);
        *folder_length = resolved ? dos_folder_length(path) : 0;
    }
    std::free(resolved);
    return code;
}

namespace {

// The mount a path lies on (links not followed), by the mount's id where
// Linux reports one and by the device otherwise. Elsewhere the device is
// all there is: a file bound over a name of the same file system is not
// told from its folder there.
bool mount_of(const char* name, uint64_t* mount, bool* by_id) {
#if defined(__linux__) && defined(STATX_MNT_ID)
    struct statx sx;
    if (::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0) return false;
    *by_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    *mount = *by_id ? sx.stx_mnt_id : (static_cast<uint64_t>(sx.stx_dev_major) << 32 | sx.stx_dev_minor);
#else
    struct stat st;
    if (::lstat(name, &st) != 0) return false;
    *by_id = false;
    *mount = static_cast<uint64_t>(st.st_dev);
#endif
    return true;
}

}  // namespace

int16_t file_replaceable(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return dos_error(errno);
    const std::string folder = dos_path_folder(name);
    uint64_t file_mount = 0, folder_mount = 0;
    bool file_by_id = false, folder_by_id = false;
    if (!mount_of(name, &file_mount, &file_by_id) ||
        !mount_of(folder.c_str(), &folder_mount, &folder_by_id) || file_by_id != folder_by_id)
        return DOS_ACCESS_DENIED;
    return file_mount == folder_mount ? DOS_OK : DOS_ACCESS_DENIED;
}

int16_t file_id(const char* name, bool follow, FileId* id) {
    struct stat st;
    if ((follow ? ::stat(name, &st) : ::lstat(name, &st)) != 0) return dos_error(errno);
    id->device = static_cast<uint64_t>(st.st_dev);
    id->inode = static_cast<uint64_t>(st.st_ino);
    return DOS_OK;
}

int16_t file_peek(const char* name, void* bytes, std::size_t n, std::size_t* got, uint64_t* size) {
    *got = 0;
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return dos_error(errno);
    struct stat st;
    int16_t code = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? DOS_OK : DOS_ACCESS_DENIED;
    if (code == DOS_OK) *size = static_cast<uint64_t>(st.st_size);
    while (code == DOS_OK && *got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(bytes) + *got, n - *got, static_cast<off_t>(*got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) code = DOS_ACCESS_DENIED;
        if (r <= 0) break;
        *got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return code;
}

int16_t file_in_use(const char* name) {
    // An open file is replaced and deleted like any other here.
    struct stat st;
    return ::lstat(name, &st) == 0 ? DOS_OK : dos_error(errno);
}

void file_clear_aside(const char*) {}

int16_t file_owner(const char* name, FileOwner* owner) {
    struct stat st;
    if (::stat(name, &st) != 0) return dos_error(errno);
    owner->user = st.st_uid;
    owner->group = st.st_gid;
    owner->mode = st.st_mode & 07777;
    return DOS_OK;
}

int16_t file_give_owner(const char* name, const FileOwner* owner) {
    int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return DOS_ACCESS_DENIED;
    int16_t code = DOS_OK;
    // The owner first: a change of owner clears set-id bits, which the mode
    // then gives back.
    if (::fchown(fd, owner->user, owner->group) != 0) {
        code = DOS_ACCESS_DENIED;
        ::fchown(fd, static_cast<uid_t>(-1), owner->group);
    }
    if (::fchmod(fd, owner->mode) != 0) code = DOS_ACCESS_DENIED;
    ::close(fd);
    return code;
}

// ---- the run's surroundings -------------------------------------------------

int16_t process_prepare() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the closed stream's own.
        int none = ::open("/dev/null", O_RDWR);
        if (none < 0) return DOS_ACCESS_DENIED;
        if (none != fd) {
            ::dup2(none, fd);
            ::close(none);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A write beyond the file-size limit fails (EFBIG) like one on a full
    // disk, and is reported so, instead of ending the run half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return DOS_OK;
}

void process_arguments(int*, char***) {}

void process_hide_argument(char** argv, int index) {
    // The words lie in the memory the system shows as the command line.
    if (index >= 0 && argv[index]) std::memset(argv[index], 0, std::strlen(argv[index]));
}

void process_keep_on_hangup() { std::signal(SIGHUP, SIG_IGN); }

namespace {

// The open folders whose locks this process holds, by slot; -1 where none.
int folder_lock_fds[DOS_LOCK_FOLDERS] = {-1, -1, -1, -1};

// Errors of flock(2) that say the file system keeps no locks at all.
bool keeps_no_locks(int err) {
    return err == ENOLCK || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

// A folder is locked through an open of it for reading, which a folder
// this user may only search and write does not allow.
int16_t folder_lock_os_open(std::size_t slot, const char* folder, FileId* id, const char** why) {
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        bool denied = errno == EACCES || errno == EPERM;
        *why = denied ? "this user may not read it" : "it cannot be opened";
        return DOS_ACCESS_DENIED;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        *why = "it cannot be opened";
        return DOS_ACCESS_DENIED;
    }
    *id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    folder_lock_fds[slot] = fd;
    return DOS_OK;
}

int16_t folder_lock_os_take(std::size_t slot, bool exclusive) {
    int err = 0;
    while (::flock(folder_lock_fds[slot], (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
    }
    if (err == 0) return DOS_OK;
    if (err == EWOULDBLOCK) return DOS_LOCK_VIOLATION;
    return keeps_no_locks(err) ? DOS_NO_LOCKS : DOS_ACCESS_DENIED;
}

void folder_lock_os_close(std::size_t slot) {
    if (folder_lock_fds[slot] >= 0) ::close(folder_lock_fds[slot]);
    folder_lock_fds[slot] = -1;
}

namespace {

// The terminal settings to give back, and whether they are owed. Written
// before the handlers are installed, read by them. While the echo is owed
// the process may be stopped (Ctrl-Z) and continued: the terminal has its
// echo while the process is stopped, and the echo goes again when it goes
// on, so that the rest of the answer is still hidden and still read.
termios console_saved;
termios console_silent;
volatile std::sig_atomic_t console_hidden = 0;
constexpr int CONSOLE_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
constexpr std::size_t CONSOLE_SIGNAL_COUNT = sizeof CONSOLE_SIGNALS / sizeof CONSOLE_SIGNALS[0];
struct sigaction console_previous[CONSOLE_SIGNAL_COUNT];
struct sigaction console_own;  // the handler below, as installed

void console_set(const termios* settings) {
    while (::tcsetattr(STDIN_FILENO, TCSANOW, settings) != 0 && errno == EINTR) {
    }
}

std::size_t console_signal_slot(int signo) {
    std::size_t i = 0;
    while (i < CONSOLE_SIGNAL_COUNT && CONSOLE_SIGNALS[i] != signo) ++i;
    return i;
}

// A signal that ends the process gives the echo back, then does what it
// did before. A stop gives it back for the time the process is stopped,
// stops as it did before, and hides it again once the process goes on; a
// continue (after a stop of any kind) hides it again. The read that was
// waiting goes on (the handler restarts it).
void console_on_signal(int signo) {
    int saved_errno = errno;
    std::size_t slot = console_signal_slot(signo);
    if (signo == SIGCONT) {
        if (console_hidden) console_set(&console_silent);
    } else if (signo == SIGTSTP) {
        if (console_hidden) console_set(&console_saved);
        // The stop is taken with this signal's earlier disposition, at once:
        // the signal is unblocked only for the length of the stop.
        ::sigaction(SIGTSTP, &console_previous[slot], nullptr);
        sigset_t stop, before;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        ::raise(SIGTSTP);
        ::sigprocmask(SIG_UNBLOCK, &stop, &before);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::sigaction(SIGTSTP, &console_own, nullptr);
        if (console_hidden) console_set(&console_silent);
    } else {
        if (console_hidden) console_set(&console_saved);
        console_hidden = 0;
        ::sigaction(signo, &console_previous[slot], nullptr);
        ::raise(signo);
    }
    errno = saved_errno;
}

}  // namespace

int16_t console_hide_input() {
    if (console_hidden || !::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &console_saved) != 0) return 0;
    console_silent = console_saved;
    console_silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    console_own = {};
    console_own.sa_handler = console_on_signal;
    console_own.sa_flags = SA_RESTART;
    sigemptyset(&console_own.sa_mask);
    for (std::size_t i = 0; i < CONSOLE_SIGNAL_COUNT; ++i) {
        ::sigaction(CONSOLE_SIGNALS[i], nullptr, &console_previous[i]);
        // A signal the process ignores stays ignored.
        if (console_previous[i].sa_handler != SIG_IGN) ::sigaction(CONSOLE_SIGNALS[i], &console_own, nullptr);
    }
    console_hidden = 1;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &console_silent);
    return 1;
}

void console_show_input() {
    if (!console_hidden) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &console_saved);
    console_hidden = 0;
    for (std::size_t i = 0; i < CONSOLE_SIGNAL_COUNT; ++i)
        ::sigaction(CONSOLE_SIGNALS[i], &console_previous[i], nullptr);
}

int dos_enter_folder(const char* folder) { return ::chdir(folder); }

void dos_binary_streams() {}

long console_write(const char* text, std::size_t n) {
    return static_cast<long>(::write(STDOUT_FILENO, text, n));
}

}  // namespace vantrel
