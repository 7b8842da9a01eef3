#include "base/TaskRunner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <utility>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace quorix {

namespace {

// A task on its way to the main thread through Qt's event queue. Qt hands the event over under a
// lock of its own, which ThreadSanitizer cannot see (Qt is not built with it); the event states the
// hand-over itself: everything the posting thread did up to the event's making happens before the
// task runs, or before the event is dropped unrun.
class TaskEvent final : public QEvent {
public:
    explicit TaskEvent(Task task) : QEvent(type()), task_(std::move(task)) { handOver(); }
    ~TaskEvent() override { takeOver(); }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    void run()
    {
        takeOver();
        task_();
    }

private:
    void handOver()
    {
#ifdef __SANITIZE_THREAD__
        __tsan_release(this);
#endif
    }
    void takeOver()
    {
#ifdef __SANITIZE_THREAD__
        __tsan_acquire(this);
#endif
    }

    Task task_;
};

// Runs the task events on the main thread.
class TaskReceiver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != TaskEvent::type())
            return QObject::event(e);
        static_cast<TaskEvent*>(e)->run();
        return true;
    }
};

std::mutex receiverMutex;
TaskReceiver* receiver = nullptr; // of the current application object; guarded by receiverMutex

class MainTaskRunner final : public TaskRunner {
public:
    void post(Task task) override
    {
        std::lock_guard lock(receiverMutex);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        if (!receiver) {
            receiver = new TaskReceiver;
            receiver->moveToThread(app->thread());
            // It goes with the application object, and the tasks not run by then with it, as they
            // would if they had been posted to the application object itself.
            // (Deleted outside the lock: a task dropped then may post as it goes.)
            QObject::connect(app, &QObject::destroyed, [] {
                TaskReceiver* gone = nullptr;
                {
                    std::lock_guard lock(receiverMutex);
                    gone = std::exchange(receiver, nullptr);
                }
                delete gone;
            });
        }
        QCoreApplication::postEvent(receiver, new TaskEvent(std::move(task)));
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
