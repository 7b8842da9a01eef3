/*
 * Pending tasks sit in a map keyed by due time and posting number, so its first entry is the next
 * to run. takeDue removes that entry under the mutex and its callers run it unlocked. advance and
 * runNext bring the clock to a task's due time before taking it, so a task reads the time it was
 * due.
 */
#include "platform/testing/FakeTiming.h"

namespace quorix::test {

double FakeClock::secondsSince1970() const
{
    // The clock starts at one hour, so that hour is taken off: with the default start, advancing 2
    // s gives 1'700'000'002.
    return wallStart_ + std::chrono::duration<double>(now() - TimePoint(std::chrono::hours(1))).count();
}

void FakeTaskRunner::postDelayed(std::chrono::milliseconds delay, Task task)
{
    // A negative delay would sort ahead of tasks already due now.
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    const Clock::TimePoint due = clock_.now() + delay;
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::make_pair(due, order_++), std::move(task));
}

bool FakeTaskRunner::takeDue(Clock::TimePoint until, Task* task)
{
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.first > until)
        return false;
    *task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    return true;
}

void FakeTaskRunner::runUntilIdle()
{
    Task task;
    while (takeDue(clock_.now(), &task))
        task(); // outside the lock: a task may post
}

void FakeTaskRunner::advance(std::chrono::nanoseconds by)
{
    // The end is fixed before tasks run: advancing 100 ms with a task that reposts itself every 30
    // ms runs it at 30, 60 and 90.
    const Clock::TimePoint end = clock_.now() + by;
    runUntilIdle();
    for (;;) {
        Clock::TimePoint due;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty() || tasks_.begin()->first.first > end)
                break;
            due = tasks_.begin()->first.first;
        }
        if (due > clock_.now())
            clock_.advance(due - clock_.now());
        runUntilIdle();
    }
    clock_.advance(end - clock_.now());
    runUntilIdle();
}

bool FakeTaskRunner::runNext()
{
    Clock::TimePoint due;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return false;
        due = tasks_.begin()->first.first;
    }
    if (due > clock_.now())
        clock_.advance(due - clock_.now());
    Task task;
    if (!takeDue(clock_.now(), &task))
        return true; // taken meanwhile by another runUntilIdle
    task();
    return true;
}

std::chrono::nanoseconds FakeTaskRunner::nextDelay() const
{
    std::lock_guard lock(mutex_);
    if (tasks_.empty())
        return std::chrono::milliseconds(-1);
    const auto delay = tasks_.begin()->first.first - clock_.now();
    return delay.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(delay);
}

} // namespace quorix::test
