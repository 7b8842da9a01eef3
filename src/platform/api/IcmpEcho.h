#pragma once
// ICMP echo ("ping") of one IPv4 host over the kernel's datagram ICMP socket, which needs no
// privilege where net.ipv4.ping_group_range admits the process's group. The echo sends one request
// each time it is asked and matches the replies to the requests by sequence number, measuring each
// round trip; when to send and when to give up waiting is its owner's business. Delegate calls
// come on the echo's own thread; stop() waits for that thread, so none arrives after it returns.
//
// Where the ICMP socket is refused (net.ipv4.ping_group_range leaves the user out, as it does on
// Debian), createPortProbe() times the round trip another way through the same interface: a UDP
// datagram to a port of the host that nothing serves, answered by the host's kernel with an ICMP
// "port unreachable" that an ordinary socket receives with IP_RECVERR. It opens no connection to
// any service of the host. A datagram answered with data, or with another error, counts as lost:
// it gets no reply.
#include <QString>

#include <cstdint>
#include <memory>

namespace quorix::net {

struct PingSummary {
    QString host;
    uint16_t sequence = 0;
    double rtt = 0; // seconds; 0 until a reply came
};

class IcmpEchoDelegate {
public:
    virtual ~IcmpEchoDelegate() = default;
    virtual void pingDidReceiveReply(const PingSummary&) {}
    // A reply that matches no request sent (or not from the host).
    virtual void pingDidReceiveUnexpectedReply(const PingSummary&) {}
    // The facility itself stopped working (the socket failed); no more replies follow.
    virtual void pingDidFail(const QString& /*error*/) {}
};

class IcmpEcho {
public:
    // The platform's echo of `host`; nothing is opened until setup().
    static std::unique_ptr<IcmpEcho> create(QString host, IcmpEchoDelegate* delegate);
    // The UDP port probe of `host` (see above); nothing is opened until setup().
    static std::unique_ptr<IcmpEcho> createPortProbe(QString host, IcmpEchoDelegate* delegate);
    // The port the probe sends to: the first of the range traceroute sends to, which no service
    // of a receiver uses.
    static constexpr uint16_t kProbePort = 33434;

    virtual ~IcmpEcho() = default; // stops

    // Opens the socket for the host (an IPv4 address). False, with the reason, when that fails.
    virtual bool setup(QString* error = nullptr) = 0;
    // Starts taking replies after a successful set-up; a second call does nothing.
    virtual void start() = 0;
    // Sends one echo request now. False, with the reason, when it could not go out.
    virtual bool send(uint16_t sequence, QString* error = nullptr) = 0;
    virtual void stop() = 0;
};

} // namespace quorix::net
