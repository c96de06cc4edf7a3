// What the fuzz targets share: the private work file or work directory of
// a run, the file-size limit that turns a far-away write into a failed
// write, the splits of an input into file image and control bytes or into
// sections, and the start and end of a run on the engines' slots.
#ifndef VANTREL_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VANTREL_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/seam.h"
#include "index/ndx.h"
#include "table/dbf.h"

namespace vantrel_fuzz {

constexpr rlim_t FUZZ_FILE_LIMIT = 4L << 20;  // bytes any file may reach

inline std::string fuzz_dir;   // the private directory, removed at exit
inline std::string fuzz_file;  // the file each run writes and works on

inline void fuzz_remove_work() {
    std::remove(fuzz_file.c_str());
    std::remove(fuzz_dir.c_str());
}

// Turns a write far beyond a file's end into a failed write: a count or
// page number read from a damaged file can aim one there, and the limit
// answers it with a status from the engine instead of gigabytes of disk.
inline void fuzz_limit_files() {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{FUZZ_FILE_LIMIT, FUZZ_FILE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Makes a fresh private directory named after the target and records it.
inline void fuzz_make_dir(const char* target) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : P_tmpdir) + "/" + target + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    fuzz_dir = buf.data();
}

// Makes a private directory for the target and answers the path of the
// work file `file` in it; both go at exit.
inline std::string fuzz_prepare(const char* target, const char* file) {
    fuzz_limit_files();
    fuzz_make_dir(target);
    fuzz_file = fuzz_dir + "/" + file;
    std::atexit(fuzz_remove_work);
    return fuzz_file;
}

// The start-up of a target that works on one file: with VANTREL_FUZZ_SEEDS
// set it writes its seed files into that directory and ends; otherwise it
// answers the path of the work file `file` in a private directory.
inline std::string fuzz_start(const char* target, const char* file, void (*write_seeds)(const char* dir)) {
    if (const char* seeds = std::getenv("VANTREL_FUZZ_SEEDS")) {
        write_seeds(seeds);
        std::exit(0);
    }
    return fuzz_prepare(target, file);
}

// Removes every file of the directory (none of the targets makes
// subdirectories), so that a run starts from nothing and a finding
// reproduces from its input alone.
inline void fuzz_clear_dir(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) std::abort();
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlink((std::string(dir) + "/" + e->d_name).c_str());
    closedir(d);
}

inline void fuzz_remove_dir() {
    fuzz_clear_dir(fuzz_dir.c_str());
    rmdir(fuzz_dir.c_str());
}

// For targets that run a program working in its current directory under
// fixed file names: a private directory becomes the working directory for
// the whole fuzzing run and goes, with what the last run left, at exit.
inline void fuzz_enter_dir(const char* target) {
    fuzz_limit_files();
    fuzz_make_dir(target);
    if (chdir(fuzz_dir.c_str()) != 0) {
        std::perror("chdir");
        std::abort();
    }
    std::atexit(fuzz_remove_dir);
}

inline bool fuzz_write_file(const std::string& path, const uint8_t* bytes, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// The last byte c of an input gives n = c % 16 control bytes, which stand
// right before it; everything in front of them is the file image. An input
// too short for its control bytes is all image.
struct FuzzInput {
    size_t image_n;      // bytes of the file image
    const uint8_t* ctl;  // the control bytes, or null
    size_t ctl_n;        // how many
};

inline FuzzInput fuzz_split(const uint8_t* bytes, size_t size) {
    size_t ctl_n = size ? bytes[size - 1] % 16 : 0;
    if (ctl_n > 0 && size >= ctl_n + 1) return FuzzInput{size - 1 - ctl_n, bytes + size - 1 - ctl_n, ctl_n};
    return FuzzInput{size, nullptr, 0};
}

// The start of a run on one file: the input split into image and control
// bytes, no seam failing, and the image written to the work file.
inline FuzzInput fuzz_begin(const std::string& path, const uint8_t* bytes, size_t size) {
    FuzzInput in = fuzz_split(bytes, size);
    vantrel::seam_reset();
    if (!fuzz_write_file(path, bytes, in.image_n)) std::abort();
    return in;
}

// Aborts when a slot of the engine's table of open handles is still in use
// at the end of a run: no slot may stay taken from one run to the next.
template <typename Slot, size_t N>
void fuzz_expect_slots_free(const Slot (&slots)[N], const char* what) {
    for (const Slot& s : slots)
        if (s.state != 0) {
            std::fprintf(stderr, "%s slot %d left in use\n", what, static_cast<int>(&s - slots));
            std::abort();
        }
}

// Closes every table and index a run left open, as the end of the process
// would.
inline void fuzz_close_open_slots() {
    for (int n = 0; n < vantrel::DBF_MAX_OPEN; ++n)
        if (vantrel::dbf_slot_used(vantrel::dbf_slot(n))) vantrel::dbf_close(vantrel::dbf_slot(n));
    for (int n = 0; n < vantrel::NDX_MAX_OPEN; ++n)
        if (vantrel::ndx_slot_used(vantrel::ndx_slot(n))) vantrel::ndx_close(vantrel::ndx_slot(n));
}

// Cuts the input at the first count - 1 occurrences of the separator:
// count sections, the last taking the rest. An input with fewer separators
// leaves the sections after its end empty.
inline std::vector<std::string> fuzz_sections(const uint8_t* bytes, size_t size, const std::string& sep,
                                              size_t count) {
    std::string rest(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        size_t at = rest.find(sep);
        if (at == std::string::npos) break;
        out.push_back(rest.substr(0, at));
        rest.erase(0, at + sep.size());
    }
    out.push_back(rest);
    out.resize(count);
    return out;
}

}  // namespace vantrel_fuzz

#endif
