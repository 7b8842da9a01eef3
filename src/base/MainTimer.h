#pragma once
// The timer of an object that lives for the whole process (the command socket, the master-control
// channel, discovery): each start schedules on the runner of Timing::main() as it is at that
// moment, so a test that puts its fake timing in place drives the objects made before it, and a
// fake timing that has gone is never touched again. Use it on the main thread.
#include "base/TaskRunner.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorix {

class MainTimer {
public:
    void start(std::chrono::milliseconds delay, Task task)
    {
        begin(delay).start(delay, std::move(task));
    }
    void startRepeating(std::chrono::milliseconds interval, Task task)
    {
        begin(interval).startRepeating(interval, std::move(task));
    }
    void stop()
    {
        if (timer_)
            timer_->stop();
    }
    bool isActive() const { return timer_ && timer_->isActive(); }
    // Time left until a one-shot start falls due (zero when overdue or stopped).
    std::chrono::milliseconds remaining() const
    {
        if (!isActive())
            return std::chrono::milliseconds(0);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due_ - Timing::main().clock().now());
        return std::max(left, std::chrono::milliseconds(0));
    }

private:
    Timer& begin(std::chrono::milliseconds delay)
    {
        const Timing timing = Timing::main();
        due_ = timing.clock().now() + delay;
        timer_.emplace(timing); // a timer left pending on another runner is cancelled here
        return *timer_;
    }

    std::optional<Timer> timer_;
    Clock::TimePoint due_{};
};

} // namespace quorix
