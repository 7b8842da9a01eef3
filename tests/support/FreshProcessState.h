#pragma once
// Every process-wide object a test binary has made (the command socket, the master-control channel,
// the current receiver, the process-wide state, ...) put back as new: each registered its reset
// when it was made (base/ResetRegistry.h), so this resets exactly those the binary has, without
// linking the libraries they live in.
#include "base/ResetRegistry.h"

#include <gtest/gtest.h>

namespace quorix::test {

inline void resetProcessWideState() { ResetRegistry::resetAll(); }

// A fixture that starts and ends each test with fresh process-wide objects. A fixture deriving from
// it that may skip calls FreshProcessTest::SetUp() after its own check.
class FreshProcessTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessWideState(); }
    void TearDown() override { resetProcessWideState(); }
};

} // namespace quorix::test
