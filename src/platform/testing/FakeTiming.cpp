#include "platform/testing/FakeTiming.h"

namespace quorix::test {

double FakeClock::secondsSince1970() const
{
    return wallStart_ + std::chrono::duration<double>(now_ - TimePoint(std::chrono::hours(1))).count();
}

void FakeTaskRunner::postDelayed(std::chrono::milliseconds delay, Task task)
{
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    tasks_.emplace(std::make_pair(clock_.now() + delay, order_++), std::move(task));
}

void FakeTaskRunner::runUntilIdle()
{
    while (!tasks_.empty() && tasks_.begin()->first.first <= clock_.now()) {
        Task task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        task();
    }
}

void FakeTaskRunner::advance(std::chrono::nanoseconds by)
{
    const Clock::TimePoint end = clock_.now() + by;
    runUntilIdle();
    while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
        clock_.advance(tasks_.begin()->first.first - clock_.now());
        runUntilIdle();
    }
    clock_.advance(end - clock_.now());
    runUntilIdle();
}

bool FakeTaskRunner::runNext()
{
    if (tasks_.empty())
        return false;
    const Clock::TimePoint due = tasks_.begin()->first.first;
    if (due > clock_.now())
        clock_.advance(due - clock_.now());
    Task task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    task();
    return true;
}

std::chrono::nanoseconds FakeTaskRunner::nextDelay() const
{
    if (tasks_.empty())
        return std::chrono::milliseconds(-1);
    const auto delay = tasks_.begin()->first.first - clock_.now();
    return delay.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(delay);
}

} // namespace quorix::test
