#include "tests/support/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "common/seam.h"
#include "dos/dos.h"
#include "driver/driver.h"
#include "driver/users.h"
#include "tests/support/le.h"

namespace vtest {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_present(const std::string& path) { return fs::exists(path); }

namespace {

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

#ifdef _WIN32

namespace {

// The engines' state as it is when a process starts, for a run of the
// entry that does not begin a process of its own; the entry sets the
// driver's own.
void reset_engines() {
    vantrel::_dbcerr = 0;
    vantrel::seam_reset();
}

// A word as the C runtime's parser of a command line gives it back: in
// quotes when it is empty or holds a blank or a quote, a quote and the
// backslashes in front of it (and those before the closing quote) escaped.
std::string command_word(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string q = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        for (; i < word.size() && word[i] == '\\'; ++i) ++backslashes;
        if (i == word.size()) {
            q.append(backslashes * 2, '\\');
            break;
        }
        q.append(word[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        q += word[i];
    }
    return q + "\"";
}

// A rooted path without a drive (the build names its programs so when it
// runs on another system than the programs) lies on the drive of the test
// program, which was built in the same tree: the child's working folder
// may be on another drive, so the drive is made explicit.
std::string on_own_drive(const std::string& path) {
    if (path.empty() || (path[0] != '/' && path[0] != '\\') || path.compare(0, 2, "//") == 0) return path;
    char self[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n < 2 || self[1] != ':') return path;
    return std::string(self, 2) + path;
}

// A handle on a file that the child inherits as a standard stream.
HANDLE stream_file(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Makes the process's standard handles those of descriptors 0 to 2.
void standard_handles_follow_descriptors() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd < 3; ++fd) ::SetStdHandle(which[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

// Descriptors looked at for ones a run left open.
constexpr int RUN_DESCRIPTORS = 64;

// Which descriptors from 3 up are open.
std::vector<bool> open_descriptors() {
    std::vector<bool> open(RUN_DESCRIPTORS);
    for (int fd = 3; fd < RUN_DESCRIPTORS; ++fd) open[fd] = ::_get_osfhandle(fd) != -1;
    return open;
}

// What the end of the process would release after a run of the entry: open
// tables and indexes, the users file, the folder lock, and any descriptor
// that was not open before the run. A fault the run did not reach is
// dropped first, so that it cannot strike these closes.
void release_run(const std::vector<bool>& open_before) {
    using namespace vantrel;
    seam_reset();
    for (int n = 0; n < DBF_MAX_OPEN; ++n)
        if (dbf_slot_used(dbf_slot(n))) dbf_close(dbf_slot(n));
    for (int n = 0; n < NDX_MAX_OPEN; ++n)
        if (ndx_slot_used(ndx_slot(n))) ndx_close(ndx_slot(n));
    users_forget();
    folder_unlock();
    console_show_input();
    std::vector<bool> open_now = open_descriptors();
    for (int fd = 3; fd < RUN_DESCRIPTORS; ++fd)
        if (open_now[fd] && !open_before[fd]) ::_close(fd);
    seam_reset();
}

}  // namespace

// Tries at starting one program before its run counts as failed to start.
constexpr int PROCESS_START_ATTEMPTS = 5;

RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& input) {
    std::string native = on_own_drive(program);
    std::string command = command_word(native);
    for (const std::string& a : args) command += " " + command_word(a);
    TempDir io;
    std::string in_path = io.at("stdin"), out_path = io.at("stdout"), err_path = io.at("stderr");
    write_file(in_path, input);
    RunResult result{-1, "", ""};
    HANDLE streams[3] = {stream_file(in_path, false), stream_file(out_path, true),
                         stream_file(err_path, true)};
    bool open = streams[0] != INVALID_HANDLE_VALUE && streams[1] != INVALID_HANDLE_VALUE &&
                streams[2] != INVALID_HANDLE_VALUE;
    if (open) {
        STARTUPINFOA start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = streams[0];
        start.hStdOutput = streams[1];
        start.hStdError = streams[2];
        PROCESS_INFORMATION child{};
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        // Under wine a process now and then fails to start at all when
        // many start at once; nothing of it ran, so it is tried again.
        bool started = false;
        for (int attempt = 0; attempt < PROCESS_START_ATTEMPTS && !started; ++attempt) {
            if (attempt > 0) ::Sleep(200);
            started = ::CreateProcessA(native.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                       dir.c_str(), &start, &child);
        }
        if (started) {
            DWORD code = 0;
            if (::WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                ::GetExitCodeProcess(child.hProcess, &code))
                result.status = static_cast<int>(code);
            ::CloseHandle(child.hThread);
            ::CloseHandle(child.hProcess);
        } else {
            // As a forked child that cannot start the program answers, with
            // the reason where the program's errors would have been.
            DWORD error = ::GetLastError();
            result.status = ::GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES ? 126 : 127;
            write_file(err_path, "cannot start " + native + ": error " + std::to_string(error) + "\n");
        }
    }
    for (HANDLE h : streams)
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

RunResult run_vantrel_inproc(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& input, const std::function<void()>& setup) {
    std::vector<std::string> words{"vantrel"};
    words.insert(words.end(), args.begin(), args.end());
    TempDir io;
    std::string paths[3] = {io.at("stdin"), io.at("stdout"), io.at("stderr")};
    write_file(paths[0], input);
    RunResult result{-1, "", ""};

    // Standard input is read through the C library: unbuffered, it holds
    // nothing of one run's input over to the next.
    static const bool unbuffered = std::setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    (void)unbuffered;
    std::fflush(nullptr);
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    int saved[3] = {::_dup(0), ::_dup(1), ::_dup(2)};
    int files[3] = {
        ::_open(paths[0].c_str(), _O_RDONLY | _O_BINARY),
        ::_open(paths[1].c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE),
        ::_open(paths[2].c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)};
    bool ready = !ec && saved[0] >= 0 && saved[1] >= 0 && saved[2] >= 0 && files[0] >= 0 && files[1] >= 0 &&
                 files[2] >= 0;
    if (ready) {
        fs::current_path(dir, ec);
        ready = !ec;
    }
    if (ready) {
        // Descriptors 0 to 2 and the process's standard handles are made
        // the same files: the run reads and writes them whichever it uses.
        for (int fd = 0; fd < 3; ++fd) ::_dup2(files[fd], fd);
        standard_handles_follow_descriptors();
        std::clearerr(stdin);
        std::vector<bool> open_before = open_descriptors();
        reset_engines();
        if (setup) setup();
        std::vector<char*> argv = argv_of(words);
        result.status = vantrel::vantrel_main(static_cast<int>(words.size()), argv.data());
        release_run(open_before);
        std::fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) ::_dup2(saved[fd], fd);
        standard_handles_follow_descriptors();
        std::clearerr(stdin);
        fs::current_path(here, ec);
    }
    for (int fd : saved)
        if (fd >= 0) ::_close(fd);
    for (int fd : files)
        if (fd >= 0) ::_close(fd);
    result.out = read_file(paths[1]);
    result.err = read_file(paths[2]);
    return result;
}

#else

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

RunResult run_child(const std::string& dir, const std::string& input, const std::function<int()>& body,
                    const std::function<bool(int pid, int* wstatus)>& wait) {
    TempDir io;
    std::string in_path = io.at("stdin"), out_path = io.at("stdout"), err_path = io.at("stderr");
    write_file(in_path, input);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(in);
        ::close(out);
        ::close(err);
        int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    RunResult result{-1, "", ""};
    int wstatus = 0;
    if (pid > 0 && wait(pid, &wstatus)) result.status = status_of(wstatus);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

bool pty_read_until(int master, std::string* seen, const std::string& text) {
    char buf[256];
    while (seen->find(text) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0) return false;  // the program went quiet
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool pty_echo_becomes(int master, bool on) {
    termios now{};
    for (int tries = 0; tries < 5000; ++tries) {
        if (::tcgetattr(master, &now) != 0) return false;
        if (((now.c_lflag & ECHO) != 0) == on) return true;
        ::usleep(1000);
    }
    return false;
}

namespace {

// A child run to its end, waited for plainly.
RunResult run_forked(const std::string& dir, const std::string& input, const std::function<int()>& body) {
    return run_child(dir, input, body,
                     [](int pid, int* wstatus) { return ::waitpid(pid, wstatus, 0) == pid; });
}

}  // namespace

RunResult run_program_prepared(const std::string& program, const std::string& dir,
                               const std::vector<std::string>& args, const std::string& input,
                               const std::function<int()>& prepare) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return run_forked(dir, input, [&]() {
        std::vector<char*> argv = argv_of(words);
        if (prepare) {
            int refused = prepare();
            if (refused != 0) return refused;
        }
        ::execv(program.c_str(), argv.data());
        return 127;
    });
}

RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& input) {
    return run_program_prepared(program, dir, args, input, nullptr);
}

RunResult run_vantrel_inproc(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& input, const std::function<void()>& setup) {
    std::vector<std::string> words{"vantrel"};
    words.insert(words.end(), args.begin(), args.end());
    return run_forked(dir, input, [&]() {
        vantrel::seam_reset();
        if (setup) setup();
        std::vector<char*> argv = argv_of(words);
        return vantrel::vantrel_main(static_cast<int>(words.size()), argv.data());
    });
}

#endif

RunResult run_vantrel(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input) {
    return run_program(VANTREL_BIN, dir, args, input);
}
std::string users_file_bytes(const std::vector<UserEntry>& users) {
    auto scramble = [](std::string field) {
        unsigned key = vantrel::USERS_SCRAMBLE_SEED;
        for (char& c : field) {
            c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
            key = (key * vantrel::USERS_SCRAMBLE_FACTOR) & 0xFF;
        }
        return field;
    };
    std::string bytes(22, '\0');
    le_put(bytes, 0, 2, static_cast<uint32_t>(users.size()));
    for (std::size_t i = 2; i < 22; ++i) bytes[i] = static_cast<char>(0xA5);  // never looked at
    for (const UserEntry& u : users) {
        std::string name = u.name, password = u.password;
        name.resize(10, ' ');
        password.resize(6, ' ');
        bytes += scramble(name);
        bytes += '\0';
        bytes += scramble(password);
        bytes += '\0';
        bytes += std::string(16, '\x5A');  // never looked at
    }
    return bytes;
}

bool strict_environment() { return std::getenv("VANTREL_STRICT") != nullptr; }

}  // namespace vtest
