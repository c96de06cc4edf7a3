// Users file rules: the scrambler, the case-folded whole-text match, the
// earliest match, and the menu file names of a user position.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "common/seam.h"
#include "dos/dos.h"
#include "driver/console.h"
#include "driver/users.h"
#include "tests/support/cli.h"

using namespace vantrel;

namespace {

// Runs users_find against a users file in a fresh folder.
struct UsersFolder {
    vtest::TempDir dir;
    std::string saved;
    explicit UsersFolder(const std::string& bytes) {
        char here[4096];
        saved = ::getcwd(here, sizeof here) ? here : ".";
        vtest::write_file(dir.at("menu.usr"), bytes);
        EXPECT_EQ(::chdir(dir.path.c_str()), 0);
        users_forget();
    }
    ~UsersFolder() {
        users_forget();
        EXPECT_EQ(::chdir(saved.c_str()), 0);
    }
    int find(std::string name, std::string password) {
        if (users_read_header() != 0) return -3;
        pad_right(name, USERS_NAME_LENGTH);
        pad_right(password, USERS_PASSWORD_LENGTH);
        return users_find(name, &password, -1);
    }
};

}  // namespace

TEST(Users, UnscrambleTwiceGivesTheBytesBack) {
    uint8_t field[10] = {'A', 'L', 'I', 'C', 'E', ' ', ' ', ' ', ' ', 0xFF};
    uint8_t copy[10];
    std::copy(field, field + 10, copy);
    users_unscramble(field, 10);
    EXPECT_NE(0, std::memcmp(field, copy, 10));
    EXPECT_EQ(field[0], 'A' ^ USERS_SCRAMBLE_SEED);
    EXPECT_EQ(field[1], 'L' ^ static_cast<uint8_t>(USERS_SCRAMBLE_SEED * USERS_SCRAMBLE_FACTOR));
    users_unscramble(field, 10);
    EXPECT_EQ(0, std::memcmp(field, copy, 10));
}

TEST(Users, SignOnMatchesWholePaddedTextsCaseFolded) {
    UsersFolder f(vtest::users_file_bytes(
        {{"ALICE", "SECRET"}, {"bob", "pw"}, {"Carol", "x"}, {"bob", "pw"}, {"", ""}}));
    struct Row { const char* name; const char* password; int expected; } rows[] = {
        {"alice", "secret", 0},       // stored in capitals, typed in small letters
        {"ALICE", "SECRET", 0},
        {"alice   ", "secret", 0},    // own trailing spaces within 10 characters
        {"alice", "wrong", -1},
        {"alic", "secret", -1},
        {"BOB", "PW", 1},             // earliest of two equal records wins
        {"", "", 4},                  // the all-spaces user
        {"alice      x", "secret", -1},  // longer than 10 characters never matches
        {"alice", "secret7", -1},        // longer than 6 characters never matches
        {"carol", "X", 2},
    };
    for (const Row& r : rows) EXPECT_EQ(f.find(r.name, r.password), r.expected) << r.name;
}

TEST(Users, CountsOfZeroOrBelowLetNobodyOn) {
    std::string bytes = vtest::users_file_bytes({{"ALICE", "SECRET"}});
    bytes[0] = 0;
    {
        UsersFolder f(bytes);
        EXPECT_EQ(f.find("alice", "secret"), -1);
    }
    bytes[0] = '\xFF';
    bytes[1] = '\xFF';
    UsersFolder g(bytes);
    EXPECT_EQ(g.find("alice", "secret"), -1);
}

TEST(Users, ShortFilesCannotBeRead) {
    std::string bytes = vtest::users_file_bytes({{"ALICE", "SECRET"}, {"BOB", "PW"}});
    {
        UsersFolder f(bytes.substr(0, 10));  // no whole header
        EXPECT_EQ(f.find("alice", "secret"), -3);
    }
    UsersFolder g(bytes.substr(0, bytes.size() - 1));  // fewer records than counted
    EXPECT_EQ(g.find("alice", "secret"), -2);
}

TEST(Users, RecordsWithoutTheirTerminatorsNeverMatch) {
    std::string bytes = vtest::users_file_bytes({{"ALICE", "SECRET"}, {"ALICE", "SECRET"}});
    bytes[22 + 10] = 'x';       // first record: name runs on
    bytes[22 + 34 + 17] = 'x';  // second record: password runs on
    UsersFolder f(bytes);
    EXPECT_EQ(f.find("alice", "secret"), -1);
}

