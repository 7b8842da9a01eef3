#pragma once
// An ICMP echo for tests: it records the requests it is asked to send, and the test answers them
// (on its own thread) through the delegate it was made with.
#include "platform/api/IcmpEcho.h"

#include <vector>

namespace quorix::test {

class FakeIcmpEcho final : public net::IcmpEcho {
public:
    FakeIcmpEcho(QString host, net::IcmpEchoDelegate* delegate) : host(std::move(host)), delegate(delegate) {}

    bool setup(QString* error) override
    {
        if (!setupError.isEmpty() && error)
            *error = setupError;
        return setupError.isEmpty();
    }
    void start() override { started = true; }
    bool send(uint16_t sequence, QString* error) override
    {
        if (!sendError.isEmpty()) {
            if (error)
                *error = sendError;
            return false;
        }
        sent.push_back(sequence);
        return true;
    }
    void stop() override { stopped = true; }

    void reply(uint16_t sequence, double rttSeconds) { delegate->pingDidReceiveReply({host, sequence, rttSeconds}); }

    QString host;
    net::IcmpEchoDelegate* delegate;
    QString setupError;
    QString sendError;
    bool started = false;
    bool stopped = false;
    std::vector<uint16_t> sent;
};

} // namespace quorix::test
