#pragma once
// Queues of work. The main queue is the Qt event loop of the application's thread; a
// SerialQueue is one named worker thread running its tasks one after another in order.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorix {

using Task = std::function<void()>;

// Runs the task on the main thread's event loop (later, even when called from the main thread).
void dispatchMain(Task task);
// Runs the task on the main thread after `ms` milliseconds.
void dispatchMainAfter(int ms, Task task);
bool isMainThread();

class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // finishes the queued tasks, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    void async(Task task);
    // Runs the task on the queue and waits for it. Called from the queue itself, runs it in place.
    void sync(const Task& task);
    bool isCurrent() const;

private:
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace quorix
