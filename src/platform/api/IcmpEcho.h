#pragma once
// ICMP echo ("ping") of one IPv4 host over the kernel's datagram ICMP socket, which needs no
// privilege where net.ipv4.ping_group_range admits the process's group. One echo goes out every
// period; an echo without reply within the time-out is reported as timed out. Delegate calls come
// on the echo's own thread; stop() waits for that thread, so none arrives after it returns.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quorix::net {

struct PingSummary {
    QString host;
    uint16_t sequence = 0;
    double rtt = 0; // seconds; 0 until a reply came
};

class IcmpEchoDelegate {
public:
    virtual ~IcmpEchoDelegate() = default;
    virtual void pingDidSend(const PingSummary&) {}
    virtual void pingDidReceiveReply(const PingSummary&) {}
    virtual void pingDidTimeout(const PingSummary&) {}
    virtual void pingDidReceiveUnexpectedReply(const PingSummary&) {}
    virtual void pingDidFailToSend(const PingSummary&, const QString& /*error*/) {}
    // The facility itself stopped working (the socket failed); no more echoes follow.
    virtual void pingDidFail(const QString& /*error*/) {}
};

class IcmpEcho {
public:
    IcmpEcho(QString host, IcmpEchoDelegate* delegate, double timeoutSeconds, double periodSeconds);
    ~IcmpEcho(); // stops
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // Opens the socket for the host (an IPv4 address). False, with the reason, when that fails.
    bool setup(QString* error = nullptr);
    // Starts sending after a successful set-up; a second call does nothing.
    void start();
    void stop();

    const QString& host() const { return host_; }
    bool isRunning() const { return thread_.joinable(); }

private:
    void run();

    QString host_;
    IcmpEchoDelegate* delegate_;
    double timeout_;
    double period_;
    uint32_t address_ = 0; // network order
    int fd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quorix::net
