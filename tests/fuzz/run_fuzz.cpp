// libFuzzer target for vantrel-db's script runner: the input is the text of
// a script, carried out in-process by db_run in a private directory that is
// the working directory for the whole fuzzing run, so every file the
// script names is created there. A script that could name a path outside it
// (a slash, written plainly or as the escape \x2f) is not run. Standard
// output, where the runner prints its result lines, goes to the null device,
// and so do the runner's complaints about a script's lines, which it writes
// to the standard error stream (sanitizer reports go to the descriptor
// itself, not through that stream, and still reach the log).
// After each run every table and index the script left open is closed, so
// slots do not leak from one run into the next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/seam.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/vantrel_db.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

const char script_name[] = "script.txt";
std::FILE* quiet = nullptr;  // the null device, the runner's error stream

// True when the text could name a file outside the working directory.
bool names_elsewhere(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == '/') return true;
        if (bytes[i] == 'x' && i + 2 < n && bytes[i + 1] == '2' && (bytes[i + 2] == 'f' || bytes[i + 2] == 'F'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_dir("run_fuzz");
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    quiet = std::fopen("/dev/null", "w");
    if (!quiet) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (names_elsewhere(bytes, size)) return -1;  // kept out of the corpus
    fuzz_clear_dir(".");
    if (!fuzz_write_file(script_name, bytes, size)) std::abort();
    seam_reset();
    char arg[sizeof script_name];
    std::memcpy(arg, script_name, sizeof script_name);
    char* argv[] = {arg, nullptr};
    std::FILE* saved = stderr;
    stderr = quiet;
    db_run(1, argv);
    stderr = saved;
    seam_reset();
    fuzz_close_open_slots();
    return 0;
}
