#pragma once
// Where time-driven logic runs its work: a task runner takes tasks to run now or after a delay, in
// order, on one thread. The main runner is the Qt event loop of the application's thread; a
// SerialQueue is a runner of its own thread. A Timer schedules on a runner and can be stopped.
//
// Logic that waits or times out takes a Timing (its clock and its runner) when it is made, by
// default Timing::main(). Tests put a fake pair in its place (platform/testing/FakeTiming.h) and
// advance the fake clock instead of sleeping.
#include "base/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quorix {

using Task = std::function<void()>;

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs the task later on the runner's thread (never in place, even when called from it).
    virtual void post(Task task) = 0;
    // Runs the task on the runner's thread once `delay` has passed on the runner's clock.
    virtual void postDelayed(std::chrono::milliseconds delay, Task task) = 0;
    // True on the runner's own thread.
    virtual bool isCurrent() const = 0;

    // The main thread's event loop.
    static TaskRunner& main();
};

// The clock and the runner that a piece of time-driven logic uses.
class Timing {
public:
    Timing(Clock& clock, TaskRunner& runner) : clock_(&clock), runner_(&runner) {}

    Clock& clock() const { return *clock_; }
    TaskRunner& runner() const { return *runner_; }

    // The system clock and the main runner, unless a TimingOverride lives.
    static Timing main();

private:
    Clock* clock_;
    TaskRunner* runner_;
};

// While it lives, Timing::main() gives `timing` (tests install their fake pair this way before
// making the objects under test). Overrides nest; make and drop them on the main thread.
class TimingOverride {
public:
    explicit TimingOverride(Timing timing);
    ~TimingOverride();
    TimingOverride(const TimingOverride&) = delete;
    TimingOverride& operator=(const TimingOverride&) = delete;

private:
    friend class Timing;
    Timing timing_;
    TimingOverride* previous_;
};

// A one-shot or repeating timer on a runner. Starting it again replaces what was pending; stopping
// or destroying it cancels it, also from inside its own task. Use it on the runner's thread.
class Timer {
public:
    explicit Timer(TaskRunner& runner = Timing::main().runner()) : runner_(&runner) {}
    explicit Timer(const Timing& timing) : runner_(&timing.runner()) {}
    ~Timer() { stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(std::chrono::milliseconds delay, Task task);
    void startRepeating(std::chrono::milliseconds interval, Task task);
    void stop();
    bool isActive() const { return pending_ != nullptr; }

private:
    struct Pending {
        bool cancelled = false;
    };
    void schedule(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds delay, bool repeating,
                  std::shared_ptr<Task> task);

    TaskRunner* runner_;
    std::shared_ptr<Pending> pending_;
};

} // namespace quorix
