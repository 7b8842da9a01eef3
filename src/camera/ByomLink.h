#pragma once
// The byte stream a camera-bridge control speaks over: one TCP connection to the receiver, used by
// the control's own worker thread with blocking calls that each wait a bounded time. Another thread
// may only interrupt() it: every wait in progress or to come ends at once, and the descriptor is
// closed later by its owner, after the worker has ended (so no descriptor is reused under it).
#include "base/Clock.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorix::camera {

class ByomLink {
public:
    enum class Read { Data, Timeout, Closed, Error };

    virtual ~ByomLink() = default;
    // Connects within `timeout`; false when refused, not completed in time, or interrupted.
    virtual bool connect(const QString& host, uint16_t port, std::chrono::milliseconds timeout) = 0;
    // Sends all of `bytes` within `timeout`; false on an error, a time-out or an interrupt.
    virtual bool send(const QByteArray& bytes, std::chrono::milliseconds timeout) = 0;
    // Waits up to `timeout` for bytes and reads what has arrived (at most `maxBytes`) into `out`.
    virtual Read receive(QByteArray& out, int maxBytes, std::chrono::milliseconds timeout) = 0;
    // Ends every wait now and makes later calls fail at once. Any thread.
    virtual void interrupt() = 0;
    // Closes the connection (owner's thread).
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

using ByomLinkFactory = std::function<std::unique_ptr<ByomLink>()>;

// The real link: an IPv4 TCP socket with keep-alive and no-delay.
std::unique_ptr<ByomLink> makeTcpLink();

// What a camera-bridge worker (ByomMonitor, ByomThread) uses of the world, for tests to replace.
struct ByomWorkerOptions {
    ByomLinkFactory makeLink;                             // default: the real TCP link
    Clock* clock = nullptr;                               // default: the system clock
    std::function<void(std::chrono::milliseconds)> pause; // default: a wait that requestEnd() ends
};

} // namespace quorix::camera
