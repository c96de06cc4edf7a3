// The suite's scratch folders, fresh for each test and removed with all in
// them, and whole files as bytes. Header-only, so that the engine tests,
// which link only their own engine, share it with the rest of the suite.
#ifndef VANTREL_TESTS_SUPPORT_SCRATCH_H
#define VANTREL_TESTS_SUPPORT_SCRATCH_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/win_compat.h"  // mkdtemp on Windows

namespace vtest {

using Bytes = std::vector<uint8_t>;

// Makes a new folder under the system's temporary folder, its name starting
// with stem; "" when none can be made.
inline std::string scratch_folder(const char* stem) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::string();
    std::string pattern = (base / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Removes a folder made by scratch_folder with everything in it.
inline void scratch_remove(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
#ifdef _WIN32
    // A read-only file cannot be deleted on Windows: every entry is made
    // writable first, so that the folder goes whatever a test left in it.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
#endif
    std::filesystem::remove_all(folder, ec);
}

// A scratch folder held by an object: made with it, removed when it goes.
// path is "" when no folder could be made.
struct TempDir {
    std::string path;
    TempDir() : path(scratch_folder("vantrel-test")) {}
    ~TempDir() { scratch_remove(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string at(const std::string& name) const { return path + "/" + name; }
};

// The whole file as bytes; empty when it cannot be read.
inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes as the whole file.
inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vtest

#endif
