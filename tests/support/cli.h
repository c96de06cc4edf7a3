// Test harness: files, and runs of the vantrel program with given arguments
// and standard input, capturing its exact output bytes and exit status, in
// the scratch folders of tests/support/scratch.h.
#ifndef VANTREL_TESTS_SUPPORT_CLI_H
#define VANTREL_TESTS_SUPPORT_CLI_H

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace vtest {

struct RunResult {
    int status;       // exit status, or 128 + signal; on Windows the exit code
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
};

#ifndef _WIN32
// The status of a child from its final wait status: its exit status, or
// 128 + the signal that ended it; -1 for anything else.
int status_of(int wstatus);
// Forks; the child gets dir as its working folder, input on standard input
// and its output in two files, then runs body and exits with its answer.
// The parent waits with wait, which fills in the child's final wait status
// and answers false when it cannot be had.
RunResult run_child(const std::string& dir, const std::string& input, const std::function<int()>& body,
                    const std::function<bool(int pid, int* wstatus)>& wait);
// A program at the far end of a pseudo-terminal whose master side is
// master. pty_read_until appends what it writes to *seen until *seen holds
// text, and answers false when it goes quiet for 10 seconds or the terminal
// closes first. pty_echo_becomes waits up to 5 seconds for the terminal's
// echo to be on, or off, and answers whether it came to that.
bool pty_read_until(int master, std::string* seen, const std::string& text);
bool pty_echo_becomes(int master, bool on);
// As run_program, with prepare run in the child just before the program
// starts, after its standard streams were opened: an answer other than 0
// ends the child with that status instead.
RunResult run_program_prepared(const std::string& program, const std::string& dir,
                               const std::vector<std::string>& args, const std::string& input,
                               const std::function<int()>& prepare);
#endif
// Runs a program (the built vantrel by default) in dir with the words after
// the program name and the given standard input.
RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& input);
RunResult run_vantrel(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input = "");
// Runs vantrel's entry after setup() has run (to arm the file seams), so
// failures can be injected: in a forked copy of the test process, or on
// Windows, which cannot fork, in the test process itself, its working
// folder and standard streams lent to the run and the engines' slots, the
// users file, the folder lock and the seams released after it, as the end
// of a process would release them.
RunResult run_vantrel_inproc(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& input, const std::function<void()>& setup);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_present(const std::string& path);

// A users file with the given users in order, name and password in plain
// text, scrambled the way the menu system stores them.
struct UserEntry {
    std::string name;      // at most 10 characters
    std::string password;  // at most 6 characters
};
std::string users_file_bytes(const std::vector<UserEntry>& users);

// True when VANTREL_STRICT is set: a test that cannot have the root rights,
// mount, user, tracer or peer readers it needs fails instead of skipping.
bool strict_environment();

}  // namespace vtest

// Skips the current test with the reason, or fails it under
// VANTREL_STRICT, so that continuous integration cannot pass by skipping.
// Use in the test body (it returns from it).
#define VTEST_REQUIRE(condition, reason)                           \
    do {                                                           \
        if (!(condition)) {                                        \
            if (::vtest::strict_environment()) FAIL() << (reason); \
            GTEST_SKIP() << (reason);                              \
        }                                                          \
    } while (0)

#endif
