#pragma once
// What the ICMP echo and the UDP port probe share: one socket to an IPv4 host, a thread that waits
// for its answers until stop(), and the probes still waiting for their answer, each with the time it
// left, so that an answer can be matched by its sequence number and timed. Each kind opens its own
// socket, writes its own probes and reads its own answers.
#include "platform/api/IcmpEcho.h"

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace quorix::net {

class ProbeSocket : public IcmpEcho {
public:
    ~ProbeSocket() override; // stops, closes

    void start() override;
    void stop() override;

protected:
    using Clock = std::chrono::steady_clock;

    ProbeSocket(QString host, IcmpEchoDelegate* delegate);

    static QString errorText(int error);

    // The host as an IPv4 address, or false with the reason.
    bool parseHost(in_addr* address, QString* error) const;
    // Takes `fd` (opened for `address`) as the socket; closes it and gives the reason on failure.
    bool adopt(int fd, in_addr address, QString* error);
    // False with "not set up" before a successful adopt().
    bool ready(QString* error) const;

    // Remembers probe `sequence` as sent now; the oldest is forgotten beyond a bound.
    void sent(uint16_t sequence);
    // A probe that could not go out for the error number `err`: forgotten, its reason in `error`
    // (if given); returns false, the send's result.
    bool unsent(uint16_t sequence, int err, QString* error);
    // The answer to probe `sequence` came at `received`: the delegate hears its round trip, or that it
    // matches no probe waiting.
    void answered(uint16_t sequence, Clock::time_point received);

    // The socket had `revents` (POLLIN, POLLERR, POLLNVAL); false ends the thread.
    virtual bool readable(short revents) = 0;

    const QString host_;
    IcmpEchoDelegate* const delegate_;
    uint32_t address_ = 0; // network order
    int fd_ = -1;

private:
    void run();

    int wakeFd_ = -1;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<uint16_t, Clock::time_point> outstanding_;
};

} // namespace quorix::net
