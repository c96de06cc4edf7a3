#include "driver/users.h"

#include <cstdio>
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "driver/console.h"

namespace vantrel {

namespace {

int users_handle = -1;          // open from users_read_header to the end
int16_t users_count = 0;        // user_count from the header
uint8_t* user_table = nullptr;  // users_count records, unscrambled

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

int users_read_header(const char* name) {
    // Opened through the seam, which takes only a regular file: a FIFO
    // under the name would block the run.
    // Found as DOS finds it: MENU.USR is the users file too.
    char found[DOS_PATH_MAX];
    file_dos_name(name, found, sizeof found);
    int fd = seam_open_read(found);
    if (fd < 0) return -1;
    users_handle = fd;
    uint8_t header[USERS_HEADER_SIZE];
    if (seam_read(fd, header, USERS_HEADER_SIZE) != USERS_HEADER_SIZE) return -1;
    users_count = static_cast<int16_t>(short_get(header));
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
    if (users_handle < 0) return -1;
    long bytes = static_cast<long>(users_count) * USERS_RECORD_SIZE;
    uint8_t* table = static_cast<uint8_t*>(seam_alloc(static_cast<std::size_t>(bytes)));
    if (!table) return -1;
    // The records follow the header, where its read left the file; only a
    // load that failed part-way seeks back to them.
    if ((seam_tell(users_handle) != USERS_HEADER_SIZE && seam_seek(users_handle, USERS_HEADER_SIZE) != 0) ||
        seam_read(users_handle, table, bytes) != bytes) {
        seam_free(table);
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
    seam_free(user_table);
    user_table = nullptr;
    if (users_handle >= 0) seam_close(users_handle);
    users_handle = -1;
    users_count = 0;
}

int menu_file_names(int index, char* table_name, std::size_t table_size, char* index_name,
                    std::size_t index_size) {
    if (index >= 100) return -1;
    char base[7] = "MENU00";
    if (index > 0) {
        base[4] = MENU_NAME_ALPHABET[index / 10];
        base[5] = MENU_NAME_ALPHABET[index % 10];
    } else {
        base[4] = '\0';
    }
    std::size_t length = std::strlen(base) + 4;  // the base and its extension, NUL aside
    if (table_size <= length || index_size <= length) return -1;
    std::snprintf(table_name, table_size, "%s.DBF", base);
    std::snprintf(index_name, index_size, "%s.NDX", base);
    return 0;
}

}  // namespace vantrel
