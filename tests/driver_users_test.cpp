// Users file rules: the scrambler, the case-folded whole-text match, the
// earliest match, and the menu file names of a user position.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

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

TEST(MenuNames, PositionsGiveTwoAlphabetCharactersAfterMenu) {
    struct Row { int index; const char* table; const char* index_file; } rows[] = {
        {0, "MENU.DBF", "MENU.NDX"},     {-1, "MENU.DBF", "MENU.NDX"},
        {7, "MENU07.DBF", "MENU07.NDX"}, {10, "MENU10.DBF", "MENU10.NDX"},
        {42, "MENU42.DBF", "MENU42.NDX"}, {99, "MENU99.DBF", "MENU99.NDX"},
    };
    for (const Row& r : rows) {
        char table[16], index[16];
        ASSERT_EQ(menu_file_names(r.index, table, index), 0);
        EXPECT_STREQ(table, r.table);
        EXPECT_STREQ(index, r.index_file);
    }
    char table[16], index[16];
    EXPECT_EQ(menu_file_names(100, table, index), -1);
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
