/*
 * Measures the link by sending numbered echoes on a timer and reporting a signal level for each
 * outcome. A number stays in the outstanding set from its send until a reply or a time-out removes
 * it, and whichever comes first decides the level. Callbacks from the echo's thread are posted to
 * the runner, which is where the set is used. Each posted task carries the generation it was made
 * in, so stopping the ping makes the tasks still queued do nothing.
 */
#include "session/LinkPing.h"

#include "base/Log.h"

namespace quorix {

SignalLevel signalLevelForRoundTrip(double ms)
{
    // Both limits are exclusive: exactly 100 ms and exactly 50 ms are yellow.
    if (ms > 100)
        return SignalLevel::Red;
    if (ms < 50)
        return SignalLevel::Green;
    return SignalLevel::Yellow;
}

QString signalImageName(SignalLevel level)
{
    switch (level) {
    case SignalLevel::Green: return QStringLiteral("ic_signal_green");
    case SignalLevel::Yellow: return QStringLiteral("ic_signal_yellow");
    case SignalLevel::Red: break;
    }
    return QStringLiteral("ic_signal_red");
}

std::shared_ptr<LinkPing> LinkPing::create(std::function<void(SignalLevel)> onLevel, const Timing& timing,
                                           EchoFactory echoes, EchoFactory probes)
{
    return std::shared_ptr<LinkPing>(new LinkPing(std::move(onLevel), timing, std::move(echoes), std::move(probes)));
}

LinkPing::LinkPing(std::function<void(SignalLevel)> onLevel, const Timing& timing, EchoFactory echoes,
                   EchoFactory probes)
    : onLevel_(std::move(onLevel)), timing_(timing), sendTimer_(timing)
{
    if (echoes) {
        echoes_ = std::move(echoes);
        probes_ = std::move(probes);
    } else {
        echoes_ = [](const QString& host, net::IcmpEchoDelegate* delegate) { return net::IcmpEcho::create(host, delegate); };
        probes_ = probes ? std::move(probes) : EchoFactory([](const QString& host, net::IcmpEchoDelegate* delegate) {
            return net::IcmpEcho::createPortProbe(host, delegate);
        });
    }
}

LinkPing::~LinkPing() { stopPing(); }

void LinkPing::pingTV(const QString& host)
{
    if (echo_)
        return;
    auto echo = setUpEcho(host);
    if (!echo)
        return;
    echo->start();
    host_ = host;
    // Stored before the first send, because sendEcho() and the posted replies do nothing while
    // echo_ is empty.
    echo_ = std::move(echo);
    sendEcho();
    sendTimer_.startRepeating(kPeriod, [this] { sendEcho(); });
}

std::unique_ptr<net::IcmpEcho> LinkPing::setUpEcho(const QString& host)
{
    QString error;
    if (!probing_) {
        auto echo = echoes_(host, this);
        if (echo && echo->setup(&error))
            return echo;
        if (!probes_) {
            QX_LOGW("failed to start ping ({})", error.toStdString());
            return nullptr;
        }
        // Set before the probe is tried and not cleared by stopPing(), so later starts skip the
        // refused echo and its warning.
        probing_ = true;
        QX_LOGW("ping: no ICMP echo here ({}); timing the round trip by UDP datagrams to port {} of the receiver",
                error.toStdString(), net::IcmpEcho::kProbePort);
        error.clear();
    }
    auto probe = probes_ ? probes_(host, this) : nullptr;
    if (probe && probe->setup(&error))
        return probe;
    QX_LOGW("failed to start ping ({})", error.toStdString());
    return nullptr;
}

void LinkPing::stopPing()
{
    sendTimer_.stop();
    ++generation_;
    outstanding_.clear();
    // Moved out first, so isPinging() is already false while stop() waits for the thread to end.
    std::unique_ptr<net::IcmpEcho> echo = std::move(echo_);
    if (echo)
        echo->stop(); // joins the echo's thread: no reply arrives after this
}

void LinkPing::sendEcho()
{
    if (!echo_)
        return;
    // The number wraps after 65535, but with a send every 0.9 s and 3 s to answer only about four
    // are outstanding at once, so a number is settled long before it returns.
    const uint16_t sequence = nextSequence_++;
    QString error;
    if (!echo_->send(sequence, &error)) {
        QX_LOGI("ping didFailToSendPingWithSummary : {} #{} ({})", host_.toStdString(), sequence, error.toStdString());
        // A failed send is only logged: with no number recorded and no time-out posted, it reports
        // no level.
        return;
    }
    outstanding_.insert(sequence);
    // Held weakly so that a pending time-out doesn't keep the ping alive for up to three more
    // seconds.
    std::weak_ptr<LinkPing> weak = weak_from_this();
    const uint64_t generation = generation_;
    timing_.runner().postDelayed(kTimeout, [weak, sequence, generation] {
        if (auto self = weak.lock(); self && self->generation_ == generation)
            self->timedOut(sequence);
    });
}

void LinkPing::timedOut(uint16_t sequence)
{
    if (outstanding_.erase(sequence) == 0)
        return; // replied in time
    QX_LOGI("ping didTimeoutWithSummary : {} #{}", host_.toStdString(), sequence);
    report(SignalLevel::Red);
}

void LinkPing::replied(const net::PingSummary& summary)
{
    // One slow echo can report red twice: a reply after 3.2 s finds its number already removed by
    // the time-out at 3 s.
    if (outstanding_.erase(summary.sequence) == 0) {
        // Its time was up already: the late reply counts as unexpected.
        QX_LOGI("ping didReceiveUnexpectedReplyWithSummary : {} #{}", summary.host.toStdString(), summary.sequence);
        report(SignalLevel::Red);
        return;
    }
    // The round trip comes in seconds: 0.042 becomes 42 ms, which is green.
    report(signalLevelForRoundTrip(summary.rtt * 1000.0));
}

void LinkPing::report(SignalLevel level)
{
    if (onLevel_)
        onLevel_(level);
}

void LinkPing::onRunner(std::function<void(LinkPing&)> work)
{
    std::weak_ptr<LinkPing> weak = weak_from_this();
    // Read on the calling thread, often the echo's own, which is why the generation is atomic.
    const uint64_t generation = generation_;
    timing_.runner().post([weak, generation, work = std::move(work)] {
        if (auto self = weak.lock(); self && self->generation_ == generation && self->echo_)
            work(*self);
    });
}

void LinkPing::pingDidReceiveReply(const net::PingSummary& summary)
{
    onRunner([summary](LinkPing& self) { self.replied(summary); });
}

void LinkPing::pingDidReceiveUnexpectedReply(const net::PingSummary& summary)
{
    onRunner([summary](LinkPing& self) {
        QX_LOGI("ping didReceiveUnexpectedReplyWithSummary : {} #{}", summary.host.toStdString(), summary.sequence);
        self.report(SignalLevel::Red);
    });
}

void LinkPing::pingDidFail(const QString& error)
{
    QX_LOGW("********* didFailWithError : {}", error.toStdString());
    // Stopping joins the echo's thread, so it is posted to the runner; called directly from that
    // thread, it would wait for itself.
    onRunner([](LinkPing& self) { self.stopPing(); });
}

} // namespace quorix
