// What the driver fuzz targets share: users file images for their seeds.
#ifndef VANTREL_TESTS_FUZZ_DRIVER_SUPPORT_H
#define VANTREL_TESTS_FUZZ_DRIVER_SUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/users.h"

namespace vantrel_fuzz {

inline std::string fuzz_padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// A users file holding the name and password pairs in order, scrambled as
// the menu system stores them (the scrambler is its own inverse).
inline std::string fuzz_users_image(const std::vector<std::pair<std::string, std::string>>& users) {
    using namespace vantrel;
    std::string bytes(USERS_HEADER_SIZE, '\0');
    bytes[0] = static_cast<char>(users.size() & 0xFF);
    bytes[1] = static_cast<char>(users.size() >> 8);
    for (const auto& u : users) {
        std::string record(USERS_RECORD_SIZE, '\0');
        std::string name = fuzz_padded(u.first, USERS_NAME_LENGTH);
        std::string password = fuzz_padded(u.second, USERS_PASSWORD_LENGTH);
        users_unscramble(reinterpret_cast<uint8_t*>(&name[0]), USERS_NAME_LENGTH);
        users_unscramble(reinterpret_cast<uint8_t*>(&password[0]), USERS_PASSWORD_LENGTH);
        record.replace(USERS_NAME_OFFSET, USERS_NAME_LENGTH, name);
        record.replace(USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH, password);
        bytes += record;
    }
    return bytes;
}

}  // namespace vantrel_fuzz

#endif
