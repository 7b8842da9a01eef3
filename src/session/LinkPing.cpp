#include "session/LinkPing.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"

namespace quorix {

SignalLevel signalLevelForRoundTrip(double ms)
{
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

std::shared_ptr<LinkPing> LinkPing::create(std::function<void(SignalLevel)> onLevel)
{
    return std::shared_ptr<LinkPing>(new LinkPing(std::move(onLevel)));
}

LinkPing::~LinkPing() { stopNow(); }

void LinkPing::onPingQueue(std::function<void()> work)
{
    if (SerialQueue* queue = QuorixGlobal::getPingQueue())
        queue->async(std::move(work));
    else
        work();
}

void LinkPing::pingTV(const QString& host)
{
    onPingQueue([self = shared_from_this(), host] { self->runWithHostName(host); });
}

void LinkPing::stopPing()
{
    onPingQueue([self = shared_from_this()] { self->stopNow(); });
}

void LinkPing::runWithHostName(const QString& host)
{
    std::lock_guard lock(mutex_);
    if (ping_)
        return;
    auto ping = std::make_unique<net::IcmpEcho>(host, this, kTimeout, kPeriod);
    QString error;
    if (!ping->setup(&error)) {
        QX_LOGW("failed to start ping ({})", error.toStdString());
        return;
    }
    ping->start();
    ping_ = std::move(ping);
}

void LinkPing::stopNow()
{
    std::unique_ptr<net::IcmpEcho> ping;
    {
        std::lock_guard lock(mutex_);
        ping = std::move(ping_);
    }
    ping.reset(); // joins the echo thread outside the lock
}

bool LinkPing::isPinging() const
{
    std::lock_guard lock(mutex_);
    return ping_ != nullptr;
}

void LinkPing::report(SignalLevel level)
{
    std::weak_ptr<LinkPing> weak = weak_from_this();
    dispatchMain([weak, level] {
        if (auto self = weak.lock(); self && self->onLevel_)
            self->onLevel_(level);
    });
}

void LinkPing::pingDidReceiveReply(const net::PingSummary& summary)
{
    report(signalLevelForRoundTrip(summary.rtt * 1000.0));
}

void LinkPing::pingDidTimeout(const net::PingSummary& summary)
{
    QX_LOGI("ping didTimeoutWithSummary : {} #{}", summary.host.toStdString(), summary.sequence);
    report(SignalLevel::Red);
}

void LinkPing::pingDidReceiveUnexpectedReply(const net::PingSummary& summary)
{
    QX_LOGI("ping didReceiveUnexpectedReplyWithSummary : {} #{}", summary.host.toStdString(), summary.sequence);
    report(SignalLevel::Red);
}

void LinkPing::pingDidFailToSend(const net::PingSummary& summary, const QString& error)
{
    QX_LOGI("ping didFailToSendPingWithSummary : {} #{} ({})", summary.host.toStdString(), summary.sequence,
            error.toStdString());
}

void LinkPing::pingDidFail(const QString& error)
{
    QX_LOGW("********* didFailWithError : {}", error.toStdString());
    std::weak_ptr<LinkPing> weak = weak_from_this();
    onPingQueue([weak] {
        if (auto self = weak.lock())
            self->stopNow();
    });
}

} // namespace quorix
