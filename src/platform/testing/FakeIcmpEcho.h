#pragma once
// ICMP echoes for tests. FakeIcmpEcho records the requests it is asked to send, and the test
// answers them (on its own thread) through the delegate it was made with. FakeIcmpHosts makes
// echoes that answer by themselves, as a host on the test's network would: each request after the
// round trip set, on the runner of the timing given (a fake clock's, so the test decides when).
#include "base/TaskRunner.h"
#include "platform/api/IcmpEcho.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

class FakeIcmpHosts {
public:
    using Factory = std::function<std::unique_ptr<net::IcmpEcho>(const QString& host, net::IcmpEchoDelegate*)>;

    explicit FakeIcmpHosts(Timing timing = Timing::main(),
                           std::optional<std::chrono::milliseconds> roundTrip = std::chrono::milliseconds(1))
        : state_(std::make_shared<State>(timing, roundTrip))
    {
    }

    // Makes the echoes; they may outlive this object.
    Factory echoes() const
    {
        return [state = state_](const QString& host, net::IcmpEchoDelegate* delegate) {
            return std::make_unique<Echo>(state, host, delegate);
        };
    }
    // The round trip of the requests sent from now on; none: they are never answered.
    void setRoundTrip(std::optional<std::chrono::milliseconds> roundTrip) { state_->roundTrip = roundTrip; }
    // Requests sent so far by every echo made.
    int requests() const { return state_->requests.load(); }

private:
    struct State {
        State(Timing t, std::optional<std::chrono::milliseconds> r) : timing(t), roundTrip(r) {}
        Timing timing;
        std::optional<std::chrono::milliseconds> roundTrip; // the runner's thread only
        std::atomic<int> requests {0};
    };

    class Echo final : public net::IcmpEcho {
    public:
        Echo(std::shared_ptr<State> state, QString host, net::IcmpEchoDelegate* delegate)
            : state_(std::move(state)), host_(std::move(host)), delegate_(delegate)
        {
        }
        ~Echo() override { stop(); }

        bool setup(QString*) override { return true; }
        void start() override {}
        bool send(uint16_t sequence, QString*) override
        {
            ++state_->requests;
            if (!state_->roundTrip)
                return true;
            const std::chrono::milliseconds roundTrip = *state_->roundTrip;
            state_->timing.runner().postDelayed(roundTrip, [alive = std::weak_ptr<int>(alive_), delegate = delegate_,
                                                            summary = net::PingSummary {host_, sequence,
                                                                                        roundTrip.count() / 1000.0}] {
                if (alive.lock())
                    delegate->pingDidReceiveReply(summary);
            });
            return true;
        }
        void stop() override { alive_.reset(); } // the answers under way are dropped

    private:
        std::shared_ptr<State> state_;
        QString host_;
        net::IcmpEchoDelegate* delegate_;
        std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    };

    std::shared_ptr<State> state_;
};

} // namespace quorix::test
