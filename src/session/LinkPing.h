#pragma once
// The link-quality ping of a session: ICMP echoes to the receiver every 0.9 s (3.0 s time-out),
// each outcome turned into a signal level on the main thread. Start and stop run on the shared
// ping queue, so the echo object is never made and dropped from two threads at once.
#include "platform/api/IcmpEcho.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace quorix {

enum class SignalLevel { Green, Yellow, Red };

// Round trip in milliseconds: above 100 red, below 50 green, 50 to 100 yellow.
SignalLevel signalLevelForRoundTrip(double milliseconds);
// "ic_signal_green", "ic_signal_yellow", "ic_signal_red".
QString signalImageName(SignalLevel level);

class LinkPing : public std::enable_shared_from_this<LinkPing>, public net::IcmpEchoDelegate {
public:
    static constexpr double kTimeout = 3.0;
    static constexpr double kPeriod = 0.9;

    // `onLevel` runs on the main thread for every reply, time-out and unexpected reply.
    static std::shared_ptr<LinkPing> create(std::function<void(SignalLevel)> onLevel);
    ~LinkPing() override;

    // Both queue their work on the ping queue (or run in place without one).
    void pingTV(const QString& host);
    void stopPing();

    // Ping-queue side (also used directly by tests).
    void runWithHostName(const QString& host);
    void stopNow();
    bool isPinging() const;

private:
    explicit LinkPing(std::function<void(SignalLevel)> onLevel) : onLevel_(std::move(onLevel)) {}
    void onPingQueue(std::function<void()> work);
    void report(SignalLevel level);

    void pingDidReceiveReply(const net::PingSummary& summary) override;
    void pingDidTimeout(const net::PingSummary& summary) override;
    void pingDidReceiveUnexpectedReply(const net::PingSummary& summary) override;
    void pingDidFailToSend(const net::PingSummary& summary, const QString& error) override;
    void pingDidFail(const QString& error) override;

    std::function<void(SignalLevel)> onLevel_;
    mutable std::mutex mutex_;
    std::unique_ptr<net::IcmpEcho> ping_;
};

} // namespace quorix
