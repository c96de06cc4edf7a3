// Debian's independent xBase readers, python3-dbfread and python3-dbf, run
// through the scripts under tests/interop by the system interpreter that the
// packages install their modules for.
#ifndef VANTREL_TESTS_SUPPORT_PEERS_H
#define VANTREL_TESTS_SUPPORT_PEERS_H

#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace vtest {

// The interpreter the Debian packages belong to; the python3 first on PATH
// may be another one without them.
constexpr const char* PEER_PYTHON = "/usr/bin/python3";

// Empty when PEER_PYTHON exists and imports dbfread and dbf; otherwise what
// is missing.
std::string peers_missing();

// Runs the script tests/interop/<script> in dir with the words after it.
RunResult run_peer(const std::string& dir, const std::string& script, const std::vector<std::string>& args,
                   const std::string& input = "");

}  // namespace vtest

// Skips the test when the readers are missing, or fails it under
// VANTREL_STRICT.
#define VTEST_REQUIRE_PEERS()                                \
    do {                                                     \
        const std::string missing_ = vtest::peers_missing(); \
        VTEST_REQUIRE(missing_.empty(), missing_);           \
    } while (0)

#endif
