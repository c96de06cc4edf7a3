// The program among things it does not control: closed standard streams,
// leftover and linked files under the menu names, FIFOs, owners, mounts,
// file systems without a folder flush, a console that goes away, and
// endless or crafted input. Each case sets up such surroundings on real
// files and shows that the menu files come to no harm and every failure is
// reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/seam.h"
#include "tests/support/cli.h"
#include "tests/support/expect.h"
#include "tests/support/fs.h"
#include "tests/support/le.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

// A run that outlives this many seconds is ended by SIGALRM (status 142):
// the test then fails where a hanging program would stop the suite.
constexpr unsigned WATCHDOG_SECONDS = 60;

const std::string REFUSED = "\r\nInvalid user name and password";
const std::string NAME_LENGTH = "\r\nSubmenu name must be 1-8 characters.\n";

std::vector<MenuRecord> small_menu() {
    return concat({submenu("MAIN"), submenu("GAMES", true), submenu("TOOLS")});
}

// Runs the built vantrel in dir, with the child's surroundings arranged by
// prepare just before the program starts (after standard input, output and
// error were pointed at the harness's files). The watchdog is armed.
RunResult run_arranged(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                       const std::function<void()>& prepare) {
    return run_program_prepared(VANTREL_BIN, dir, args, input, [&]() {
        prepare();
        ::alarm(WATCHDOG_SECONDS);  // kept across exec
        return 0;
    });
}

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// ---- standard streams and the console -----------------------------------------

