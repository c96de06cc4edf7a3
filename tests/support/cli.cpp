#include "tests/support/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/seam.h"
#include "driver/driver.h"
#include "driver/users.h"

namespace vtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    path = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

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

namespace {

// A child run to its end, waited for plainly.
RunResult run_forked(const std::string& dir, const std::string& input,
                     const std::function<int()>& body) {
    return run_child(dir, input, body, [](int pid, int* wstatus) { return ::waitpid(pid, wstatus, 0) == pid; });
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return run_forked(dir, input, [&]() {
        std::vector<char*> argv = argv_of(words);
        ::execv(program.c_str(), argv.data());
        return 127;
    });
}

RunResult run_vantrel(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input) {
    return run_program(VANTREL_BIN, dir, args, input);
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
    bytes[0] = static_cast<char>(users.size() & 0xFF);
    bytes[1] = static_cast<char>((users.size() >> 8) & 0xFF);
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
