// libFuzzer target for the users file and the sign-on: the input is a user
// name line, a password line and then the image of "menu.usr".
//
// Each run writes the image as menu.usr in a private working directory and
// signs on as the start-up does: reads the header, pads name and password,
// looks the pair up, and names the menu files of the user found. It then
// looks the name up alone, passing over the user found. Every answer is
// checked against a plain reading of the image: a user position exists in
// the file and its record matches, no earlier record matches, and a file
// shorter than its count is reported as unreadable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/users.h"
#include "tests/fuzz/driver_support.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

[[noreturn]] void fail(const char* what, int answer) {
    std::fprintf(stderr, "users_fuzz: %s (answer %d)\n", what, answer);
    std::abort();
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The field of a record, unscrambled, as the text its NUL ends within
// length + 1 bytes; false when no NUL stands there.
bool plain_field(const std::string& image, size_t at, int length, std::string& out) {
    std::string field = image.substr(at, static_cast<size_t>(length) + 1);
    uint8_t key = USERS_SCRAMBLE_SEED;
    for (int i = 0; i < length; ++i) {
        field[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(field[static_cast<size_t>(i)]) ^ key);
        key = static_cast<uint8_t>(key * USERS_SCRAMBLE_FACTOR);
    }
    size_t nul = field.find('\0');
    if (nul == std::string::npos) return false;
    out = field.substr(0, nul);
    return true;
}

bool same_folded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Whether record i of the image matches name, and password when given.
bool record_matches(const std::string& image, int i, const std::string& name, const std::string* password) {
    size_t at = USERS_HEADER_SIZE + static_cast<size_t>(i) * USERS_RECORD_SIZE;
    std::string stored;
    if (!plain_field(image, at + USERS_NAME_OFFSET, USERS_NAME_LENGTH, stored) || !same_folded(name, stored))
        return false;
    if (!password) return true;
    return plain_field(image, at + USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH, stored) &&
           same_folded(*password, stored);
}

// The answer users_find must give for the image: the first matching record
// other than skip, -1 when none, -2 when the records the count promises are
// not all there.
int expected_find(const std::string& image, const std::string& name, const std::string* password, int skip) {
    int count = static_cast<int16_t>(static_cast<uint8_t>(image[0]) | static_cast<uint8_t>(image[1]) << 8);
    if (count <= 0) return -1;
    if (image.size() < USERS_HEADER_SIZE + static_cast<size_t>(count) * USERS_RECORD_SIZE) return -2;
    for (int i = 0; i < count; ++i)
        if (i != skip && record_matches(image, i, name, password)) return i;
    return -1;
}

void check_names(int position) {
    char table[16], index[16];
    std::memset(table, 'x', sizeof table);
    std::memset(index, 'x', sizeof index);
    int status = menu_file_names(position, table, sizeof table, index, sizeof index);
    if (position >= 100) {
        if (status != -1) fail("a position of 100 or more was given names", position);
        return;
    }
    if (status != 0) fail("a position below 100 got no names", position);
    size_t n = strnlen(table, sizeof table);
    if (n == sizeof table || strnlen(index, sizeof index) != n || n > 10 || n < 8)
        fail("menu file names of the wrong length", position);
    if (std::strcmp(table + n - 4, ".DBF") != 0 || std::strcmp(index + n - 4, ".NDX") != 0 ||
        std::strncmp(table, "MENU", 4) != 0 || std::strncmp(table, index, n - 4) != 0)
        fail("menu file names of the wrong form", position);
    if ((position <= 0) != (n == 8)) fail("menu file names of the wrong base", position);
}

void write_seeds(const char* dir) {
    std::string users = fuzz_users_image({{"BOB", "PW"}, {"ALICE", "SECRET"}, {"", ""}, {"alice", "other"}});
    std::string bytes = fuzz_users_image({{"ALICE", "SECRET"}});
    struct Seed {
        const char* name;
        std::string input;
    };
    const Seed seeds[] = {
        {"second", "alice\nsecret\n" + users},
        {"spaces", "\n\n" + users},
        {"wrong", "bob\npass\n" + users},
        {"short", "alice\nsecret\n" + bytes.substr(0, bytes.size() - 5)},
        {"header-only", "alice\nsecret\n" + bytes.substr(0, USERS_HEADER_SIZE)},
    };
    for (const Seed& s : seeds) {
        std::string path = std::string(dir) + "/" + s.name;
        if (!fuzz_write_file(path, reinterpret_cast<const uint8_t*>(s.input.data()), s.input.size())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("VANTREL_FUZZ_SEEDS")) {
        write_seeds(seeds);
        std::exit(0);
    }
    fuzz_enter_dir("users_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::vector<std::string> parts = fuzz_sections(bytes, size, "\n", 3);
    std::string name = parts[0], password = parts[1];
    const std::string& image = parts[2];
    if (!fuzz_write_file(USERS_FILE, reinterpret_cast<const uint8_t*>(image.data()), image.size())) std::abort();

    users_forget();
    int header = users_read_header();
    if ((header == 0) != (image.size() >= static_cast<size_t>(USERS_HEADER_SIZE)))
        fail("header read disagrees with the file's length", header);
    if (header == 0) {
        pad_right(name, USERS_NAME_LENGTH);
        pad_right(password, USERS_PASSWORD_LENGTH);
        int found = users_find(name, &password, -1);
        int expected = expected_find(image, name, &password, -1);
        if (found != expected) fail("sign-on answer differs from the file", found);
        if (found >= 0) check_names(found);
        // The same look-up again finds the table already loaded.
        if (users_find(name, &password, -1) != found) fail("second sign-on answer differs", found);
        int other = users_find(name, nullptr, found);
        if (other != expected_find(image, name, nullptr, found)) fail("name-only answer differs from the file", other);
    }
    users_forget();
    return 0;
}
