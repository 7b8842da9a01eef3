#pragma once
// Queues of work. The main queue is the Qt event loop of the application's thread; a
// SerialQueue is one named worker thread running its tasks one after another in order.
#include "base/TaskRunner.h"

#include <QString>

#include <memory>
#include <thread>

namespace quorix {

// Runs the task on the main thread's event loop (later, even when called from the main thread).
void dispatchMain(Task task);
// Runs the task on the main thread after `ms` milliseconds.
void dispatchMainAfter(int ms, Task task);
bool isMainThread();

class SerialQueue final : public TaskRunner {
public:
    explicit SerialQueue(QString label);
    // Finishes the tasks due now, then joins the thread. When the last owner lets go of the queue
    // from inside one of its own tasks, the thread is not joined (it cannot join itself): it
    // finishes what is due once that task returns and then ends on its own.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    void async(Task task) { post(std::move(task)); }
    // Runs the task on the queue and waits for it. Called from the queue itself, runs it in place.
    void sync(const Task& task);

    void post(Task task) override;
    void postDelayed(std::chrono::milliseconds delay, Task task) override;
    bool isCurrent() const override;

private:
    struct State;

    QString label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace quorix
