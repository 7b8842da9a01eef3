/*
 * Takes the place of GoogleTest's default printer, holds that printer and hands it the events,
 * stepping in only for a skip that the environment does not allow. The environment is read once,
 * when install() builds the policy, so the variables must be set before that call, and the call
 * must come before RUN_ALL_TESTS. OnTestEnd counts each refused skip; that counter then decides
 * which closing summary is printed and what exitCode() returns.
 */
#include "SkipPolicy.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace quorix::test {
namespace {

std::string skipReason(const ::testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        // A result may hold other parts beside the skip, so the first skipped part with text is
        // taken; a skip without a message ends at the fallback below.
        const auto& part = result.GetTestPartResult(i);
        if (part.skipped() && part.message() && *part.message())
            return part.message();
    }
    return "no reason given";
}

} // namespace

SkipPolicy::SkipPolicy(::testing::TestEventListener* printer) : printer_(printer)
{
    const bool ci = qEnvironmentVariable("QUORIX_CI") == QLatin1String("1");
    // Labels are compared whole and untrimmed: "slow,device" allows skips, "slow, device" does
    // not.
    const QList<QByteArray> labels = qgetenv("QUORIX_TEST_LABELS").split(',');
    maySkip_ = !ci || labels.contains("device");
}

SkipPolicy& SkipPolicy::install()
{
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release() gives up the list's ownership of the printer, so printer_ can own it without a
    // double delete; Append() then makes the list own the policy.
    auto* policy = new SkipPolicy(listeners.Release(listeners.default_result_printer()));
    listeners.Append(policy);
    return *policy;
}

int SkipPolicy::exitCode(int result) const { return refusedSkips_ > 0 ? 1 : result; }

void SkipPolicy::OnTestEnd(const ::testing::TestInfo& info)
{
    const ::testing::TestResult* result = info.result();
    // Skipped() is false once a test has also failed, so such a test reaches the printer as an
    // ordinary failure.
    if (maySkip_ || !result || !result->Skipped()) {
        if (printer_)
            printer_->OnTestEnd(info);
        return;
    }
    ++refusedSkips_;
    std::printf("[  FAILED  ] %s.%s skipped (%s), and under QUORIX_CI=1 only tests labelled device may skip: "
                "provide what it needs in scripts/setup.sh or scripts/test.sh\n",
                info.test_suite_name(), info.name(), skipReason(*result).c_str());
    std::fflush(stdout);
}

void SkipPolicy::OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration)
{
    // The count covers the whole run and is not reset between repeated iterations.
    if (refusedSkips_ == 0) {
        if (printer_)
            printer_->OnTestIterationEnd(unit, iteration);
        return;
    }
    // GoogleTest's summary would list the skips as skips.
    std::printf("[==========] %d tests ran; %d failed, %d skipped where CI allows no skip\n",
                unit.test_to_run_count(), unit.failed_test_count(), refusedSkips_);
    std::fflush(stdout);
}

// Everything else goes to GoogleTest's printer as it is.
void SkipPolicy::OnTestProgramStart(const ::testing::UnitTest& u) { if (printer_) printer_->OnTestProgramStart(u); }
void SkipPolicy::OnTestIterationStart(const ::testing::UnitTest& u, int i) { if (printer_) printer_->OnTestIterationStart(u, i); }
void SkipPolicy::OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) { if (printer_) printer_->OnEnvironmentsSetUpStart(u); }
void SkipPolicy::OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) { if (printer_) printer_->OnEnvironmentsSetUpEnd(u); }
void SkipPolicy::OnTestSuiteStart(const ::testing::TestSuite& s) { if (printer_) printer_->OnTestSuiteStart(s); }
void SkipPolicy::OnTestStart(const ::testing::TestInfo& i) { if (printer_) printer_->OnTestStart(i); }
void SkipPolicy::OnTestPartResult(const ::testing::TestPartResult& r) { if (printer_) printer_->OnTestPartResult(r); }
void SkipPolicy::OnTestSuiteEnd(const ::testing::TestSuite& s) { if (printer_) printer_->OnTestSuiteEnd(s); }
void SkipPolicy::OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) { if (printer_) printer_->OnEnvironmentsTearDownStart(u); }
void SkipPolicy::OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) { if (printer_) printer_->OnEnvironmentsTearDownEnd(u); }
void SkipPolicy::OnTestProgramEnd(const ::testing::UnitTest& u) { if (printer_) printer_->OnTestProgramEnd(u); }

} // namespace quorix::test
