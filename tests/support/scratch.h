// A fresh folder for one engine test and whole files as bytes. Header-only,
// so that the engine tests, which link only their own engine, share it with
// the rest of the suite.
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

namespace vtest {

using Bytes = std::vector<uint8_t>;

// Makes a new folder under the system's temporary folder, its name starting
// with stem; "" when none can be made.
inline std::string scratch_folder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Removes a folder made by scratch_folder with everything in it.
inline void scratch_remove(const std::string& folder) {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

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