// A users file spelled out byte for byte, scrambled with the default build
// constants (seed 0x5B, factor 0x1D; the key stream 5B 4F F3 87 4B 7F 63 37
// 3B AF), so that the scrambler is held to known bytes rather than to a
// second implementation of itself. Three users: ALICE/SECRET, bob/pw and
// Operator/x1, each field padded with spaces; the bytes the program does not
// look at are filled with other values.
TEST(Users, KnownFileGivesItsNamesPasswordsAndPositions) {
    if (USERS_SCRAMBLE_SEED != 0x5B || USERS_SCRAMBLE_FACTOR != 0x1D ||
        std::strcmp(MENU_NAME_ALPHABET, "0123456789") != 0)
        GTEST_SKIP() << "built with other scrambler constants or name alphabet than the defaults";
    const uint8_t FILE_BYTES[USERS_HEADER_SIZE + 3 * USERS_RECORD_SIZE] = {
        // header: three users, then 20 bytes not used
        0x03, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
        0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,
        // ALICE, SECRET
        0x1A, 0x03, 0xBA, 0xC4, 0x0E, 0x5F, 0x43, 0x17, 0x1B, 0x8F, 0x00,
        0x08, 0x0A, 0xB0, 0xD5, 0x0E, 0x2B, 0x00,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        // bob, pw
        0x39, 0x20, 0x91, 0xA7, 0x6B, 0x5F, 0x43, 0x17, 0x1B, 0x8F, 0x00,
        0x2B, 0x38, 0xD3, 0xA7, 0x6B, 0x5F, 0x00,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
        // Operator, x1
        0x14, 0x3F, 0x96, 0xF5, 0x2A, 0x0B, 0x0C, 0x45, 0x1B, 0x8F, 0x00,
        0x23, 0x7E, 0xD3, 0xA7, 0x6B, 0x5F, 0x00,
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    const std::string bytes(reinterpret_cast<const char*>(FILE_BYTES), sizeof FILE_BYTES);
    struct Row {
        const char* name;      // as stored, padded to 10
        const char* password;  // as stored, padded to 6
        int position;
        const char* table;
        const char* index_file;
    } rows[] = {
        {"ALICE     ", "SECRET", 0, "MENU.DBF", "MENU.NDX"},
        {"bob       ", "pw    ", 1, "MENU01.DBF", "MENU01.NDX"},
        {"Operator  ", "x1    ", 2, "MENU02.DBF", "MENU02.NDX"},
    };
    UsersFolder f(bytes);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The stored fields unscramble to the texts.
        const uint8_t* record = FILE_BYTES + USERS_HEADER_SIZE + r.position * USERS_RECORD_SIZE;
        uint8_t name[USERS_NAME_LENGTH], password[USERS_PASSWORD_LENGTH];
        std::memcpy(name, record + USERS_NAME_OFFSET, sizeof name);
        std::memcpy(password, record + USERS_PASSWORD_OFFSET, sizeof password);
        users_unscramble(name, USERS_NAME_LENGTH);
        users_unscramble(password, USERS_PASSWORD_LENGTH);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), sizeof name), r.name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(password), sizeof password), r.password);
        // The sign-on finds the user at its position, in either letter case.
        EXPECT_EQ(f.find(r.name, r.password), r.position);
        std::string upper = r.name, upper_password = r.password;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : upper_password) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(f.find(upper, upper_password), r.position);
        EXPECT_EQ(f.find(r.name, "nope"), -1);
        char table[16], index[16];
        ASSERT_EQ(menu_file_names(r.position, table, sizeof table, index, sizeof index), 0);
        EXPECT_STREQ(table, r.table);
        EXPECT_STREQ(index, r.index_file);
    }
    // The test generator scrambles the fields as the menu system did.
    std::string made = vtest::users_file_bytes({{"ALICE", "SECRET"}, {"bob", "pw"}, {"Operator", "x1"}});
    ASSERT_EQ(made.size(), bytes.size());
    for (int i = 0; i < 3; ++i) {
        std::size_t at = static_cast<std::size_t>(USERS_HEADER_SIZE + i * USERS_RECORD_SIZE);
        EXPECT_EQ(made.substr(at, USERS_PASSWORD_OFFSET + USERS_PASSWORD_LENGTH + 1),
                  bytes.substr(at, USERS_PASSWORD_OFFSET + USERS_PASSWORD_LENGTH + 1))
            << "record " << i;
    }
}

