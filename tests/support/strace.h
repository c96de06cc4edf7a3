// Runs of a program under strace: the system calls one run makes, as an
// independent account to check other counts against.
#ifndef VANTREL_TESTS_SUPPORT_STRACE_H
#define VANTREL_TESTS_SUPPORT_STRACE_H

#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace vtest {

// One system call of a trace: its name and its first argument as strace
// shows it (a descriptor number, or a quoted path).
struct TracedCall {
    std::string name;   // e.g. "write"
    std::string first;  // e.g. "1" or "\"MENU.DBF\""
};

// Empty when strace is on PATH and may trace a child here, which the probe
// run of program without arguments shows; otherwise why not.
std::string strace_missing(const std::string& program);

// The calls of the given kinds (system call names; names this machine does
// not have are ignored) that one run of program makes, in order.
std::vector<TracedCall> trace_calls(const std::string& program, const std::string& dir,
                                    const std::vector<std::string>& args, const std::string& input,
                                    const std::vector<std::string>& kinds);

// The calls of a trace that are of the given kind; with files_only, not
// counting those on the standard streams (first argument 0, 1 or 2).
long count_of(const std::vector<TracedCall>& calls, const std::string& kind, bool files_only);

}  // namespace vtest

#endif
