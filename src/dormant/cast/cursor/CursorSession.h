#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the cursor position
// sender the client once had (src/dormant/CMakeLists.txt).
//
// Sends where this computer's mouse cursor is, and whether it shows, to a receiver as 32-byte UDP
// datagrams (dormant/protocol/CursorDatagram.h), the position scaled from the reference screen to
// 1920 x 1080. A 10 ms timer on the main runner samples the position; the sender runs on a runner
// of its own and sends at most one datagram every 16 ms, sleeping until its next slot in between.
// An instance runs one period: start once, stop once.
//
//   auto cursor = std::make_shared<CursorSession>(host, port);
//   cursor->start();
//   ...
//   cursor->stop();
#include "platform/api/AsyncUdpSocket.h"
#include "dormant/platform/api/CursorSource.h"

#include "base/TaskRunner.h"

#include <QPointF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix {

class SerialQueue;

class CursorSession : public net::AsyncUdpSocketDelegate, public std::enable_shared_from_this<CursorSession> {
public:
    static constexpr int kSendIntervalMs = 16;
    static constexpr int kSampleIntervalMs = 10;

    // What the session reads from around it; the defaults are the real ones.
    struct Environment {
        std::shared_ptr<platform::CursorSource> cursor; // the X11 source of $DISPLAY when null
        std::optional<Timing> sampling;                 // Timing::main() when none
        // The sender's clock and runner; the system clock and a thread "cursor" of its own when none.
        std::optional<Timing> sending;
    };

    // `host` and `port` (used as 16 bits): the receiver's address.
    static std::shared_ptr<CursorSession> create(QString host, std::int64_t port, Environment env = {});
    ~CursorSession() override;
    CursorSession(const CursorSession&) = delete;
    CursorSession& operator=(const CursorSession&) = delete;

    void start();
    void stop();

    std::int64_t screenWidth() const { return screenWidth_; }
    std::int64_t screenHeight() const { return screenHeight_; }
    std::uint64_t datagramsSent() const { return sent_.load(); }
    // The last sampled position (points, y from the bottom).
    QPointF globalPoint() const;

    // The timer's work: samples the position.
    void updateMouseLocation();

private:
    CursorSession(QString host, std::int64_t port, Environment env);
    void initVals();
    void startTimer();
    void stopTimer();
    // One pass of the sender: sends when the slot has come, then sleeps until the next one.
    void updateCursorTask();
    std::int64_t nowMs() const;

    QString mHost_;
    std::int64_t cursorPort_;
    Environment env_;
    std::shared_ptr<SerialQueue> ownQueue_; // the sender's thread when no runner was given
    Timing sampling_;
    Timing sending_;
    std::shared_ptr<net::AsyncUdpSocket> mCursorSocket_;
    std::unique_ptr<Timer> cursorTimer_;
    std::int64_t screenWidth_ = 0;
    std::int64_t screenHeight_ = 0;
    std::atomic<std::int64_t> curTime_ {0};
    mutable std::mutex pointMutex_;
    QPointF globalPoint_;
    std::atomic<bool> shouldRun_ {false};
    std::atomic<bool> started_ {false};
    std::atomic<std::uint64_t> sent_ {0};
};

} // namespace quorix
