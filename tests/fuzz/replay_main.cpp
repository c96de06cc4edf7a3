// Replays inputs through a fuzz target without libFuzzer, so the ordinary
// test suite (plain and under the sanitizers) runs the seeds and the inputs
// of past findings through the very code the fuzzer ran. Each argument is
// an input file or a directory whose files are inputs. All inputs are read
// before the target starts, since some targets change directory. A finding
// that comes back ends the process the way it ended the fuzzer: a failed
// check aborts, a sanitizer reports and stops.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size);

namespace {

bool read_input(const std::string& path, std::vector<std::string>& inputs) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    inputs.push_back(bytes);
    return ok;
}

// The files of a directory in name order, so every replay runs alike.
bool read_directory(const std::string& path, std::vector<std::string>& inputs) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (!read_input(path + "/" + name, inputs)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        bool ok = stat(argv[i], &st) == 0 &&
                  (S_ISDIR(st.st_mode) ? read_directory(argv[i], inputs) : read_input(argv[i], inputs));
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string& input : inputs)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
