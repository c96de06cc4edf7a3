#include "driver/users.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/seam.h"
#include "driver/console.h"

namespace vantrel {

namespace {

std::FILE* users_file = nullptr;   // open from users_read_header to the end
int16_t users_count = 0;           // user_count from the header
uint8_t* user_table = nullptr;     // users_count records, unscrambled

// The stored field as a text: its bytes up to the NUL that must follow
// within length + 1 bytes; a field with no NUL there matches nothing.
bool field_text(const uint8_t* field, int length, std::string& out) {
    const void* nul = std::memchr(field, 0, static_cast<std::size_t>(length) + 1);
    if (!nul) return false;
    out.assign(reinterpret_cast<const char*>(field),
               static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - field));
    return true;
}

}  // namespace

int users_read_header() {
    // Opened through the seam, which takes only a regular file: a FIFO
    // under the name would block the run.
    int fd = seam_open_read(USERS_FILE);
    if (fd < 0) return -1;
    users_file = ::fdopen(fd, "rb");
    if (!users_file) {
        seam_close(fd);
        return -1;
    }
    uint8_t header[USERS_HEADER_SIZE];
    if (std::fread(header, 1, sizeof header, users_file) != sizeof header) return -1;
    users_count = static_cast<int16_t>(header[0] | header[1] << 8);
    return 0;
}

void users_unscramble(uint8_t* field, int count) {
    uint8_t key = USERS_SCRAMBLE_SEED;
    for (int i = 0; i < count; ++i) {
        field[i] ^= key;
        key = static_cast<uint8_t>(key * USERS_SCRAMBLE_FACTOR);
    }
}

int users_load() {
    if (user_table || users_count <= 0) return 0;
    if (!users_file) return -1;
    std::size_t bytes = static_cast<std::size_t>(users_count) * USERS_RECORD_SIZE;
    uint8_t* table = static_cast<uint8_t*>(std::malloc(bytes));
    if (!table) return -1;
    if (std::fseek(users_file, USERS_HEADER_SIZE, SEEK_SET) != 0 ||
        std::fread(table, 1, bytes, users_file) != bytes) {
        std::free(table);
        return -1;
    }
    for (int i = 0; i < users_count; ++i) {
        uint8_t* record = table + i * USERS_RECORD_SIZE;
        users_unscramble(record + USERS_NAME_OFFSET, USERS_NAME_LENGTH);
        users_unscramble(record + USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH);
    }
    user_table = table;
    return 0;
}

int users_find(const std::string& name, const std::string* password, int skip) {
    if (users_load() != 0) return -2;
    std::string stored;
    for (int i = 0; i < users_count; ++i) {
        if (i == skip) continue;
        const uint8_t* record = user_table + i * USERS_RECORD_SIZE;
        if (!field_text(record + USERS_NAME_OFFSET, USERS_NAME_LENGTH, stored) ||
            !text_equal_fold(name, stored))
            continue;
        if (!password) return i;
        if (field_text(record + USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH, stored) &&
            text_equal_fold(*password, stored))
            return i;
    }
    return -1;
}

void users_forget() {
    std::free(user_table);
    user_table = nullptr;
    if (users_file) std::fclose(users_file);
    users_file = nullptr;
    users_count = 0;
}

int menu_file_names(int index, char* table_name, char* index_name) {
    if (index >= 100) return -1;
    char base[7] = "MENU00";
    if (index > 0) {
        base[4] = MENU_NAME_ALPHABET[index / 10];
        base[5] = MENU_NAME_ALPHABET[index % 10];
    } else {
        base[4] = '\0';
    }
    std::snprintf(table_name, 16, "%s.DBF", base);
    std::snprintf(index_name, 16, "%s.NDX", base);
    return 0;
}

}  // namespace vantrel
