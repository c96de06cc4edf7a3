// The built program at start-up: usage texts, prompting by argument count,
// sign-on, menu file names and the open failure, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "driver/driver.h"
#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using vtest::run_vantrel;

namespace {

const std::string USAGE =
    "\r\nUsage: \r\n\tvantrel -l \t\tlist submenus"
    "\r\n\tvantrel -d <submenu> \tdelete a submenu"
    "\r\n\tvantrel -r  \t\treindex menu file\n";
const std::string USERS_USAGE =
    "\r\nUsage: \r\n\tvantrel -l <user name> <password> \t\tlist submenus"
    "\r\n\tvantrel -d <user name> <password> <submenu> \tdelete a submenu"
    "\r\n\tvantrel -r <user name> <password> \t\treindex menu file\n";
const std::string REFUSED = "\r\nInvalid user name and password";

// The open failure of a menu file that is not there.
std::string missing(const std::string& name) { return vtest::open_failure(name, "no such file"); }

// A folder with a users file: ALICE/SECRET is user 0, the all-spaces user
// is user 1, and BOB/PW is user 7.
struct UsersFolder : vtest::TempDir {
    UsersFolder() {
        vtest::write_file(at("menu.usr"),
                          vtest::users_file_bytes({{"ALICE", "SECRET"}, {"", ""}, {"u2", "p"},
                                                   {"u3", "p"}, {"u4", "p"}, {"u5", "p"},
                                                   {"u6", "p"}, {"BOB", "PW"}}));
    }
};

}  // namespace

