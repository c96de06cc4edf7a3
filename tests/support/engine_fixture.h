// The fixture of the engine tests: a scratch folder of each test's own, and
// the seam's faults and counts cleared before the test and after it.
// Header-only, since an engine test links only its own engine.
#ifndef VANTREL_TESTS_SUPPORT_ENGINE_FIXTURE_H
#define VANTREL_TESTS_SUPPORT_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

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

    TempDir scratch_;
    const std::string dir_ = scratch_.path;  // the test's folder
};

}  // namespace vtest

#endif
