/*
 * Gives tests real mounts, and vantrel runs that are unprivileged or halted midway. Each mount
 * sits on a temporary folder owned by the same object, and mounted_ decides whether there is
 * anything to undo. A small disk is filled by measuring what is free, adding fillers and measuring
 * again. The unprivileged runs give up root inside the child; the paused run holds its child on a
 * full pipe.
 */
#include "tests/support/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

namespace {

constexpr const char* FILLER = "FILLER.BIN";

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Unmounts a mount point of ours; a busy one is detached so that the
// folder can go all the same.
void unmount(const std::string& point) {
    if (::umount(point.c_str()) != 0) ::umount2(point.c_str(), MNT_DETACH);
}

// True when the process sits in a write to its standard output.
bool writing_to_stdout(pid_t pid) {
    // The line begins with the number of the system call and its first argument in hexadecimal,
    // here descriptor 1. A process that is not blocked shows the word running instead, which
    // answers false.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
}

}  // namespace

// This body runs before the member point_ is destroyed, so the file system is off the folder
// before the folder is removed.
MountPoint::~MountPoint() { unmount_here(); }

bool MountPoint::mount_here(const char* source, const char* type, unsigned long flags, const char* options,
                            const char* refusal) {
    if (point_.path.empty()) {
        error_ = "no temporary folder for the mount point";
        return false;
    }
    if (::mount(source, point_.path.c_str(), type, flags, options) != 0) {
        error_ = system_error(refusal);
        // When the read-only remount fails, mounted_ is already true from the bind mount, which is
        // still writable and is taken down here. The reason is stored first, since unmounting may
        // change errno.
        unmount_here();
        return false;
    }
    mounted_ = true;
    return true;
}

void MountPoint::unmount_here() {
    if (mounted_) unmount(point_.path);
    mounted_ = false;
}

SmallDisk::SmallDisk(long bytes, long files) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (files > 0) options += ",nr_inodes=" + std::to_string(files);
    mount_here("tmpfs", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str(),
               "mount of a tmpfs refused (root needed)");
}

long SmallDisk::block_size() const {
    struct statvfs st;
    return ::statvfs(path().c_str(), &st) == 0 ? static_cast<long>(st.f_bsize) : -1;
}

long SmallDisk::free_bytes() const {
    struct statvfs st;
    if (::statvfs(path().c_str(), &st) != 0) return -1;
    return static_cast<long>(st.f_bavail * st.f_frsize);
}

bool SmallDisk::leave_free(long bytes) {
    ::unlink(at(FILLER).c_str());
    // The filler of an earlier call is gone by now, so its space counts as free. With 1048576
    // bytes free and 4096 wanted, fill is 1044480: fifteen chunks of 65536 and one of 61440.
    long fill = free_bytes() - bytes;
    if (fill < 0) return false;
    int fd = ::open(at(FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<char> zeros(65536, 0);
    while (fill > 0) {
        long chunk = fill < static_cast<long>(zeros.size()) ? fill : static_cast<long>(zeros.size());
        ssize_t done = ::write(fd, zeros.data(), static_cast<size_t>(chunk));
        if (done <= 0) break;
        fill -= done;
    }
    ::close(fd);
    // Writing all of fill is not enough, since space goes in whole blocks: with 4096-byte blocks,
    // asking for 5000 free would leave 4096, and the second measurement answers false.
    return fill == 0 && free_bytes() == bytes;
}

long SmallDisk::free_files() const {
    struct statvfs st;
    return ::statvfs(path().c_str(), &st) == 0 ? static_cast<long>(st.f_favail) : -1;
}

bool SmallDisk::leave_free_files(long files) {
    // The suffix carries on from filler_files_, so a second call adds to the earlier fillers
    // instead of colliding with them under O_EXCL. Fewer free files than asked for skips the loop
    // and answers false.
    while (free_files() > files) {
        std::string name = at(FILLER) + "." + std::to_string(filler_files_);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ++filler_files_;
    }
    return free_files() == files;
}

void SmallDisk::drop_filler() {
    ::unlink(at(FILLER).c_str());
    for (; filler_files_ > 0; --filler_files_)
        ::unlink((at(FILLER) + "." + std::to_string(filler_files_ - 1)).c_str());
}

ReadOnlyView::ReadOnlyView(const std::string& folder) {
    // A bind mount takes its read-only flag only from a remount.
    if (mount_here(folder.c_str(), nullptr, MS_BIND, nullptr, "bind mount refused (root needed)"))
        mount_here(nullptr, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr, "read-only remount refused");
}

bool running_as_root() { return ::geteuid() == 0; }

bool give_to_nobody(const std::string& path, unsigned mode) {
    return ::chown(path.c_str(), NOBODY, NOBODY) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// Groups and group id go first, because setuid gives up the right to change them.
bool become_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0; }

RunResult run_vantrel_as_nobody(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& input) {
    return run_vantrel_inproc(dir, args, input, [] {
        if (!become_nobody()) ::_exit(NOBODY_REFUSED);
        // A change of user makes the process undumpable, which hides its
        // own /proc entries from it; the sanitizers read them.
        ::prctl(PR_SET_DUMPABLE, 1);
    });
}

RunResult run_program_as_nobody(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args, const std::string& input) {
    return run_program_prepared(program, dir, args, input, [] { return become_nobody() ? 0 : NOBODY_REFUSED; });
}

RunResult run_vantrel_paused(const std::string& dir, const std::vector<std::string>& args, std::size_t before,
                             const std::function<void()>& at_pause, bool* paused) {
    *paused = false;
    RunResult result{-1, "", ""};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    // The pipe holds one page; a filler takes all of it that the program's
    // first `before` bytes do not. A write of one message fits a page and
    // goes in whole or waits whole.
    long room = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // With room 4096 and before 100, the filler is 3996 bytes. A before that reaches room, or a
    // refused resize, leaves it empty and the run ends with status -1.
    std::string filler(room > static_cast<long>(before) ? static_cast<std::size_t>(room) - before : 0, '.');
    if (filler.empty() ||
        ::write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        ::close(ends[0]);
        ::close(ends[1]);
        return result;
    }
    std::vector<std::string> words{VANTREL_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int none = ::open("/dev/null", O_RDWR);
        if (none < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(none, 0);
        ::dup2(ends[1], 1);
        ::dup2(none, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int wstatus = 0;
    bool ended = pid < 0;
    // The program either comes to wait on the full pipe or ends.
    while (!ended) {
        int queued = 0;
        // Both conditions are needed: a full pipe alone may mean the program has written exactly
        // before bytes and is busy elsewhere, and a write alone may be about to finish.
        if (::ioctl(ends[0], FIONREAD, &queued) == 0 && queued == room && writing_to_stdout(pid)) {
            *paused = true;
            break;
        }
        ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
        if (!ended) ::usleep(200);
    }
    if (*paused) at_pause();
    char buf[4096];
    // Draining lets a waiting write go on, so at_pause has to come first. The loop ends once no
    // write end is open, which is why the parent closed its own after the fork.
    for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, static_cast<std::size_t>(n));
    ::close(ends[0]);
    if (!ended && pid > 0) ::waitpid(pid, &wstatus, 0);
    if (pid > 0) result.status = status_of(wstatus);
    result.out.erase(0, filler.size());
    return result;
}

}  // namespace vtest
