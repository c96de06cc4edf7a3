/*
 * Checks that the Python readers can be used and runs the interop scripts with them.
 */
#include "tests/support/peers.h"

#include <filesystem>

namespace vtest {

std::string peers_missing() {
    if (!std::filesystem::exists(PEER_PYTHON))
        return std::string(PEER_PYTHON) + " is missing; install Debian's python3";
    // One run imports both modules, so the message names both whichever fails; the interpreter's
    // error text tells which.
    RunResult probe = run_program(PEER_PYTHON, ".", {"-c", "import dbfread, dbf"}, "");
    if (probe.status != 0)
        return std::string(PEER_PYTHON) +
               " cannot import dbfread and dbf; install Debian's python3-dbfread "
               "and python3-dbf: " +
               probe.err;
    return "";
}

RunResult run_peer(const std::string& dir, const std::string& script, const std::vector<std::string>& args,
                   const std::string& input) {
    // The script is located from the source folder; dir is handed on separately.
    std::vector<std::string> words{std::string(VANTREL_SOURCE_DIR) + "/tests/interop/" + script};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(PEER_PYTHON, dir, words, input);
}

}  // namespace vtest
