/*
 * Runs a program under strace with the trace going to a file, then turns that file into a list of
 * calls that count_of can tally. strace_missing should be asked first, because trace_calls neither
 * checks that strace was found nor looks at the status of the run. Both build their command line
 * with strace_words, so the probe tries the same basic set-up as the real run.
 */
#include "tests/support/strace.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "tests/support/tracer.h"

namespace vtest {

namespace {

// The strace on PATH, or empty.
std::string strace_path() {
    // Without PATH the two usual system folders are searched. An empty entry in PATH stands for
    // the current folder.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/strace";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// "?a,?b": the kinds as one strace set that ignores names unknown here.
std::string kind_set(const std::vector<std::string>& kinds) {
    std::string set;
    for (const std::string& kind : kinds) set += (set.empty() ? "?" : ",?") + kind;
    return set;
}

// strace's words in front of the program: follow it, say nothing of its
// own, and run it with the options of a traced sanitizer build.
std::vector<std::string> strace_words(const std::string& output, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& filters) {
    // Following children with -f puts a process number before each line of the file, which
    // parse_call strips. The -o file keeps the trace out of the program's error output.
    std::vector<std::string> words{"-f", "-qq", "-o", output, "-E", traced_asan_options()};
    words.insert(words.end(), filters.begin(), filters.end());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// A trace line "PID  name(first, ...) = result" as its call; false for
// lines that are no call (signals, exits, resumptions).
bool parse_call(std::string line, TracedCall* call) {
    std::size_t at = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    line.erase(0, at);
    std::size_t open = line.find('(');
    // A resumed line is the second half of a call whose start has its own line, so taking it would
    // count the call again.
    if (open == std::string::npos || open == 0 || line.find("resumed>") != std::string::npos) return false;
    std::size_t end = line.find_first_of(",)", open + 1);
    if (end == std::string::npos) return false;
    // For example, "12  write(1, \"a\", 1) = 1" gives the name "write" and the first argument "1".
    call->name = line.substr(0, open);
    call->first = line.substr(open + 1, end - open - 1);
    return true;
}

}  // namespace

std::string strace_missing(const std::string& program) {
    std::string strace = strace_path();
    if (strace.empty()) return "strace is not on PATH; install Debian's strace";
    TempDir dir;
    // The program may well fail when run without arguments, so the traced run is measured against
    // a plain one and not against status 0.
    RunResult plain = run_program(program, dir.path, {}, "");
    RunResult traced = run_program(strace, dir.path, strace_words("/dev/null", program, {}, {}), "");
    if (traced.status != plain.status)
        return "strace cannot trace a child here (ptrace refused?): " + traced.err;
    return "";
}

std::vector<TracedCall> trace_calls(const std::string& program, const std::string& dir,
                                    const std::vector<std::string>& args, const std::string& input,
                                    const std::vector<std::string>& kinds) {
    // The trace goes to a folder of its own, so that it does not turn up among the program's files
    // in dir.
    TempDir io;
    std::string output = io.at("trace");
    run_program(strace_path(), dir, strace_words(output, program, args, {"-e", "trace=" + kind_set(kinds)}),
                input);
    std::vector<TracedCall> calls;
    std::stringstream lines(read_file(output));
    std::string line;
    // One object serves all lines, since parse_call sets both fields whenever it returns true.
    TracedCall call;
    while (std::getline(lines, line))
        if (parse_call(line, &call)) calls.push_back(call);
    return calls;
}

long count_of(const std::vector<TracedCall>& calls, const std::string& kind, bool files_only) {
    long n = 0;
    for (const TracedCall& call : calls) {
        bool stream = call.first == "0" || call.first == "1" || call.first == "2";
        // Names must match exactly, so "pwrite64" does not count as "write". For writes to 1, 3
        // and 3 the result is 3, or 2 with files_only.
        n += call.name == kind && !(files_only && stream) ? 1 : 0;
    }
    return n;
}

}  // namespace vtest
