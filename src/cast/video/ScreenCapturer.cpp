/*
 * Paces a capture loop by due times instead of fixed sleeps, so the time spent grabbing and in the
 * handlers does not lengthen the interval. Between rounds the thread waits on a condition
 * variable, which lets stop() cut the wait short.
 */
#include "cast/video/ScreenCapturer.h"

#include <pthread.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>

namespace quorix::platform {

// Kept in whole microseconds and never under 1000: 0.05 seconds become 50000, and an interval of 0
// still leaves a millisecond between rounds.
ScreenCapturer::ScreenCapturer(std::shared_ptr<ScreenSource> source, double frameIntervalSeconds, QString threadName)
    : source_(std::move(source)), intervalUs_(std::max<std::int64_t>(1000, std::int64_t(frameIntervalSeconds * 1e6))),
      threadName_(std::move(threadName))
{
}

ScreenCapturer::~ScreenCapturer()
{
    stop();
}

void ScreenCapturer::start(Handlers handlers)
{
    // A thread that ended because its display went away stays joinable, so a new start needs a
    // stop() first.
    if (thread_.joinable())
        return;
    handlers_ = std::move(handlers);
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void ScreenCapturer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
    // A thread cannot join itself: called on the capture thread, this only requests the end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    running_ = false;
}

void ScreenCapturer::run()
{
    const QByteArray name = threadName_.left(15).toUtf8();
    pthread_setname_np(pthread_self(), name.constData());
    std::int64_t next = monotonicUs();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const auto wait = std::chrono::microseconds(std::max<std::int64_t>(0, next - monotonicUs()));
            if (cv_.wait_for(lock, wait, [this] { return stopRequested_; }))
                break;
        }
        // With an interval of 50 ms, a round due at 100 that wakes at 170 would be due next at
        // 150; as that has passed, it becomes 220.
        next += intervalUs_;
        // A late wake-up does not make a burst: the schedule moves on from now.
        if (const std::int64_t now = monotonicUs(); next < now)
            next = now + intervalUs_;
        if (!source_->isAlive()) {
            running_ = false;
            if (handlers_.stopped)
                handlers_.stopped();
            return;
        }
        if (source_->hasChanged()) {
            if (auto frame = source_->grab(); frame && handlers_.frame)
                handlers_.frame(std::move(frame));
        }
        if (handlers_.tick)
            handlers_.tick();
    }
}

} // namespace quorix::platform
