// The fixture of the engine tests: a scratch folder of each test's own, and
// the seam's faults and counts cleared before the test and after it.
// Header-only, since an engine test links only its own engine.
#ifndef VANTREL_TESTS_SUPPORT_ENGINE_FIXTURE_H
#define VANTREL_TESTS_SUPPORT_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/dbc.h"
#include "common/seam.h"
#include "tests/support/scratch.h"

namespace vtest {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        vantrel::seam_reset();
    }
    // The seam is cleared first, so that no fault a test left armed refuses
    // the closes; the folder goes with the fixture, after them.
    void TearDown() override {
        vantrel::seam_reset();
        close_left_open();
    }
    // Closes the handles a test left open; each engine's fixture says which.
    virtual void close_left_open() {}

    std::string path(const std::string& name) const { return scratch_.at(name); }

    // An open that the file system refuses leaves the system's reason in
    // errno: ENOENT for the missing file, with missing_code in _dbcerr, and
    // the error of a refused open of the present one.
    template <class Handle>
    static void expect_open_keeps_reason(int16_t (*open)(const char*, Handle**), const std::string& missing,
                                         const std::string& present, int16_t missing_code) {
        vantrel::seam_reset();
        Handle* h = nullptr;
        errno = 0;
        EXPECT_EQ(open(missing.c_str(), &h), vantrel::DBC_FAILED);
        EXPECT_EQ(vantrel::_dbcerr, missing_code);
        EXPECT_EQ(errno, ENOENT);
        vantrel::seam_fail(vantrel::SEAM_OPEN, 1, -1, 1, EACCES);
        errno = 0;
        EXPECT_EQ(open(present.c_str(), &h), vantrel::DBC_FAILED);
        EXPECT_EQ(errno, EACCES);
    }

    TempDir scratch_;
    const std::string dir_ = scratch_.path;  // the test's folder
};

}  // namespace vtest

#endif