// The usage asked for ends with 0; a mistyped command word, which a batch
// job must hear of, with 12.
TEST(Startup, UsageInBothModes) {
    vtest::TempDir plain;
    UsersFolder users;
    struct Row { std::vector<std::string> args; int status; } rows[] = {
        {{}, 0},        {{"-h"}, 0},    {{"-H"}, 0},   {{"--help"}, 0}, {{"-?"}, 0},   {{"/?"}, 0},
        {{"-x"}, 12},   {{"-LL"}, 12},  {{"-rr"}, 12}, {{"l"}, 12},     {{""}, 12},    {{"-help"}, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
        auto a = run_vantrel(plain.path, r.args);
        EXPECT_EQ(a.out, USAGE);
        EXPECT_EQ(a.status, r.status);
        auto b = run_vantrel(users.path, r.args);
        EXPECT_EQ(b.out, USERS_USAGE);
        EXPECT_EQ(b.status, r.status);
    }
}

// The version is asked for in either mode, before any sign-on, and ends
// with 0; the usage does not mention it.
TEST(Startup, VersionInBothModes) {
    vtest::TempDir plain;
    UsersFolder users;
    for (const std::string& dir : {plain.path, users.path})
        for (const char* word : {"--version", "--VERSION"}) {
            SCOPED_TRACE(word);
            auto r = run_vantrel(dir, {word});
            EXPECT_EQ(r.out, "vantrel " VANTREL_VERSION "\r\n");
            EXPECT_EQ(r.status, 0);
        }
}

TEST(Startup, WithoutUsersFileNothingIsPromptedAndTheSharedFilesAreUsed) {
    vtest::TempDir dir;
    for (auto args : std::vector<std::vector<std::string>>{
             {"-l"}, {"-L"}, {"-L", "extra", "words"}, {"-r"}, {"-d", "TOOLS"}}) {
        auto r = run_vantrel(dir.path, args, "typed\n");
        EXPECT_EQ(r.out, missing("MENU.DBF")) << args[0];
        EXPECT_EQ(r.status, 9);
    }
}

TEST(Startup, InvalidMenuTableIsReportedAsNotOpened) {
    vtest::TempDir dir;
    std::string not_a_table(100, '\0');
    not_a_table[0] = '\x8B';
    vtest::write_file(dir.at("MENU.DBF"), not_a_table);
    std::string before = vtest::read_file(dir.at("MENU.DBF"));
    auto r = run_vantrel(dir.path, {"-d", "TOOLS"});
    EXPECT_EQ(r.out, vtest::open_failure("MENU.DBF", "not a table"));
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(vtest::read_file(dir.at("MENU.DBF")), before);
}

// A menu file that cannot be opened is named with the reason on a line of
// its own; an index's line says that a pack rebuilds it. Each run leaves the
// files as they were.
TEST(Startup, AnOpenFailureSaysWhy) {
    auto patch = [](const std::string& path, std::size_t at, std::string bytes) {
        std::string file = vtest::read_file(path);
        file.replace(at, bytes.size(), bytes);
        vtest::write_file(path, file);
    };
    struct Row {
        const char* what;
        std::function<void(const vtest::TempDir&)> damage;
        std::string name, why;
    } rows[] = {
        {"an empty table", [](const vtest::TempDir& d) { vtest::write_file(d.at("MENU.DBF"), ""); }, "MENU.DBF",
         "not a table"},
        {"a folder under the table's name",
         [](const vtest::TempDir& d) {
             std::filesystem::remove(d.at("MENU.DBF"));
             std::filesystem::create_directory(d.at("MENU.DBF"));
         },
         "MENU.DBF", "not a table"},
        // The record length in the header disagrees with the fields.
        {"a damaged table", [&](const vtest::TempDir& d) { patch(d.at("MENU.DBF"), 10, std::string("\x07\x00", 2)); },
         "MENU.DBF", "damaged"},
        {"an index cut short",
         [](const vtest::TempDir& d) {
             vtest::write_file(d.at("MENU.NDX"), vtest::read_file(d.at("MENU.NDX")).substr(0, 100));
         },
         "MENU.NDX", "not an index"},
        // Keys per page 0, a key type that is none.
        {"an index header that cannot be used",
         [&](const vtest::TempDir& d) { patch(d.at("MENU.NDX"), 14, std::string("\x00\x00", 2)); }, "MENU.NDX",
         "damaged"},
        {"an index of no key type", [&](const vtest::TempDir& d) { patch(d.at("MENU.NDX"), 16, "\x02"); },
         "MENU.NDX", "damaged"},
        {"no index", [](const vtest::TempDir& d) { std::filesystem::remove(d.at("MENU.NDX")); }, "MENU.NDX",
         "no such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::vector<std::string> args : {std::vector<std::string>{"-l"}, {"-d", "TOOLS"}}) {
            vtest::TempDir dir;
            vtest::make_menu(dir.path, "MENU", vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS")}));
            row.damage(dir);
            std::string table = vtest::read_file(dir.at("MENU.DBF"));
            std::string index = vtest::read_file(dir.at("MENU.NDX"));
            auto r = run_vantrel(dir.path, args, "Y");
            EXPECT_EQ(r.out, vtest::open_failure(row.name, row.why)) << args[0];
            EXPECT_EQ(r.status, 9) << args[0];
            EXPECT_EQ(vtest::read_file(dir.at("MENU.DBF")), table);
            EXPECT_EQ(vtest::read_file(dir.at("MENU.NDX")), index);
        }
    }
}

TEST(Startup, PromptsFollowTheArgumentCount) {
    UsersFolder dir;
    // A signed-on user reaches the open failure of a missing menu (9); a
    // refused sign-on ends with 8.
    struct Row {
        std::vector<std::string> args;
        std::string input, out;
        int status;
    } rows[] = {
        {{"-l"}, "alice\nsecret\n",
         "\nPlease enter user-name: \nPlease enter password: " + missing("MENU.DBF"), 9},
        {{"-l"}, "alice\r\nsecret\r\n",
         "\nPlease enter user-name: \nPlease enter password: " + missing("MENU.DBF"), 9},
        {{"-l", "bob"}, "pw\n", "Please enter password: " + missing("MENU07.DBF"), 9},
        {{"-l", "bob", "pw"}, "", missing("MENU07.DBF"), 9},
        {{"-d", "bob", "pw", "TOOLS"}, "", missing("MENU07.DBF"), 9},
        {{"-l"}, "nobody\nx\n", "\nPlease enter user-name: \nPlease enter password: " + REFUSED, 8},
        // End of input leaves both empty: the all-spaces user signs on.
        {{"-l"}, "", "\nPlease enter user-name: \nPlease enter password: " + missing("MENU01.DBF"), 9},
        {{"-l", "alice", "wrong"}, "", REFUSED, 8},
        // Six words or more: sign-on with both empty, the all-spaces user.
        {{"-l", "alice", "secret", "x", "y"}, "", missing("MENU01.DBF"), 9},
        // A line too long to be a name or a password never signs on,
        // however long it is.
        {{"-l"}, std::string(5000, 'a') + "\nsecret\n", "\nPlease enter user-name: \nPlease enter password: " + REFUSED, 8},
        {{"-l"}, "alice" + std::string(70, ' ') + "\nsecret\n",
         "\nPlease enter user-name: \nPlease enter password: " + REFUSED, 8},
        {{"-l", "alice"}, "secret" + std::string(65, ' ') + "\r\n", "Please enter password: " + REFUSED, 8},
    };
    for (const Row& r : rows) {
        auto res = run_vantrel(dir.path, r.args, r.input);
        EXPECT_EQ(res.out, r.out) << r.args.size() << " words";
        EXPECT_EQ(res.status, r.status) << r.args.size() << " words";
    }
}

TEST(Startup, SixWordsSignOnOnlyAnAllSpacesUser) {
    vtest::TempDir dir;
    vtest::write_file(dir.at("menu.usr"), vtest::users_file_bytes({{"ALICE", "SECRET"}}));
    auto r = run_vantrel(dir.path, {"-l", "ALICE", "SECRET", "x", "y"});
    EXPECT_EQ(r.out, REFUSED);
    EXPECT_EQ(r.status, 8);
}

TEST(Startup, UnreadableUsersFileAndPositionsWithoutNames) {
    vtest::TempDir dir;
    std::string bytes = vtest::users_file_bytes({{"ALICE", "SECRET"}});
    vtest::write_file(dir.at("menu.usr"), bytes.substr(0, bytes.size() - 5));
    auto r = run_vantrel(dir.path, {"-l", "alice", "secret"});
    EXPECT_EQ(r.out, "\r\nCan't read users file menu.usr");
    EXPECT_EQ(r.status, 9);

    std::vector<vtest::UserEntry> many(100, {"x", "x"});
    many.push_back({"LAST", "PW"});
    vtest::write_file(dir.at("menu.usr"), vtest::users_file_bytes(many));
    r = run_vantrel(dir.path, {"-l", "last", "pw"});
    EXPECT_EQ(r.out, "\r\nNo menu file name for user number 100.");
    EXPECT_EQ(r.status, 9);
}

#ifndef _WIN32
// At a terminal the typed user name is echoed and the password is not.
TEST(Startup, PasswordIsNotEchoedAtATerminal) {
    UsersFolder dir;
    std::fflush(nullptr);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    if (pid == 0) {
        if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
        ::execl(VANTREL_BIN, VANTREL_BIN, "-l", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    ASSERT_TRUE(vtest::pty_read_until(master, &seen, "user-name: "));
    ASSERT_EQ(::write(master, "nobody\n", 7), 7);
    ASSERT_TRUE(vtest::pty_read_until(master, &seen, "password: "));
    // The echo goes just after the prompt, and what is typed before that
    // is discarded, as at a real terminal: type once it has gone.
    vtest::pty_echo_becomes(master, false);
    ASSERT_EQ(::write(master, "hush42\n", 7), 7);
    vtest::pty_read_until(master, &seen, "Invalid user name and password");
    ::kill(pid, SIGKILL);  // gone already when all went well
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_NE(seen.find("nobody"), std::string::npos);
    EXPECT_EQ(seen.find("hush42"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Invalid user name and password"), std::string::npos);
}

// A password given on the command line is gone from the command line that
// every user of the machine can read (/proc/PID/cmdline, ps) once the
// sign-on has taken it: here while a delete waits for its Y. The run goes
// on with the password it read. With six words or more no password is
// taken, and the word in its place goes all the same (the all-spaces user
// signs on then, and works on MENU01).
TEST(Startup, PasswordOnTheCommandLineIsWipedOnceRead) {
    struct Row {
        std::vector<const char*> args;
        const char* base;
    } rows[] = {{{"-d", "alice", "secret", "TOOLS"}, "MENU"}, {{"-d", "alice", "secret", "TOOLS", "x"}, "MENU01"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base);
        UsersFolder dir;
        vtest::make_menu(dir.path, row.base, vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS")}));
        std::string table = vtest::read_file(dir.at(std::string(row.base) + ".DBF"));
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        std::vector<char*> argv{const_cast<char*>(VANTREL_BIN)};
        for (const char* a : row.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.path.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(126);
            ::close(in[1]);
            ::close(out[0]);
            ::alarm(60);
            ::execv(VANTREL_BIN, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        std::string seen;
        const std::string question = "Enter Y to DELETE the submenu named TOOLS: ";
        char buf[256];
        while (seen.find(question) == std::string::npos) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) break;  // the program went quiet
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        std::string cmdline = vtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        ASSERT_EQ(::write(in[1], "N", 1), 1);
        ::close(in[1]);
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_NE(seen.find(question), std::string::npos) << seen;
        EXPECT_EQ(vtest::status_of(status), 0) << seen;
        EXPECT_NE(cmdline.find("-d"), std::string::npos);
        EXPECT_NE(cmdline.find("alice"), std::string::npos);
        EXPECT_NE(cmdline.find("TOOLS"), std::string::npos);
        EXPECT_EQ(cmdline.find("secret"), std::string::npos) << cmdline;
        EXPECT_EQ(vtest::read_file(dir.at(std::string(row.base) + ".DBF")), table);
    }
}

// The entry may run more than once in one process, as a harness that
// cannot fork runs it: each run starts as a process does, whatever the last
// one signed on, named or lost. After a refused sign-on and a version whose
// console was lost, a plain delete takes its name from its own command
// line, marks MENU.DBF and ends with 0.
TEST(Startup, EachRunOfTheEntryStartsAfresh) {
    UsersFolder users;
    vtest::TempDir plain;
    auto records = vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS")});
    vtest::make_menu(plain.path, "MENU", records);
    auto run = [](std::vector<std::string> words) {
        words.insert(words.begin(), "vantrel");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return vantrel::vantrel_main(static_cast<int>(words.size()), argv.data());
    };
    auto r = vtest::run_child(users.path, "Y", [&] {
        int refused = run({"-l", "BOB", "WRONG"});
        int out = ::dup(1), full = ::open("/dev/full", O_WRONLY);
        if (out < 0 || full < 0 || ::dup2(full, 1) < 0) return 126;
        int lost = run({"--version"});
        if (::dup2(out, 1) < 0 || ::chdir(plain.path.c_str()) != 0) return 126;
        int deleted = run({"-d", "TOOLS"});
        std::fprintf(stderr, "%d %d %d", refused, lost, deleted);
        return 0;
    }, [](int pid, int* wstatus) { return ::waitpid(pid, wstatus, 0) == pid; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "8 11 0");
    EXPECT_EQ(r.out, REFUSED + vtest::delete_done("TOOLS"));
    vtest::expect_table(plain.at("MENU.DBF"),
                        vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS", true)}));
}
#endif

#ifdef _WIN32
// A listing only reads: beside another program that holds a menu file and
// lets others only read it, it lists, and a delete, which only reads the
// index, deletes. A delete of a held table and a pack, which would change
// the file, say that another program holds it. The holder here is the test
// process, which is not the program's.
TEST(Startup, AListingOpensTheMenuFilesOnlyToReadThem) {
    const std::string listing = vtest::listing_of({"MAIN", "TOOLS"});
    const std::string deleted =
        "\nEnter Y to DELETE the submenu named TOOLS: \r\nSubmenu has been deleted.  Now you must REINDEX and "
        "pack the file\r\nby running vantrel -r.\r\n";
    struct Row {
        const char* what;
        const char* held;
        std::vector<std::string> args;
        std::string out;
        int status;
    } rows[] = {
        {"table, list", "MENU.DBF", {"-l"}, listing, 0},
        {"table, delete", "MENU.DBF", {"-d", "TOOLS"}, vtest::open_failure("MENU.DBF", "another program holds it"), 9},
        {"table, pack", "MENU.DBF", {"-r"}, vtest::open_failure("MENU.DBF", "another program holds it"), 9},
        {"index, list", "MENU.NDX", {"-l"}, listing, 0},
        {"index, delete", "MENU.NDX", {"-d", "TOOLS"}, deleted, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vtest::TempDir dir;
        vtest::make_menu(dir.path, "MENU", vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS")}));
        std::string table = vtest::read_file(dir.at("MENU.DBF"));
        std::string index = vtest::read_file(dir.at("MENU.NDX"));
        HANDLE held = ::CreateFileA(dir.at(row.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        auto r = run_vantrel(dir.path, row.args, "Y");
        ::CloseHandle(held);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        if (row.status != 0 || row.args[0] == "-l") {
            EXPECT_EQ(vtest::read_file(dir.at("MENU.DBF")), table);
        } else {
            EXPECT_EQ(vtest::record_lines(vtest::read_menu_table(dir.at("MENU.DBF"))),
                      vtest::record_lines(vtest::concat({vtest::submenu("MAIN"), vtest::submenu("TOOLS", true)})));
        }
        EXPECT_EQ(vtest::read_file(dir.at("MENU.NDX")), index);
    }
}
#endif

#ifdef _WIN32
// A folder named VANTREL.LCK in the menu folder leaves the lock file
// neither openable nor makeable: the lock cannot be had. A delete or a pack
// then refuses with 10, says why and changes nothing; a listing goes on
// unlocked.
TEST(Startup, AFolderThatCannotBeLockedRefusesChanges) {
    const std::string cant =
        "\r\nCan't lock the menu folder: VANTREL.LCK in it is a folder, not its lock file."
        "\r\nNothing was changed: a delete or a pack runs only with the folder locked.\r\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {{"-l"}, 0, vtest::listing_of({"GONE", "MAIN"}, "GONE")},
        {{"-d", "GONE"}, 10, cant},
        {{"-r"}, 10, cant},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        vtest::TempDir dir;
        vtest::make_menu(dir.path, "MENU", vtest::concat({vtest::submenu("MAIN"), vtest::submenu("GONE", true)}));
        ASSERT_TRUE(std::filesystem::create_directory(dir.at("VANTREL.LCK")));
        std::string table = vtest::read_file(dir.at("MENU.DBF")), index = vtest::read_file(dir.at("MENU.NDX"));
        auto r = run_vantrel(dir.path, row.args, "Y");
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        vtest::expect_unchanged(dir.path, table, index);
    }
}
#endif
