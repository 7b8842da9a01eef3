#pragma once
// The link-quality ping of a session: an ICMP echo to the receiver every 0.9 s, each given 3.0 s
// for its reply, every outcome turned into a signal level. The sends and the time-outs run on the
// timing it is given; replies, which come on the echo's own thread, are handed to the timing's
// runner, where the level is reported.
//
// Where the system refuses the ICMP socket (an ordinary user on Debian), the round trip is timed by
// the UDP port probe instead (net::IcmpEcho::createPortProbe), at the same pace and with the same
// levels; the switch is logged once per ping.
#include "base/TaskRunner.h"
#include "platform/api/IcmpEcho.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <memory>

namespace quorix {

enum class SignalLevel { Green, Yellow, Red };

// Round trip in milliseconds: above 100 red, below 50 green, 50 to 100 yellow.
SignalLevel signalLevelForRoundTrip(double milliseconds);
// "ic_signal_green", "ic_signal_yellow", "ic_signal_red".
QString signalImageName(SignalLevel level);

class LinkPing : public std::enable_shared_from_this<LinkPing>, public net::IcmpEchoDelegate {
public:
    static constexpr std::chrono::milliseconds kTimeout {3000};
    static constexpr std::chrono::milliseconds kPeriod {900};
    using EchoFactory = std::function<std::unique_ptr<net::IcmpEcho>(const QString& host, net::IcmpEchoDelegate*)>;

    // `onLevel` runs on the timing's runner for every reply, time-out and unexpected reply. The
    // echoes come from `echoes` and, where an echo cannot be set up, from `probes`; with neither
    // given, the platform's ICMP echo and UDP port probe. Echoes given without probes have no
    // fallback (a test's fake echoes never lead to the real network).
    static std::shared_ptr<LinkPing> create(std::function<void(SignalLevel)> onLevel,
                                            const Timing& timing, EchoFactory echoes = {},
                                            EchoFactory probes = {});
    ~LinkPing() override;

    // Starts pinging `host` (nothing when it pings already); the first echo goes at once.
    void pingTV(const QString& host);
    void stopPing();
    bool isPinging() const { return bool(echo_); }

private:
    LinkPing(std::function<void(SignalLevel)> onLevel, const Timing& timing, EchoFactory echoes, EchoFactory probes);
    std::unique_ptr<net::IcmpEcho> setUpEcho(const QString& host);
    void sendEcho();
    void timedOut(uint16_t sequence);
    void replied(const net::PingSummary& summary);
    void report(SignalLevel level);
    // Runs `work` on the runner while this ping and its current echo live.
    void onRunner(std::function<void(LinkPing&)> work);

    void pingDidReceiveReply(const net::PingSummary& summary) override;
    void pingDidReceiveUnexpectedReply(const net::PingSummary& summary) override;
    void pingDidFail(const QString& error) override;

    std::function<void(SignalLevel)> onLevel_;
    Timing timing_;
    EchoFactory echoes_;
    EchoFactory probes_;
    bool probing_ = false; // the echo was refused once: every later start goes to the probe
    Timer sendTimer_;
    QString host_;
    std::unique_ptr<net::IcmpEcho> echo_;
    std::atomic<uint64_t> generation_ {0}; // bumped by every stop: late replies of an earlier echo are dropped
    uint16_t nextSequence_ = 0;
    std::set<uint16_t> outstanding_; // sequences sent, until replied or timed out
};

} // namespace quorix
