// What the engine fuzz targets share: the private work file each run
// rewrites, the file-size limit that turns a far-away write into a failed
// write, and the split of an input into file image and control bytes.
#ifndef VANTREL_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VANTREL_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel_fuzz {

constexpr rlim_t FUZZ_FILE_LIMIT = 4L << 20;  // bytes any file may reach

inline std::string fuzz_dir;   // the private directory, removed at exit
inline std::string fuzz_file;  // the file each run writes and works on

inline void fuzz_remove_work() {
    std::remove(fuzz_file.c_str());
    std::remove(fuzz_dir.c_str());
}

// Makes a private directory for the target and answers the path of the
// work file `file` in it. A count or page number read from a damaged file
// can send a write far beyond the file's end; the limit turns that into a
// failed write (a status from the engine) instead of gigabytes of disk.
inline std::string fuzz_prepare(const char* target, const char* file) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{FUZZ_FILE_LIMIT, FUZZ_FILE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : P_tmpdir) + "/" + target + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    fuzz_dir = buf.data();
    fuzz_file = fuzz_dir + "/" + file;
    std::atexit(fuzz_remove_work);
    return fuzz_file;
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

}  // namespace vantrel_fuzz

#endif
