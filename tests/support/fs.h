// Real file systems for the fault tests: a small tmpfs that can be filled to
// a given number of free bytes, a read-only bind mount of a folder, and runs
// of vantrel as an unprivileged user, so that permission bits count even
// when the tests run as root.
#ifndef VANTREL_TESTS_SUPPORT_FS_H
#define VANTREL_TESTS_SUPPORT_FS_H

#include <functional>
#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace vtest {

// The unprivileged user and group the permission tests run vantrel as.
constexpr unsigned NOBODY = 65534;

// A fresh folder with a file system mounted on it, unmounted and removed
// when the object goes. mounted() tells whether the mount took place;
// error() says why not.
class MountPoint {
public:
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return point_.path; }
    std::string at(const std::string& name) const { return point_.at(name); }

protected:
    MountPoint() = default;
    ~MountPoint();
    // Mounts on the folder as mount(2) does; false when refused, with
    // error() set to the refusal and the reason, and nothing left mounted.
    bool mount_here(const char* source, const char* type, unsigned long flags, const char* options,
                    const char* refusal);
    void unmount_here();

private:
    TempDir point_;
    bool mounted_ = false;
    std::string error_;
};

// A tmpfs of the given size and, when files is above 0, room for that many
// files and folders, its root included.
class SmallDisk : public MountPoint {
public:
    explicit SmallDisk(long bytes, long files = 0);

    // Bytes an unprivileged writer could still add, from statvfs.
    long free_bytes() const;
    long block_size() const;
    // Writes a filler file so that exactly `bytes` (a multiple of the block
    // size) stay free; false when that cannot be had.
    bool leave_free(long bytes);
    // Files that could still be made, from statvfs.
    long free_files() const;
    // Makes empty filler files so that exactly `files` more can be made;
    // false when that cannot be had.
    bool leave_free_files(long files);
    // Removes the fillers: the space and the files are back.
    void drop_filler();

private:
    long filler_files_ = 0;
};

// A read-only bind mount of an existing folder.
class ReadOnlyView : public MountPoint {
public:
    explicit ReadOnlyView(const std::string& folder);
};

// Only root can hand files to NOBODY and become NOBODY.
bool running_as_root();
#define VTEST_REQUIRE_ROOT() \
    VTEST_REQUIRE(::vtest::running_as_root(), "root needed to run as an unprivileged user")

// Gives a file or folder to NOBODY with the given permission bits; false
// when the system refuses.
bool give_to_nobody(const std::string& path, unsigned mode);

// Gives up root for NOBODY, groups included; false when refused.
bool become_nobody();

// Runs vantrel's entry in a forked copy of the test process that has given
// up root for NOBODY first (standard input and output files are opened
// before, as root). Status NOBODY_REFUSED when the change of user was
// refused.
constexpr int NOBODY_REFUSED = 125;
RunResult run_vantrel_as_nobody(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& input = "");
// Runs a program as run_program does, in a child that has given up root
// for NOBODY after its standard streams were opened; status NOBODY_REFUSED
// when the change of user was refused.
RunResult run_program_as_nobody(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args, const std::string& input = "");

// Runs the built vantrel in dir with no standard input and its standard
// output a pipe that has room for exactly `before` more bytes of it: the
// program's first write past them (one console message) waits. While it
// waits, at_pause runs (to take a file away, say); then the output is
// drained and the run goes on to its end. *paused tells whether the program
// was seen waiting there; a run that ends first never pauses.
RunResult run_vantrel_paused(const std::string& dir, const std::vector<std::string>& args, std::size_t before,
                             const std::function<void()>& at_pause, bool* paused);

}  // namespace vtest

// Skips (or under VANTREL_STRICT fails) the test when the run could not
// give up root for NOBODY.
#define VTEST_REQUIRE_RAN_AS_NOBODY(result)                   \
    VTEST_REQUIRE((result).status != ::vtest::NOBODY_REFUSED, \
                  "cannot run as the unprivileged user " + std::to_string(::vtest::NOBODY))

#endif
