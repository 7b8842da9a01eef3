#include "base/TaskRunner.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace quorix {

namespace {

class MainTaskRunner final : public TaskRunner {
public:
    void post(Task task) override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }

    void postDelayed(std::chrono::milliseconds delay, Task task) override
    {
        // A timer belongs to the thread that starts it: start it on the main thread.
        post([delay, task = std::move(task)]() mutable {
            QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(task));
        });
    }

    bool isCurrent() const override
    {
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
};

TimingOverride* currentOverride = nullptr;

} // namespace

TaskRunner& TaskRunner::main()
{
    static MainTaskRunner runner;
    return runner;
}

Timing Timing::main()
{
    if (currentOverride)
        return currentOverride->timing_;
    return Timing(Clock::system(), TaskRunner::main());
}

TimingOverride::TimingOverride(Timing timing) : timing_(timing), previous_(currentOverride)
{
    currentOverride = this;
}

TimingOverride::~TimingOverride()
{
    currentOverride = previous_;
}

void Timer::start(std::chrono::milliseconds delay, Task task)
{
    stop();
    pending_ = std::make_shared<Pending>();
    schedule(pending_, delay, false, std::make_shared<Task>(std::move(task)));
}

void Timer::startRepeating(std::chrono::milliseconds interval, Task task)
{
    stop();
    pending_ = std::make_shared<Pending>();
    schedule(pending_, interval, true, std::make_shared<Task>(std::move(task)));
}

void Timer::stop()
{
    if (pending_)
        pending_->cancelled = true;
    pending_.reset();
}

void Timer::schedule(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds delay, bool repeating,
                     std::shared_ptr<Task> task)
{
    // The posted task holds the pending mark, not the timer: a timer gone or stopped is seen as a
    // cancelled mark and nothing runs.
    runner_->postDelayed(delay, [this, pending, delay, repeating, task] {
        if (pending->cancelled)
            return;
        if (repeating)
            schedule(pending, delay, true, task); // before the task, which may stop the timer
        else
            pending_.reset();
        (*task)();
    });
}

} // namespace quorix
