#include "base/Dispatch.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <pthread.h>

namespace quorix {

void dispatchMain(Task task)
{
    TaskRunner::main().post(std::move(task));
}

void dispatchMainAfter(int ms, Task task)
{
    TaskRunner::main().postDelayed(std::chrono::milliseconds(ms), std::move(task));
}

bool isMainThread()
{
    return TaskRunner::main().isCurrent();
}

// What the queue's thread works on. The thread holds it too, so that a thread left to end on its
// own (its queue released from inside a task) never reaches into a destroyed queue.
struct SerialQueue::State {
    using Due = std::pair<std::chrono::steady_clock::time_point, uint64_t>; // when, then order of posting

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::map<Due, Task> delayed;
    uint64_t nextOrder = 0;
    bool stopping = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // Delayed tasks that are due join the end of the line.
            const auto now = std::chrono::steady_clock::now();
            while (!delayed.empty() && delayed.begin()->first.first <= now) {
                tasks.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!tasks.empty()) {
                Task task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                task();
                task = nullptr; // what the task held goes before the lock is taken again
                lock.lock();
                continue;
            }
            if (stopping)
                return; // drained; delayed tasks not yet due are dropped
            if (delayed.empty())
                cv.wait(lock);
            else
                cv.wait_until(lock, delayed.begin()->first.first);
        }
    }
};

SerialQueue::SerialQueue(QString label)
    : label_(std::move(label))
    , state_(std::make_shared<State>())
    , thread_([state = state_] { state->run(); })
{
    // Thread names are limited to 15 characters; keep the tail, which is the distinctive part.
    const QByteArray name = label_.right(15).toUtf8();
    pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::post(Task task)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

void SerialQueue::postDelayed(std::chrono::milliseconds delay, Task task)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->delayed.emplace(State::Due{std::chrono::steady_clock::now() + delay, state_->nextOrder++}, std::move(task));
    }
    state_->cv.notify_one();
}

void SerialQueue::sync(const Task& task)
{
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    post([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

} // namespace quorix
