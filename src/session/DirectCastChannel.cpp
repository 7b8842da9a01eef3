#include "session/DirectCastChannel.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "control/QuorixGlobalCommands.h"
#include "model/QuorixGlobal.h"

#include "platform/api/AsyncSocket.h"

#include <QPointer>
#include <QVariantMap>

#include <mutex>

namespace quorix {

struct DirectCastChannel::Shared {
    std::atomic<int64_t> ticks {0};
    QPointer<DirectCastChannel> channel; // main thread only
};

namespace {

std::atomic<int64_t> heartbeatSequence {0};

// The direct-cast socket's delegate for the whole process. It forwards to the session that made
// the current socket for as long as that session exists.
class DirectCastRelay : public net::AsyncSocketDelegate {
public:
    static DirectCastRelay& instance()
    {
        static auto* relay = new DirectCastRelay; // never destroyed: sockets may call it to the end
        return *relay;
    }

    void bind(const std::shared_ptr<DirectCastChannel::Shared>& shared)
    {
        std::lock_guard lock(mutex_);
        target_ = shared;
    }

    void socketDidConnectToHost(net::AsyncSocket&, const QString& host, quint16 port) override
    {
        QX_LOGI("connect succeed view gcd socket did connect host:{},port:{}", host.toStdString(), port);
        if (port == DirectCastChannel::kPort)
            QX_LOGI("direct cast socket is connect~~~");
    }

    void socketDidReadData(net::AsyncSocket&, const QByteArray& data, long tag) override
    {
        if (tag != QuorixGlobalCommands::kDirectCastTag)
            return; // the first chunk of every connection is not examined
        std::shared_ptr<DirectCastChannel::Shared> shared;
        {
            std::lock_guard lock(mutex_);
            shared = target_.lock();
        }
        if (!shared)
            return;
        shared->ticks = 0;
        if (!data.contains("command"))
            return;
        const auto command = DirectCastChannel::command(data);
        if (!command)
            return;
        std::weak_ptr<DirectCastChannel::Shared> weak = shared;
        const int64_t value = *command;
        if (value != DirectCastChannel::kStartCommand && value != DirectCastChannel::kStopCommand)
            return;
        if (value == DirectCastChannel::kStartCommand)
            QX_LOGI("6, recv start command from receiver");
        else
            QX_LOGI("6, recv stop command from receiver");
        dispatchMain([weak, value] {
            auto target = weak.lock();
            if (!target || !target->channel)
                return;
            if (value == DirectCastChannel::kStartCommand)
                Q_EMIT target->channel->startCastCommand();
            else
                Q_EMIT target->channel->stopCastCommand();
        });
    }

private:
    std::mutex mutex_;
    std::weak_ptr<DirectCastChannel::Shared> target_;
};

} // namespace

DirectCastChannel::DirectCastChannel(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->channel = this;
    timer_.setInterval(kHeartbeatMs);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &DirectCastChannel::sendDirectCastHeartBeat);
}

DirectCastChannel::~DirectCastChannel() { shared_->channel = nullptr; }

QByteArray DirectCastChannel::heartbeat(const QString& host, int64_t cseq, const QString& name, bool casting)
{
    return QStringLiteral("OPTIONS rtsp://%1 RTSP/1.0\r\nCSeq: %2\r\nName: %3\r\nStatus: %4\r\nSystem: 1\r\n"
                          "Content-Length: 0\r\n\r\n")
        .arg(host)
        .arg(cseq)
        .arg(name)
        .arg(casting ? 1 : 0)
        .toUtf8();
}

std::optional<int64_t> DirectCastChannel::command(const QByteArray& chunk)
{
    if (!chunk.contains("command"))
        return std::nullopt;
    const qsizetype start = chunk.indexOf("{\"");
    if (start < 0) {
        QX_LOGI("Not Found");
        return std::nullopt;
    }
    const QVariant json = QuorixGlobal::dictionaryWithJsonString(QString::fromUtf8(chunk.mid(start)));
    const QVariantMap map = json.toMap();
    const auto it = map.find(QStringLiteral("command"));
    if (it == map.end())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = it->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

int64_t DirectCastChannel::nextSequence() { return heartbeatSequence.load(); }

int64_t DirectCastChannel::directCastTimeout() const { return shared_->ticks.load(); }

void DirectCastChannel::open(const QString& host)
{
    host_ = host;
    makeSocket();
    directCastStartTimer();
}

void DirectCastChannel::makeSocket()
{
    DirectCastRelay::instance().bind(shared_);
    QuorixGlobalCommands::createDirectCastTcpSocket(host_, kPort, &DirectCastRelay::instance());
}

void DirectCastChannel::directCastStartTimer()
{
    QX_LOGI("start directCast heartBeat!");
    timer_.stop();
    timer_.start();
}

void DirectCastChannel::directCastStopTimer() { timer_.stop(); }

void DirectCastChannel::sendDirectCastHeartBeat()
{
    if (++shared_->ticks >= kSilentTicks) {
        directCastStopTimer();
        makeSocket();
        directCastStartTimer();
        shared_->ticks = 0;
        QX_LOGI("direct cast heartbeat timed out, new socket to {}", host_.toStdString());
    }
    const bool casting = isMirroring_ && isMirroring_();
    QString name = UserDefaults::standard().string(QStringLiteral("QuorixMacClientName"));
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); // one header line, whatever the setting holds
    const QByteArray text = heartbeat(host_, heartbeatSequence.fetch_add(1), name, casting);
    QuorixGlobalCommands::directCastSendCommandToReceive(QString::fromUtf8(text));
}

} // namespace quorix
