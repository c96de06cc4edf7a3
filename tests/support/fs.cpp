#include "tests/support/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

}  // namespace

bool strict_environment() { return std::getenv("VANTREL_STRICT") != nullptr; }

MountPoint::~MountPoint() { unmount_here(); }

bool MountPoint::mount_here(const char* source, const char* type, unsigned long flags, const char* options,
                            const char* refusal) {
    if (point_.path.empty()) {
        error_ = "no temporary folder for the mount point";
        return false;
    }
    if (::mount(source, point_.path.c_str(), type, flags, options) != 0) {
        error_ = system_error(refusal);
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
    mount_here("tmpfs", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str(), "mount of a tmpfs refused (root needed)");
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
    return fill == 0 && free_bytes() == bytes;
}

long SmallDisk::free_files() const {
    struct statvfs st;
    return ::statvfs(path().c_str(), &st) == 0 ? static_cast<long>(st.f_favail) : -1;
}

bool SmallDisk::leave_free_files(long files) {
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

bool give_to_nobody(const std::string& path, unsigned mode) {
    return ::chown(path.c_str(), NOBODY, NOBODY) == 0 && ::chmod(path.c_str(), mode) == 0;
}

RunResult run_vantrel_as_nobody(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& input) {
    return run_vantrel_inproc(dir, args, input, [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(125);
        // A change of user makes the process undumpable, which hides its
        // own /proc entries from it; the sanitizers read them.
        ::prctl(PR_SET_DUMPABLE, 1);
    });
}

}  // namespace vtest
