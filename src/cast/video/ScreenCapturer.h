#pragma once
// Runs one screen source on its own thread: every frame interval it looks whether the screen
// changed, grabs it when it did and hands the picture to the frame handler, then calls the tick
// handler. When the display goes away the stopped handler runs once and the thread ends. All
// handlers run on the capture thread, one after another.
#include "platform/api/ScreenSource.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorix::platform {

class ScreenCapturer {
public:
    struct Handlers {
        std::function<void(std::shared_ptr<CapturedFrame>)> frame;
        std::function<void()> tick;    // after each interval's frame, if any
        std::function<void()> stopped; // the display went away
    };

    // `threadName` names the capture thread (at most 15 characters are kept).
    ScreenCapturer(std::shared_ptr<ScreenSource> source, double frameIntervalSeconds, QString threadName);
    ~ScreenCapturer(); // stops
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    void start(Handlers handlers);
    // Ends the thread and waits for it; no handler runs after this returns. Not from a handler.
    void stop();
    bool isRunning() const { return running_.load(); }
    QSize sourceSize() const { return source_->size(); }

private:
    void run();

    std::shared_ptr<ScreenSource> source_;
    const std::int64_t intervalUs_;
    QString threadName_;
    Handlers handlers_;
    std::atomic<bool> running_ {false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
    std::thread thread_;
};

} // namespace quorix::platform
