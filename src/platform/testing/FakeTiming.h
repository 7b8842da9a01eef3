#pragma once
// A fake clock and task runner for tests: time stands still until the test advances it, and then
// every task that falls due runs in order of its due time (then of posting), on the test's thread.
// Making a FakeTiming installs it as Timing::main() until it goes, so the objects a test makes
// after it read this clock and schedule on this runner. Like the real runner, it takes posts and
// answers the time from any thread (a decoder's or a library's thread posting its results).
#include "base/TaskRunner.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace quorix::test {

class FakeClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint(TimePoint::duration(now_.load())); }
    double secondsSince1970() const override;

    void advance(std::chrono::nanoseconds by)
    {
        now_ += std::chrono::duration_cast<TimePoint::duration>(by).count();
    }
    void setSecondsSince1970(double seconds) { wallStart_ = seconds; }

private:
    // Not the epoch, so that "long ago" exists.
    std::atomic<TimePoint::rep> now_{std::chrono::duration_cast<TimePoint::duration>(std::chrono::hours(1)).count()};
    double wallStart_ = 1'700'000'000.0;
};

class FakeTaskRunner final : public TaskRunner {
public:
    explicit FakeTaskRunner(FakeClock& clock) : clock_(clock) {}

    void post(Task task) override { postDelayed(std::chrono::milliseconds(0), std::move(task)); }
    void postDelayed(std::chrono::milliseconds delay, Task task) override;
    bool isCurrent() const override { return true; }

    // Runs every task due now, including those they post for now.
    void runUntilIdle();
    // Moves the clock forward by `by`, stopping at each due time on the way to run what falls due.
    void advance(std::chrono::nanoseconds by);
    // Runs the next pending task, moving the clock to its due time; false when nothing is pending.
    bool runNext();
    size_t pendingCount() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // How long until the next pending task is due (zero when one is due now), or -1 ms when none is.
    std::chrono::nanoseconds nextDelay() const;

private:
    // The first pending task when it is due by `until`, taken out of the list.
    bool takeDue(Clock::TimePoint until, Task* task);

    FakeClock& clock_;
    mutable std::mutex mutex_; // guards tasks_ and order_
    std::map<std::pair<Clock::TimePoint, uint64_t>, Task> tasks_;
    uint64_t order_ = 0;
};

class FakeTiming {
public:
    FakeTiming() : runner_(clock_), override_(timing()) {}

    Timing timing() { return Timing(clock_, runner_); }
    FakeClock& clock() { return clock_; }
    FakeTaskRunner& runner() { return runner_; }

    void advance(std::chrono::nanoseconds by) { runner_.advance(by); }
    void runUntilIdle() { runner_.runUntilIdle(); }

private:
    FakeClock clock_;
    FakeTaskRunner runner_;
    TimingOverride override_;
};

} // namespace quorix::test