// With a standard stream closed, the first file the program opens would
// take its number: console texts would be written into the menu table and
// the confirmation read from it. The streams are made to exist first.
TEST(Surroundings, ClosedStandardStreamsNeverBecomeMenuFiles) {
    struct Row {
        const char* what;
        std::vector<int> closed;
        std::vector<std::string> args;
        std::string input;
    } rows[] = {
        {"list, output closed", {1}, {"-l"}, ""},
        {"list, all three closed", {0, 1, 2}, {"-l"}, ""},
        {"delete, input closed", {0}, {"-d", "TOOLS"}, "Y"},
        {"delete, output closed", {1}, {"-d", "TOOLS"}, "n"},
        {"pack, output closed", {1}, {"-r"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF")), index = read_file(dir.at("MENU.NDX"));
        RunResult r = run_arranged(dir.path, row.args, row.input, [&] {
            for (int fd : row.closed) ::close(fd);
        });
        EXPECT_EQ(r.status, 0);
        if (row.args[0] == "-r") {
            expect_packed(dir.path, records, table);
        } else {
            // Nothing was typed, so nothing is deleted; a listing changes nothing.
            EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
            EXPECT_EQ(read_file(dir.at("MENU.NDX")), index);
        }
    }
}

// A console that goes away (a pipe nobody reads, a full device) does not
// stop a pack half-way: it finishes, and the status tells that its report
// was lost.
TEST(Surroundings, LostConsoleLetsThePackFinishAndFails) {
    for (const char* what : {"pipe without a reader", "full device"}) {
        SCOPED_TRACE(what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        bool pipe_end = std::string(what) == "pipe without a reader";
        RunResult r = run_arranged(dir.path, {"-r"}, "", [&] {
            int out = -1;
            if (pipe_end) {
                int ends[2];
                if (::pipe(ends) != 0) ::_exit(126);
                ::close(ends[0]);
                out = ends[1];
            } else {
                out = ::open("/dev/full", O_WRONLY);
            }
            if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
        });
        EXPECT_EQ(r.status, 11);
        expect_packed(dir.path, records, table);
    }
    TempDir dir;
    make_menu(dir.path, "MENU", small_menu());
    RunResult r = run_arranged(dir.path, {"-l"}, "", [] {
        int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) ::_exit(126);
    });
    EXPECT_EQ(r.status, 11);
}

// An interrupt at the hidden password prompt gives the terminal its echo
// back before the program ends, whatever the shell does afterwards.
TEST(Surroundings, InterruptAtThePasswordPromptGivesTheEchoBack) {
    TempDir dir;
    write_file(dir.at("menu.usr"), users_file_bytes({{"ALICE", "SECRET"}}));
    std::fflush(nullptr);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    VTEST_REQUIRE(pid >= 0, "no pseudo-terminal on this machine");
    if (pid == 0) {
        if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
        ::alarm(WATCHDOG_SECONDS);
        ::execl(VANTREL_BIN, VANTREL_BIN, "-l", "alice", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    ASSERT_TRUE(pty_read_until(master, &seen, "password: ")) << seen;
    // The prompt is printed before the echo goes; wait until it has gone.
    EXPECT_TRUE(pty_echo_becomes(master, false)) << "the password prompt echoes";
    ASSERT_EQ(::write(master, "\x03", 1), 1);  // the terminal's interrupt character
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_EQ(status_of(wstatus), 128 + SIGINT);
    termios now{};
    ASSERT_EQ(::tcgetattr(master, &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    ::close(master);
}

// A stop at the hidden password prompt (Ctrl-Z) and a continue (fg) do not
// end the prompt: while the program is stopped the terminal has its echo
// back for the shell, and once it goes on the echo is off again and the
// password typed then is read, unseen, and signs on. The program runs under
// a small job-control shell of the test's own in a pseudo-terminal: the
// shell gives the terminal to the program, takes it back when the program
// stops, and on the test's word gives it back and continues the program.
TEST(Surroundings, StopAndContinueAtThePasswordPromptKeepItHidden) {
    TempDir dir;
    make_menu(dir.path, "MENU", small_menu());
    write_file(dir.at("menu.usr"), users_file_bytes({{"ALICE", "SECRET"}}));
    int report[2], resume[2];  // the shell's "stopped" to the test, the test's "go on" to the shell
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(resume), 0);
    std::fflush(nullptr);
    int master = -1;
    pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
    VTEST_REQUIRE(shell >= 0, "no pseudo-terminal on this machine");
    if (shell == 0) {
        ::close(report[0]);
        ::close(resume[1]);
        ::alarm(WATCHDOG_SECONDS);
        std::signal(SIGTTOU, SIG_IGN);  // the shell takes the terminal back from the background
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
            std::signal(SIGTTOU, SIG_DFL);
            ::execl(VANTREL_BIN, VANTREL_BIN, "-l", "alice", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(0, job);
        int wstatus = 0;
        while (::waitpid(job, &wstatus, WUNTRACED) == job && WIFSTOPPED(wstatus)) {
            ::tcsetpgrp(0, ::getpgrp());
            char go = 0;
            if (::write(report[1], "S", 1) != 1 || ::read(resume[0], &go, 1) != 1) ::_exit(125);
            ::tcsetpgrp(0, job);
            ::kill(-job, SIGCONT);
        }
        ::_exit(status_of(wstatus));
    }
    ::close(report[1]);
    ::close(resume[0]);
    std::string seen;
    ASSERT_TRUE(pty_read_until(master, &seen, "password: ")) << seen;
    ASSERT_TRUE(pty_echo_becomes(master, false)) << "the password prompt echoes";
    ASSERT_EQ(::write(master, "\x1a", 1), 1);  // the terminal's stop character
    char word = 0;
    pollfd stopped{report[0], POLLIN, 0};
    ASSERT_EQ(::poll(&stopped, 1, 10000), 1) << "the program did not stop";
    ASSERT_EQ(::read(report[0], &word, 1), 1);
    EXPECT_TRUE(pty_echo_becomes(master, true)) << "the stopped program left the terminal without echo";
    ASSERT_EQ(::write(resume[1], "C", 1), 1);
    EXPECT_TRUE(pty_echo_becomes(master, false)) << "the prompt goes on with the echo on";
    ASSERT_EQ(::write(master, "secret\n", 7), 7);
    pty_read_until(master, &seen, "\r\n\tTOOLS\r\n");
    int wstatus = 0;
    ::waitpid(shell, &wstatus, 0);
    ::close(master);
    ::close(report[0]);
    ::close(resume[1]);
    EXPECT_EQ(status_of(wstatus), 0) << seen;
    EXPECT_EQ(seen.find("Invalid user name and password"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Submenus are:"), std::string::npos) << seen;
}

// ---- files under the menu names ---------------------------------------------

// A temporary table or index left under its name, as a link to a menu file
// or to anything else, is removed and never written through.
TEST(Surroundings, LeftoverTemporaryFilesAreNeverWrittenThrough) {
    struct Row {
        const char* what;
        const char* name;    // the leftover's name
        const char* target;  // what it is a link to
        bool hard;
    } rows[] = {
        {"table, symbolic link to the menu table", "NEWMENU.DBF", "MENU.DBF", false},
        {"table, hard link to the menu table", "NEWMENU.DBF", "MENU.DBF", true},
        {"table, symbolic link to another file", "NEWMENU.DBF", "OTHER.TXT", false},
        {"index, symbolic link to another file", "NEWMENU.NDX", "OTHER.TXT", false},
        {"index, hard link to the menu index", "NEWMENU.NDX", "MENU.NDX", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        write_file(dir.at("OTHER.TXT"), "someone else's file");
        std::string table = read_file(dir.at("MENU.DBF"));
        std::string index = read_file(dir.at("MENU.NDX"));
        int made = row.hard ? ::link(dir.at(row.target).c_str(), dir.at(row.name).c_str())
                            : ::symlink(row.target, dir.at(row.name).c_str());
        ASSERT_EQ(made, 0);
        RunResult r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", static_cast<int>(live(records).size())));
        EXPECT_EQ(r.status, 0);
        expect_packed(dir.path, records, table);
        EXPECT_FALSE(is_link(dir.at("MENU.DBF")));
        EXPECT_EQ(read_file(dir.at("OTHER.TXT")), "someone else's file");
    }
}

// A FIFO, a folder or a device under a menu file's name would block the run
// or be read as a file: it is refused as a file that cannot be opened.
TEST(Surroundings, NonRegularFilesUnderMenuNamesAreRefused) {
    struct Row {
        const char* what;
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"FIFO table, list", "MENU.DBF", {"-l"}, open_failure("MENU.DBF", "not a table")},
        {"FIFO table, delete", "MENU.DBF", {"-d", "TOOLS"}, open_failure("MENU.DBF", "not a table")},
        {"FIFO table, pack", "MENU.DBF", {"-r"}, open_failure("MENU.DBF", "not a table")},
        {"FIFO index, list", "MENU.NDX", {"-l"}, open_failure("MENU.NDX", "not an index")},
        {"FIFO index, delete", "MENU.NDX", {"-d", "TOOLS"}, open_failure("MENU.NDX", "not an index")},
        {"FIFO users file", "menu.usr", {"-l", "alice", "secret"},
         "\r\nCan't read users file menu.usr\r\nFound menu.usr, which is not a regular file."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", small_menu());
        ::unlink(dir.at(row.name).c_str());
        ASSERT_EQ(::mkfifo(dir.at(row.name).c_str(), 0644), 0);
        RunResult r = run_arranged(dir.path, row.args, "Y", [] {});
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, 9);
    }
    // A link to a device is no table either.
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/zero", dir.at("MENU.DBF").c_str()), 0);
    RunResult r = run_arranged(dir.path, {"-l"}, "", [] {});
    EXPECT_EQ(r.out, open_failure("MENU.DBF", "not a table"));
    EXPECT_EQ(r.status, 9);
}

// A menu table that is a symbolic link is packed where the link leads, and
// the link stays: the menu system keeps finding its table through it.
TEST(Surroundings, LinkedMenuTableIsPackedWhereTheLinkLeads) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute link" : "relative link");
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        std::filesystem::create_directory(dir.at("store"));
        ASSERT_EQ(std::rename(dir.at("MENU.DBF").c_str(), dir.at("store/REAL.DBF").c_str()), 0);
        std::string link_text = absolute ? dir.at("store/REAL.DBF") : "store/REAL.DBF";
        ASSERT_EQ(::symlink(link_text.c_str(), dir.at("MENU.DBF").c_str()), 0);
        std::string table = read_file(dir.at("store/REAL.DBF"));

        RunResult r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.out, pack_done("MENU.DBF", "MENU.OLD", static_cast<int>(live(records).size())));
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(is_link(dir.at("MENU.DBF")));
        EXPECT_EQ(std::filesystem::read_symlink(dir.at("MENU.DBF")).string(), link_text);
        expect_packed(dir.path, records, table);
        EXPECT_FALSE(file_present(dir.at("store/NEWMENU.DBF")));
    }
}

// A menu table that is a link to one of the names the pack removes or
// replaces (its .OLD, the temporary table, the index, the temporary index)
// would be deleted by the pack's own steps: such a pack is refused before
// anything changes, and says which two names are one file. A second name
// of the table among them is no such case (the leftovers above).
TEST(Surroundings, TableLinkedToAFileOfThePackIsRefused) {
    struct Row {
        const char* link;  // what MENU.DBF leads to, where the table lies
        const char* name;  // that file as the message names it
    } rows[] = {
        {"MENU.OLD", "MENU.OLD"},      {"menu.old", "MENU.OLD"},       {"NEWMENU.DBF", "NEWMENU.DBF"},
        {"NEWMENU.NDX", "NEWMENU.NDX"}, {"MENU.NDX", "MENU.NDX"},
        // The same folder by another way.
        {"../here/MENU.OLD", "MENU.OLD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link);
        TempDir top;
        std::string here = top.at("here");
        std::filesystem::create_directory(here);
        auto records = small_menu();
        make_menu(here, "MENU", records);
        std::string table = read_file(here + "/MENU.DBF");
        std::string lies = here + "/" + std::filesystem::path(row.link).filename().string();
        ASSERT_EQ(std::rename((here + "/MENU.DBF").c_str(), lies.c_str()), 0);
        ASSERT_EQ(::symlink(row.link, (here + "/MENU.DBF").c_str()), 0);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(here)) names.push_back(entry.path().string());
        std::string index = file_present(here + "/MENU.NDX") ? read_file(here + "/MENU.NDX") : "";

        RunResult r = run_vantrel(here, {"-r"});
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") + "\r\nCan't pack MENU.DBF: MENU.DBF and " + row.name +
                             " are one file (a link leads from\r\none to the other), and the pack would remove it."
                             "\r\nThe menu files are unchanged.\r\n");
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(read_file(lies), table);
        EXPECT_EQ(std::filesystem::read_symlink(here + "/MENU.DBF").string(), row.link);
        if (!index.empty() && lies != here + "/MENU.NDX") {
            EXPECT_EQ(read_file(here + "/MENU.NDX"), index);
        }
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(here)) after.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, names);  // nothing made, nothing removed
    }
}

// The menu system may write its table while a pack copies it. A table that
// has not the size and header before the swap that it had when the copy
// began is not swapped: the pack removes its copy, says why and ends with
// 5, and a record added meanwhile is still in the table for the next pack
// (it would be only in the .OLD table, which the pack after replaces).
TEST(Surroundings, TableChangedDuringThePackIsNotSwapped) {
    const MenuRecord added{"ADDED0   ", "added by the menu   ", false};
    struct Row {
        const char* what;
        std::function<std::string(std::string)> change;  // the table's bytes after the menu system's write
        bool appended;
    } rows[] = {
        {"a record appended",
         [&](std::string table) {
             uint32_t count = le_get(table, 4, 4);
             std::size_t header = le_get(table, 8, 2);
             std::size_t length = le_get(table, 10, 2);
             table.resize(header + count * length);
             table += " " + added.id + added.title + "\x1a";
             le_put(table, 4, 4, count + 1);
             return table;
         },
         true},
        {"the header's date rewritten",
         [](std::string table) {
             table[3] = static_cast<char>(table[3] == 1 ? 2 : 1);
             return table;
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        std::string index = read_file(dir.at("MENU.NDX"));
        std::string changed;
        bool paused = false;
        // The copy is done when the pack shows its count.
        RunResult r = run_vantrel_paused(dir.path, {"-r"}, pack_heading("MENU.DBF").size(), [&] {
            changed = row.change(read_file(dir.at("MENU.DBF")));
            write_file(dir.at("MENU.DBF"), changed);
        }, &paused);
        VTEST_REQUIRE(paused, "the pack could not be made to wait at its output");
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") + progress(static_cast<int>(live(records).size())) +
                             "\r\nCan't pack MENU.DBF: it changed while it was copied (another program wrote"
                             "\r\nto it); run vantrel -r again when the menu system is idle."
                             "\r\nThe menu files are unchanged.\r\n");
        EXPECT_EQ(r.status, 5);
        expect_unchanged(dir.path, changed, index);

        if (row.appended) records.push_back(added);
        RunResult again = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(again.status, 0) << again.out;
        expect_packed(dir.path, records, changed);
    }
}

// A delete or a pack changes files only under the locks of every folder it
// may change. Where a lock cannot be had for another reason than a run
// that holds it (here a folder the user may only search and write, which
// cannot be opened for reading), they refuse with 10, say why and change
// nothing; a listing goes on unlocked.
TEST(Surroundings, FolderThatCannotBeLockedRefusesChanges) {
    VTEST_REQUIRE_ROOT();
    auto cant = [](const std::string& where) {
        return "\r\nCan't lock the " + where +
               ": this user may not read it.\r\nNothing was changed: a delete or a pack runs only with the folder "
               "locked.\r\n";
    };
    const std::string listing = listing_of({"GAMES", "MAIN", "TOOLS"}, "GAMES");
    struct Row {
        const char* what;
        bool linked;  // MENU.DBF is a link to the table in a folder of its own, which cannot be locked
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {"menu folder, list", false, {"-l"}, 0, listing},
        {"menu folder, delete", false, {"-d", "TOOLS"}, 10, cant("menu folder")},
        {"menu folder, pack", false, {"-r"}, 10, cant("menu folder")},
        {"table's folder, list", true, {"-l"}, 0, listing},
        {"table's folder, delete", true, {"-d", "TOOLS"}, 10, cant("folder that MENU.DBF leads to")},
        {"table's folder, pack", true, {"-r"}, 10, cant("folder that MENU.DBF leads to")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir top;
        std::string menu = top.at("menu"), store = top.at("store");
        std::filesystem::create_directory(menu);
        std::filesystem::create_directory(store);
        make_menu(menu, "MENU", small_menu());
        std::string table_path = menu + "/MENU.DBF";
        if (row.linked) {
            table_path = store + "/MENU.DBF";
            ASSERT_EQ(std::rename((menu + "/MENU.DBF").c_str(), table_path.c_str()), 0);
            ASSERT_EQ(::symlink("../store/MENU.DBF", (menu + "/MENU.DBF").c_str()), 0);
        }
        for (const std::string& file : {table_path, menu + "/MENU.NDX"}) ASSERT_TRUE(give_to_nobody(file, 0644));
        ASSERT_TRUE(give_to_nobody(top.path, 0755));
        ASSERT_TRUE(give_to_nobody(menu, row.linked ? 0755 : 0333));
        ASSERT_TRUE(give_to_nobody(store, row.linked ? 0333 : 0755));
        std::string table = read_file(table_path), index = read_file(menu + "/MENU.NDX");

        RunResult r = run_vantrel_as_nobody(menu, row.args, "Y");
        VTEST_REQUIRE_RAN_AS_NOBODY(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(read_file(table_path), table);
        EXPECT_EQ(read_file(menu + "/MENU.NDX"), index);
        for (const std::string& folder : {menu, store})
            for (const char* made : {"MENU.OLD", "NEWMENU.DBF", "NEWMENU.NDX"})
                EXPECT_FALSE(file_present(folder + "/" + made)) << folder << "/" << made;
    }
}

// A pack run by root leaves the packed table, the kept old table and the new
// index with the owner, group and permissions of the files they replace,
// so the menu system's own user can still open its menu.
TEST(Surroundings, PackByRootKeepsOwnersAndPermissions) {
    VTEST_REQUIRE_ROOT();
    for (bool with_index : {true, false}) {
        SCOPED_TRACE(with_index ? "old index present" : "no old index");
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records, with_index);
        ASSERT_TRUE(give_to_nobody(dir.at("MENU.DBF"), 0640));
        if (with_index) {
            ASSERT_TRUE(give_to_nobody(dir.at("MENU.NDX"), 0600));
        }
        ASSERT_TRUE(give_to_nobody(dir.path, 0755));
        RunResult r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.status, 0) << r.out;
        struct Want {
            const char* name;
            unsigned mode;
        } wants[] = {{"MENU.DBF", 0640}, {"MENU.OLD", 0640}, {"MENU.NDX", with_index ? 0600u : 0640u}};
        for (const Want& w : wants) {
            struct stat st{};
            ASSERT_EQ(::stat(dir.at(w.name).c_str(), &st), 0) << w.name;
            EXPECT_EQ(st.st_uid, NOBODY) << w.name;
            EXPECT_EQ(st.st_gid, NOBODY) << w.name;
            EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name;
        }
        RunResult list = run_vantrel_as_nobody(dir.path, {"-l"});
        VTEST_REQUIRE_RAN_AS_NOBODY(list);
        EXPECT_EQ(list.out, listing_of({"MAIN", "TOOLS"}));
        EXPECT_EQ(list.status, 0);
    }
}

// A menu file that a rename cannot replace (a file mounted over its name)
// is found out before anything changes; the pack says why and every file
// stays as it was, so the list and delete commands go on working.
TEST(Surroundings, MenuFileNoRenameCanReplaceIsRefusedFirst) {
    VTEST_REQUIRE_ROOT();
    for (const char* name : {"MENU.DBF", "MENU.NDX"}) {
        SCOPED_TRACE(name);
        TempDir dir, elsewhere;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        // The mounted file holds the same bytes, so every command reads the
        // same menu through it.
        write_file(elsewhere.at(name), read_file(dir.at(name)));
        int mounted = ::mount(elsewhere.at(name).c_str(), dir.at(name).c_str(), nullptr, MS_BIND, nullptr);
        VTEST_REQUIRE(mounted == 0, std::string("bind mount of a file refused: ") + std::strerror(errno));
        std::string table = read_file(dir.at("MENU.DBF")), index = read_file(dir.at("MENU.NDX"));
        RunResult r = run_vantrel(dir.path, {"-r"});
        std::string what = std::string(name) == "MENU.DBF" ? "a rename in its folder cannot replace it"
                                                           : "a rename cannot replace its index MENU.NDX";
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") + "\r\nCan't pack MENU.DBF: " + what +
                             " (a file mounted over\r\nits name, or on another file system than its folder)."
                             "\r\nThe menu files are unchanged.\r\n");
        EXPECT_EQ(r.status, 6);
        expect_unchanged(dir.path, table, index);
        RunResult list = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(list.out, listing_of({"GAMES", "MAIN", "TOOLS"}, "GAMES"));
        ::umount2(dir.at(name).c_str(), MNT_DETACH);
    }
}

// A file system that cannot flush a folder at all answers that the flush
// does not apply: such a folder gets no flush and the pack succeeds. Any
// other failure of a folder flush, and every failure of a file flush,
// still stops the pack.
TEST(Surroundings, FolderFlushThatDoesNotApplyIsNoFailure) {
    // The flushes of a pack: the packed table, its folder, the new index,
    // the folder again.
    struct Row {
        const char* what;
        long nth;
        int error;
        int status;
    } rows[] = {
        {"table's folder, EINVAL", 2, EINVAL, 0},
        {"table's folder, ENOTSUP", 2, ENOTSUP, 0},
        {"index's folder, EINVAL", 4, EINVAL, 0},
        {"table's folder, EIO", 2, EIO, 6},
        {"index's folder, EIO", 4, EIO, 7},
        {"packed table, EINVAL", 1, EINVAL, 5},
        {"new index, EINVAL", 3, EINVAL, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto records = small_menu();
        make_menu(dir.path, "MENU", records);
        std::string table = read_file(dir.at("MENU.DBF"));
        RunResult r = run_vantrel_inproc(dir.path, {"-r"}, "", [&] {
            vantrel::seam_fail(vantrel::SEAM_SYNC, row.nth, -1, 1, row.error);
        });
        EXPECT_EQ(r.status, row.status) << r.out;
        if (row.status == 0) {
            expect_packed(dir.path, records, table);
        }
    }
}

// ---- hostile input -------------------------------------------------------------

// Endless answers are read with a fixed bound and judged too long as a
// whole: the run ends with the answer a long name gets.
TEST(HostileInput, EndlessAnswersAreBounded) {
    struct Row {
        const char* what;
        bool users;
        std::vector<std::string> args;
        std::string out;
        int status;
    } rows[] = {
        {"submenu name", false, {"-d"}, "Please enter submenu name: " + NAME_LENGTH, 1},
        {"user name and password", true, {"-l"}, "\nPlease enter user-name: \nPlease enter password: " + REFUSED, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", small_menu());
        if (row.users) write_file(dir.at("menu.usr"), users_file_bytes({{"ALICE", "SECRET"}}));
        std::string table = read_file(dir.at("MENU.DBF"));
        RunResult r = run_arranged(dir.path, row.args, "", [] {
            int zero = ::open("/dev/zero", O_RDONLY);
            if (zero < 0 || ::dup2(zero, 0) < 0) ::_exit(126);
        });
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    }
}

// An index whose interior pages all lead to one child, level after level,
// makes a walk of its keys astronomically long; an index holds one key per
// record, so a walk that yields more keys than the table has records is
// damage, and the listing says so at once, however large the file was made.
TEST(HostileInput, IndexWhosePagesShareSubtreesEndsTheListing) {
    TempDir dir;
    make_menu(dir.path, "MENU", small_menu());
    // Key length 9 gives items of 17 bytes, 29 to a page. Pages 1 to 7 are
    // interior, every item leading to the next page; page 8 is a full leaf.
    constexpr int LEVELS = 8, ITEM = 17, PER_PAGE = 29;
    std::string index = read_file(dir.at("MENU.NDX")).substr(0, 512);
    le_put(index, 0, 4, 1);
    le_put(index, 4, 4, LEVELS + 1);
    for (int page = 1; page <= LEVELS; ++page) {
        std::string bytes(512, '\0');
        bool leaf = page == LEVELS;
        le_put(bytes, 0, 4, leaf ? PER_PAGE : PER_PAGE - 1);  // an interior page's rightmost item is not counted
        for (int k = 0; k < PER_PAGE; ++k) {
            std::size_t at = 4 + static_cast<std::size_t>(k) * ITEM;
            le_put(bytes, at, 4, leaf ? 0 : static_cast<uint32_t>(page + 1));
            le_put(bytes, at + 4, 4, 1);
            bytes.replace(at + 8, 9, "MAIN0    ");
        }
        index += bytes;
    }
    write_file(dir.at("MENU.NDX"), index);
    for (off_t size : {off_t{0}, off_t{64} << 30}) {
        SCOPED_TRACE(size);
        if (size) {
            ASSERT_EQ(::truncate(dir.at("MENU.NDX").c_str(), size), 0);  // sparse: no disk is used
        }
        RunResult r = run_arranged(dir.path, {"-l"}, "", [] {});
        EXPECT_EQ(r.status, 9) << r.out;
        EXPECT_EQ(r.out, "\r\nSubmenus are:\r\nCan't read index file MENU.NDX: it gives more keys than MENU.DBF "
                         "has records\r\nThe listing is not complete.  Run vantrel -r to rebuild the index.\r\n");
    }
}

// An index that no longer fits its table (another program packed the
// table) would have a deletion mark other submenus' records: each record
// is checked against its key first, and nothing is marked.
TEST(HostileInput, DeleteRefusesAnIndexThatDoesNotFitTheTable) {
    struct Row {
        const char* name;
        const char* record;  // the first record whose key does not fit
    } rows[] = {{"GAMES", "11"}, {"TOOLS", "21"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir, packed_elsewhere;
        make_menu(dir.path, "MENU", concat({submenu("MAIN"), submenu("GAMES"), submenu("TOOLS")}));
        make_menu(packed_elsewhere.path, "MENU", concat({submenu("MAIN"), submenu("TOOLS")}), false);
        write_file(dir.at("MENU.DBF"), read_file(packed_elsewhere.at("MENU.DBF")));
        std::string table = read_file(dir.at("MENU.DBF"));
        RunResult r = run_vantrel(dir.path, {"-d", row.name}, "Y");
        EXPECT_EQ(r.out, std::string("\r\nThe index MENU.NDX does not fit the table MENU.DBF: record ") + row.record +
                             " does not hold the key the index gives it."
                             "\r\nNothing was marked.  Run vantrel -r to rebuild the index.\r\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir.at("MENU.DBF")), table);
    }
}

// A header whose record count is below the records the file holds, or whose
// length cuts into its field descriptors, would have the pack drop or
// garble records: the pack refuses it before anything changes.
TEST(HostileInput, PackRefusesAHeaderThatDisagreesWithItsFile) {
    struct Row {
        const char* what;
        int offset;  // of the header field changed
        int size;
        uint32_t value;
        std::string why;
    } rows[] = {
        {"record count 0", 4, 4, 0, "the header counts 0 records but the file holds 30 whole records."},
        {"record count 25", 4, 4, 25, "the header counts 25 records but the file holds 30 whole records."},
        {"header length 65", 8, 2, 65, "the header length 65 cuts into the field descriptors, which need 97 bytes."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_menu(dir.path, "MENU", small_menu());
        std::string table = read_file(dir.at("MENU.DBF"));
        le_put(table, row.offset, row.size, row.value);
        write_file(dir.at("MENU.DBF"), table);
        std::string index = read_file(dir.at("MENU.NDX"));
        RunResult r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.out, pack_heading("MENU.DBF") + "\r\nCan't pack MENU.DBF: " + row.why +
                             "\r\nThe menu files are unchanged.\r\n" + REPAIR_HINT);
        EXPECT_EQ(r.status, 5);
        expect_unchanged(dir.path, table, index);
    }
}
