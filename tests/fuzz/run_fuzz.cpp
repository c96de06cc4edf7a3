// libFuzzer target for vantrel-db's script runner: the input is the text of
// a script, carried out in-process by db_run in a private directory that is
// the working directory for the whole fuzzing session, so every file the
// script names is created there. A script that could name a path outside it
// (a slash, written plainly or as the escape \x2f) is not run. Standard
// output, where the runner prints its result lines, goes to the null device.
// After each run every table and index the script left open is closed, so
// slots do not leak from one run into the next.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/seam.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tools/vantrel_db.h"

using namespace vantrel;

namespace {

const char script_name[] = "script.txt";

// True when the text could name a file outside the working directory.
bool names_elsewhere(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == '/') return true;
        if (bytes[i] == 'x' && i + 2 < n && bytes[i + 1] == '2' && (bytes[i + 2] == 'f' || bytes[i + 2] == 'F'))
            return true;
    }
    return false;
}

// Removes every file of the working directory, so that each run starts from
// nothing and a crash reproduces from its input alone.
void clear_directory() {
    DIR* d = opendir(".");
    if (!d) std::abort();
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlink(e->d_name);
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : P_tmpdir) + "/run_fuzz.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) {
        std::perror("run_fuzz directory");
        std::abort();
    }
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (names_elsewhere(bytes, size)) return -1;  // kept out of the corpus
    clear_directory();
    std::FILE* f = std::fopen(script_name, "wb");
    if (!f) std::abort();
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) std::abort();
    seam_reset();
    char arg[sizeof script_name];
    std::memcpy(arg, script_name, sizeof script_name);
    char* argv[] = {arg, nullptr};
    db_run(1, argv);
    seam_reset();
    for (DbfHandle& t : dbf_tables)
        if (t.state != 0) dbf_close(&t);
    for (NdxHandle& x : ndx_indexes)
        if (x.state != 0) ndx_close(&x);
    return 0;
}