// The users file is opened and read through the seam under its own name:
// its open, its header's read or its records' read can fail alone, and a
// failure aimed at another file leaves the sign-on alone. The records'
// memory is the seam's too. A look-up after a load that failed part-way
// reads the records from their start again.
TEST(Users, FailuresOfTheUsersFilesCalls) {
    std::string bytes = vtest::users_file_bytes({{"ALICE", "SECRET"}, {"BOB", "PW"}});
    struct Row {
        const char* what;
        SeamKind kind;
        const char* file;
        long nth;
        long limit;
        int header;  // users_read_header's answer
        int found;   // users_find's for BOB, when the header was read
    } rows[] = {
        {"open", SEAM_OPEN, "menu.usr", 1, -1, -1, 0},
        {"header read", SEAM_READ, "menu.usr", 1, -1, -1, 0},
        {"short header read", SEAM_READ, "menu.usr", 1, 21, -1, 0},
        {"records read", SEAM_READ, "menu.usr", 2, -1, 0, -2},
        {"short records read", SEAM_READ, "menu.usr", 2, 34 + 33, 0, -2},
        {"a third read", SEAM_READ, "menu.usr", 3, -1, 0, 1},
        {"another file's read", SEAM_READ, "MENU.DBF", 1, -1, 0, 1},
        {"the whole process's first read", SEAM_READ, "", 1, -1, -1, 0},
        {"the records' memory", SEAM_ALLOC, "", 1, -1, 0, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UsersFolder f(bytes);
        seam_reset();
        seam_fail_file(row.kind, row.file, row.nth, row.limit);
        int header = users_read_header();
        EXPECT_EQ(header, row.header);
        if (header != 0) continue;
        std::string name = "BOB", password = "PW";
        pad_right(name, USERS_NAME_LENGTH);
        pad_right(password, USERS_PASSWORD_LENGTH);
        EXPECT_EQ(users_find(name, &password, -1), row.found);
        EXPECT_EQ(users_find(name, &password, -1), 1);  // no fault is left
    }
    seam_reset();
}

TEST(MenuNames, PositionsGiveTwoAlphabetCharactersAfterMenu) {
    struct Row { int index; const char* table; const char* index_file; } rows[] = {
        {0, "MENU.DBF", "MENU.NDX"},     {-1, "MENU.DBF", "MENU.NDX"},
        {7, "MENU07.DBF", "MENU07.NDX"}, {10, "MENU10.DBF", "MENU10.NDX"},
        {42, "MENU42.DBF", "MENU42.NDX"}, {99, "MENU99.DBF", "MENU99.NDX"},
    };
    for (const Row& r : rows) {
        char table[16], index[16];
        ASSERT_EQ(menu_file_names(r.index, table, sizeof table, index, sizeof index), 0);
        EXPECT_STREQ(table, r.table);
        EXPECT_STREQ(index, r.index_file);
    }
    char table[16], index[16];
    EXPECT_EQ(menu_file_names(100, table, sizeof table, index, sizeof index), -1);
    // A name fits with its NUL or is not written at all, in either buffer.
    struct Room { int index; std::size_t table, index_file; int answer; } rooms[] = {
        {0, 9, 9, 0},   {0, 8, 9, -1},   {0, 9, 8, -1},
        {7, 11, 11, 0}, {7, 10, 11, -1}, {7, 11, 10, -1},
    };
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.index);
        std::memset(table, 'x', sizeof table);
        std::memset(index, 'x', sizeof index);
        EXPECT_EQ(menu_file_names(r.index, table, r.table, index, r.index_file), r.answer);
        if (r.answer == 0) {
            EXPECT_EQ(std::strlen(table), r.table - 1);
            EXPECT_EQ(std::strlen(index), r.index_file - 1);
        } else {
            EXPECT_EQ(std::string(table, sizeof table), std::string(sizeof table, 'x'));
            EXPECT_EQ(std::string(index, sizeof index), std::string(sizeof index, 'x'));
        }
    }
}

TEST(Text, TrimPadAndFold) {
    struct Row { std::string in, trimmed; } rows[] = {
        {"ABC   ", "ABC"}, {"   ", ""}, {"", ""}, {"A B", "A B"}, {"A\t", "A\t"}};
    for (Row r : rows) {
        trim_right(r.in);
        EXPECT_EQ(r.in, r.trimmed);
    }
    std::string t = "ab";
    pad_right(t, 5);
    EXPECT_EQ(t, "ab   ");
    t = "abcdefgh";
    pad_right(t, 5);
    EXPECT_EQ(t, "abcdefgh");
    EXPECT_TRUE(text_equal_fold("-L", "-l"));
    EXPECT_TRUE(text_equal_fold("MaIn", "main"));
    EXPECT_FALSE(text_equal_fold("main", "main "));
    EXPECT_FALSE(text_equal_fold("\xC4", "\xE4"));  // only A-Z fold
    EXPECT_FALSE(text_equal_fold("[", "{"));
}

#ifdef _WIN32
// A console is what the console calls answer for, not what the C library
// takes for a character device: a redirected standard input, a file or the
// null device (a device to the C library), is none, so the password read
// leaves it as it is and reads on.
TEST(Console, RedirectedStandardInputIsNoConsole) {
    vtest::TempDir dir;
    vtest::write_file(dir.at("typed"), "secret\r\n");
    for (const std::string& source : {dir.at("typed"), std::string("NUL")}) {
        SCOPED_TRACE(source);
        int saved = ::_dup(0);
        int fd = ::_open(source.c_str(), _O_RDONLY | _O_BINARY);
        ASSERT_GE(saved, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::_dup2(fd, 0), 0);
        ::_close(fd);
        ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
        EXPECT_EQ(vantrel::console_hide_input(), 0);
        vantrel::console_show_input();
        ::_dup2(saved, 0);
        ::_close(saved);
        ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
    }
}
#endif
