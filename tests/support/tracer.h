// A small tracer for crash tests: runs a program that stops only at the
// system calls of one kind (a seccomp filter hands just those to the tracer,
// so a run costs one stop per such call and nothing for the others), counts
// them, and kills the program with SIGKILL at the N-th of them, on entry,
// before that call has any effect. Only the program itself is followed: a
// process it started would find its calls of the kind refused.
#ifndef VANTREL_TESTS_SUPPORT_TRACER_H
#define VANTREL_TESTS_SUPPORT_TRACER_H

#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace vtest {

// A system call a run can change files with.
struct CallKind {
    const char* name;  // its name, as strace shows it
    long number;       // its number on this machine
    bool writes;       // a write family call, whose first argument is the descriptor
};

// The file-changing calls this machine has: writes, truncation, flushes,
// links, renames, deletions, opens (which create and truncate) and closes.
const std::vector<CallKind>& file_calls();

// Which calls of a write family kind stop the run: only those on
// descriptors above 2 (the standard streams are no file the program
// changes), or all of them.
enum Descriptors { FILES_ONLY, ANY_DESCRIPTOR };

struct TracedRun {
    RunResult result;  // status 128 + 9 when the kill took place
    long stops;        // calls of the kind that the run came to
};

// Runs program in dir with the words and standard input, stopping at each
// call of kind; kills it at the kill_at-th stop when kill_at > 0.
TracedRun run_traced(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                     const std::string& input, const CallKind& kind, Descriptors which, long kill_at);

// "ASAN_OPTIONS=..." for a traced run: the options in force, and no leak
// check at exit, which cannot work under a tracer. Harmless in a build
// without the sanitizer.
std::string traced_asan_options();

// Empty when this machine lets the tracer work (ptrace and seccomp filters
// allowed), which a probe run of program without arguments shows;
// otherwise why not.
std::string tracer_missing(const std::string& program);

}  // namespace vtest

#endif
