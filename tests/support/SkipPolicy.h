#pragma once
// What a skipped test means. Locally a test that lacks a facility (root, Xvfb, a PulseAudio daemon,
// a kernel module) skips and says why, and ctest lists it as skipped. Under CI (QUORIX_CI=1, set by
// .ci/run) every facility is provided, so a skip is a fault and fails the run, except in tests
// labelled `device`, which need hardware or modules CI does not have. The test's labels reach the
// binary as QUORIX_TEST_LABELS (comma-separated), set by quorix_test.
//
// ctest takes GoogleTest's "[  SKIPPED ]" line for a skip whatever the exit code, so the policy
// stands in for GoogleTest's printer: it passes every event on, except that a skip it refuses is
// printed as a failure, and the binary exits with 1.
#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

class SkipPolicy : public ::testing::TestEventListener {
public:
    // Puts the policy in place of GoogleTest's printer (after InitGoogleTest); the listeners own it.
    static SkipPolicy& install();

    // The run's exit code: `result` from RUN_ALL_TESTS, or 1 when a test skipped where it may not.
    int exitCode(int result) const;

    void OnTestProgramStart(const ::testing::UnitTest& unit) override;
    void OnTestIterationStart(const ::testing::UnitTest& unit, int iteration) override;
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override;
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override;
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override;
    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestPartResult(const ::testing::TestPartResult& result) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override;
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override;
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override;
    void OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration) override;
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override;

private:
    explicit SkipPolicy(::testing::TestEventListener* printer);

    std::unique_ptr<::testing::TestEventListener> printer_;
    bool maySkip_ = true;
    int refusedSkips_ = 0;
};

} // namespace quorix::test
