// vantrel-db dump-users and --version, run as a program: the users of a
// users file with the menu files vantrel gives them, records nobody can sign
// on with, headers that disagree with their file, and never a password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/users.h"
#include "tests/support/cli.h"

using namespace vtest;

namespace {

RunResult db(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(VANTREL_DB_BIN, dir.path, args, "");
}

// Users at positions 0 to 10: lower case, a name of all 10 characters and
// bytes outside printable ASCII among them.
const std::vector<UserEntry> eleven_users = {
    {"ADMIN", "Pw0Abc"}, {"clerk", "Pw1Abc"},      {"U2", "Pw2Abc"},       {"U3", "Pw3Abc"},
    {"U4", "Pw4Abc"},    {"U5", "Pw5Abc"},         {"U6", "Pw6Abc"},       {"NIGHTSHIFT", "Pw7Abc"},
    {"U8", "Pw8Abc"},    {"U9", "Pw9Abc"},         {"K\xf6nig\"\\", "PwXAbc"},
};

TEST(DbUsers, ListsEachPositionWithItsMenuFilesAndNoPassword) {
    TempDir dir;
    write_file(dir.at("menu.usr"), users_file_bytes(eleven_users));
    RunResult r = db(dir, {"dump-users", "menu.usr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "users file     menu.usr\n"
              "users          11\n"
              "\n"
              "  position  name          table       index\n"
              "         0  \"ADMIN     \"  MENU.DBF    MENU.NDX\n"
              "         1  \"clerk     \"  MENU01.DBF  MENU01.NDX\n"
              "         2  \"U2        \"  MENU02.DBF  MENU02.NDX\n"
              "         3  \"U3        \"  MENU03.DBF  MENU03.NDX\n"
              "         4  \"U4        \"  MENU04.DBF  MENU04.NDX\n"
              "         5  \"U5        \"  MENU05.DBF  MENU05.NDX\n"
              "         6  \"U6        \"  MENU06.DBF  MENU06.NDX\n"
              "         7  \"NIGHTSHIFT\"  MENU07.DBF  MENU07.NDX\n"
              "         8  \"U8        \"  MENU08.DBF  MENU08.NDX\n"
              "         9  \"U9        \"  MENU09.DBF  MENU09.NDX\n"
              "        10  \"K\\xf6nig\\\"\\\\   \"  MENU10.DBF  MENU10.NDX\n");
    for (const UserEntry& u : eleven_users) EXPECT_EQ(r.out.find(u.password), std::string::npos) << u.password;

    // The dump names the files vantrel itself opens for that user.
    RunResult run = run_vantrel(dir.path, {"-l", "NIGHTSHIFT", "Pw7Abc"});
    EXPECT_EQ(run.status, 9);
    EXPECT_NE(run.out.find("MENU07.DBF"), std::string::npos) << run.out;
}

TEST(DbUsers, RecordsNobodySignsOnWithAndUsersWithoutFiles) {
    std::vector<UserEntry> users(101, UserEntry{"FILLER", "PW"});
    users[1] = {"ENDLESS", "PW"};
    users[2] = {"NUL", "PW"};
    users[3] = {"OPENPW", "PW"};
    users[100] = {"LATE", "PW"};
    std::string bytes = users_file_bytes(users);
    auto record = [&](int i) { return &bytes[22 + 34 * static_cast<std::size_t>(i)]; };
    record(1)[10] = 'X';  // the name's 0 byte
    record(3)[17] = 'X';  // the password's 0 byte
    // A 0 byte inside the plain name: unscrambled, changed, scrambled again.
    uint8_t* name = reinterpret_cast<uint8_t*>(record(2));
    vantrel::users_unscramble(name, vantrel::USERS_NAME_LENGTH);
    name[3] = 0;
    vantrel::users_unscramble(name, vantrel::USERS_NAME_LENGTH);
    TempDir dir;
    write_file(dir.at("MENU.USR"), bytes);
    RunResult r = db(dir, {"dump-users", "MENU.USR"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string not_ended = "(nobody signs on: the name is not 10 characters and a 0 byte)";
    EXPECT_NE(r.out.find("         1  \"ENDLESS   \"  MENU01.DBF  MENU01.NDX  " + not_ended + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  MENU02.NDX  " + not_ended + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         3  \"OPENPW    \"  MENU03.DBF  MENU03.NDX  (nobody signs on: the password is "
                         "not 6 characters and a 0 byte)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("        99  \"FILLER    \"  MENU99.DBF  MENU99.NDX\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("       100  \"LATE      \"  -           -           (no menu file name beyond position "
                         "99)\n"),
              std::string::npos)
        << r.out;
}

TEST(DbUsers, HeadersThatDisagreeWithTheirFile) {
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // found in standard error
    };
    std::string two = users_file_bytes({{"ANN", "PW"}, {"BEN", "PW"}});
    std::string cut = two.substr(0, two.size() - 1);
    std::string negative = two;
    negative[0] = static_cast<char>(0xFE);
    negative[1] = static_cast<char>(0xFF);
    const Case cases[] = {
        {"no users", users_file_bytes({}), 0, "users file     menu.usr\nusers          0\n", ""},
        {"records past the count are not users", two + std::string(34, 'x'), 0,
         "users file     menu.usr\nusers          2\n\n  position", ""},
        {"the last record cut short", cut, 1,
         "users file     menu.usr\nusers          2\n\n  position  name          table       index\n"
         "         0  \"ANN       \"  MENU.DBF    MENU.NDX\n",
         "menu.usr: the header counts 2 users, the file holds 1 whole records"},
        {"a negative count", negative, 1, "users file     menu.usr\nusers          -2\n",
         "menu.usr: the header counts -2 users: nobody can sign on"},
        {"shorter than the header", two.substr(0, 21), 2, "", "shorter than the users file's header of 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.at("menu.usr"), c.bytes);
        RunResult r = db(dir, {"dump-users", "menu.usr"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
    // The last record cut short lists only the whole one.
    TempDir dir;
    write_file(dir.at("menu.usr"), cut);
    EXPECT_EQ(db(dir, {"dump-users", "menu.usr"}).out.find("BEN"), std::string::npos);
}

TEST(DbUsers, MissingFileAndWrongWords) {
    TempDir dir;
    RunResult r = db(dir, {"dump-users", "menu.usr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("menu.usr: cannot be opened for reading"), std::string::npos) << r.err;
    for (const auto& args : std::vector<std::vector<std::string>>{{"dump-users"}, {"dump-users", "a", "b"}}) {
        r = db(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("\nTry 'vantrel-db --help'.\n"), std::string::npos) << r.err;
    }
}

TEST(DbVersion, PrintsTheRelease) {
    TempDir dir;
    RunResult r = db(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vantrel-db " VANTREL_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
