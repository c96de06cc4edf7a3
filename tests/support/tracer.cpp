#include "tests/support/tracer.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

namespace {

#if defined(__x86_64__)
constexpr unsigned TRACED_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned TRACED_ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned TRACED_ARCH = AUDIT_ARCH_I386;
#else
constexpr unsigned TRACED_ARCH = 0;  // no filter for this machine: the tracer is missing
#endif

// Child exit statuses that tell the tracer's own set-up failed.
constexpr int NO_PTRACE = 125;
constexpr int NO_FILTER = 124;

// The filter: the kind's calls (on a descriptor above 2 when asked) go to
// the tracer, every other call runs untraced. The first argument's low 32
// bits come first in memory on the little-endian machines above.
std::vector<sock_filter> filter_for(const CallKind& kind, Descriptors which) {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TRACED_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(kind.number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (kind.writes && which == FILES_ONLY) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 1, 0));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    return code;
}

// The child, its streams and folder set: it waits for the tracer to set its
// options before the filter goes on and the program starts.
int start_traced(std::vector<sock_filter>& code, const std::vector<char*>& argv,
                 const std::vector<char*>& envp) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return NO_PTRACE;
    ::raise(SIGSTOP);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (TRACED_ARCH == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return NO_FILTER;
    ::execve(argv[0], argv.data(), envp.data());
    return 127;
}

// The environment of a traced run: this one with traced_asan_options().
std::vector<std::string> traced_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    env.push_back(traced_asan_options());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

// The next wait status of the child, or -1 when there is none to have.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace

const std::vector<CallKind>& file_calls() {
    static const std::vector<CallKind> kinds = {
        {"write", SYS_write, true},
#ifdef SYS_pwrite64
        {"pwrite64", SYS_pwrite64, true},
#endif
        {"writev", SYS_writev, true},
#ifdef SYS_pwritev
        {"pwritev", SYS_pwritev, true},
#endif
        {"ftruncate", SYS_ftruncate, false}, {"fsync", SYS_fsync, false}, {"fdatasync", SYS_fdatasync, false},
#ifdef SYS_link
        {"link", SYS_link, false},
#endif
        {"linkat", SYS_linkat, false},
#ifdef SYS_rename
        {"rename", SYS_rename, false},
#endif
#ifdef SYS_renameat
        {"renameat", SYS_renameat, false},
#endif
#ifdef SYS_renameat2
        {"renameat2", SYS_renameat2, false},
#endif
#ifdef SYS_unlink
        {"unlink", SYS_unlink, false},
#endif
        {"unlinkat", SYS_unlinkat, false},
#ifdef SYS_open
        {"open", SYS_open, false},
#endif
        {"openat", SYS_openat, false},
#ifdef SYS_creat
        {"creat", SYS_creat, false},
#endif
        {"close", SYS_close, false},
    };
    return kinds;
}

TracedRun run_traced(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                     const std::string& input, const CallKind& kind, Descriptors which, long kill_at) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = traced_environment();
    std::vector<char*> argv = pointers(words), envp = pointers(env);
    std::vector<sock_filter> code = filter_for(kind, which);

    long stops = 0;
    auto trace = [&](int pid, int* status) {
        *status = wait_for(pid);
        if (*status == -1) return false;
        if (!WIFSTOPPED(*status)) return true;  // the child's set-up failed
        long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
        if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0)
            ::kill(pid, SIGKILL);
        else
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        for (*status = wait_for(pid); WIFSTOPPED(*status); *status = wait_for(pid)) {
            int signal = WSTOPSIG(*status);
            int event = *status >> 16;
            if (signal == SIGTRAP && event == PTRACE_EVENT_SECCOMP && ++stops == kill_at) {
                ::kill(pid, SIGKILL);  // the call was not made and never will be
                continue;
            }
            // Event stops go on as they are; a signal meant for the
            // program is passed on to it.
            long pass = signal == SIGTRAP && event != 0 ? 0 : signal;
            ::ptrace(PTRACE_CONT, pid, nullptr, pass);
        }
        return *status != -1;
    };
    RunResult result = run_child(
        dir, input, [&] { return start_traced(code, argv, envp); }, trace);
    return {result, stops};
}

std::string traced_asan_options() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
           "detect_leaks=0";
}

std::string tracer_missing(const std::string& program) {
    TempDir dir;
    RunResult plain = run_program(program, dir.path, {}, "");
    const CallKind* close_kind = nullptr;
    for (const CallKind& kind : file_calls())
        if (std::string(kind.name) == "close") close_kind = &kind;
    TracedRun traced = run_traced(program, dir.path, {}, "", *close_kind, ANY_DESCRIPTOR, 0);
    if (traced.result.status == NO_PTRACE) return "ptrace is refused on this machine";
    if (TRACED_ARCH == 0) return "the tracer knows no system call filter for this processor";
    if (traced.result.status == NO_FILTER) return "seccomp filters are refused on this machine";
    if (traced.result.status != plain.status || traced.stops == 0)
        return "the tracer cannot follow a run here (status " + std::to_string(traced.result.status) + ", " +
               std::to_string(traced.stops) + " stops)";
    return "";
}

}  // namespace vtest
