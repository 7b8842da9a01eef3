/*
 * Keeps a regular heartbeat going to the receiver and turns the bytes that come back into start
 * and stop signals. Incoming data reaches a relay shared by the whole process, which reassembles
 * commands under a mutex and then queues each signal to the main thread. The relay and the channel
 * meet in one shared block. Each heartbeat raises a tick counter there and an examined read zeroes
 * it, so a silent link runs up to the limit and gets a new socket.
 */
#include "session/DirectCastChannel.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "control/QuorixGlobalCommands.h"
#include "protocol/DirectCastWire.h"

#include "platform/api/AsyncSocket.h"

#include <QPointer>

#include <mutex>

namespace quorix {

// The channel owns this block and the relay keeps only a weak reference, so a read that comes
// after the channel has gone finds nothing to lock. The counter is atomic because the relay resets
// it while the heartbeat raises it.
struct DirectCastChannel::Shared {
    std::atomic<int64_t> ticks {0};
    QPointer<DirectCastChannel> channel; // main thread only
    Clock* clock = nullptr;              // the channel's; answers from any thread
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

    // Called before each new socket is made.
    void bind(const std::shared_ptr<DirectCastChannel::Shared>& shared)
    {
        std::lock_guard lock(mutex_);
        target_ = shared;
        reader_.clear();
        // The null forces a clear at the next read even when the new socket is allocated at the
        // old one's address, which comparing addresses alone would miss.
        readerSocket_ = nullptr;
    }

    void socketDidConnectToHost(net::AsyncSocket&, const QString& host, quint16 port) override
    {
        QX_LOGI("connect succeed view gcd socket did connect host:{},port:{}", host.toStdString(), port);
        if (port == DirectCastChannel::kPort)
            QX_LOGI("direct cast socket is connect~~~");
    }

    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override
    {
        std::shared_ptr<DirectCastChannel::Shared> shared;
        std::vector<int64_t> commands;
        {
            std::lock_guard lock(mutex_);
            if (&sock != readerSocket_) { // a new connection: nothing of the last one carries over
                reader_.clear();
                readerSocket_ = &sock;
            }
            shared = target_.lock();
            const Clock& clock = shared && shared->clock ? *shared->clock : Clock::system();
            // The reader gets the bytes before the tag is checked, so a command begun in an
            // unexamined first read can still be completed by the next one.
            commands = reader_.take(data, clock.now());
        }
        if (tag != QuorixGlobalCommands::kDirectCastTag)
            return; // the first read of every connection is not examined: its commands are not acted on
        if (!shared)
            return;
        shared->ticks = 0;
        for (const int64_t value : commands) {
            if (value != direct_cast::kStartCommand && value != direct_cast::kStopCommand)
                continue;
            if (value == direct_cast::kStartCommand)
                QX_LOGI("6, recv start command from receiver");
            else
                QX_LOGI("6, recv stop command from receiver");
            // The channel pointer may be read only on the main thread, and the session may end
            // while this waits in the queue, so both are checked again there.
            dispatchMain([weak = std::weak_ptr<DirectCastChannel::Shared>(shared), value] {
                auto target = weak.lock();
                if (!target || !target->channel)
                    return;
                if (value == direct_cast::kStartCommand)
                    Q_EMIT target->channel->startCastCommand();
                else
                    Q_EMIT target->channel->stopCastCommand();
            });
        }
    }

private:
    std::mutex mutex_;
    std::weak_ptr<DirectCastChannel::Shared> target_;
    DirectCastReader reader_;                       // the bytes of the current connection
    const net::AsyncSocket* readerSocket_ = nullptr; // whose bytes reader_ holds
};

} // namespace

DirectCastChannel::DirectCastChannel(Timing timing, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), timer_(timing)
{
    shared_->channel = this;
    shared_->clock = &timing.clock();
}

DirectCastChannel::~DirectCastChannel() { shared_->channel = nullptr; }

QByteArray DirectCastChannel::heartbeat(const QString& host, int64_t cseq, const QString& name, bool casting)
{
    return direct_cast::heartbeat(host, cseq, name, casting);
}

// fetch_add returns the value before the increment, so at 5 this returns 5, the next heartbeat
// carries 5 and the counter moves to 6.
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
    // Binding comes first, so the new socket's earliest callbacks already find this session as
    // their target.
    DirectCastRelay::instance().bind(shared_);
    QuorixGlobalCommands::createDirectCastTcpSocket(host_, kPort, &DirectCastRelay::instance());
}

void DirectCastChannel::directCastStartTimer()
{
    QX_LOGI("start directCast heartBeat!");
    timer_.stop();
    timer_.startRepeating(kHeartbeat, [this] { sendDirectCastHeartBeat(); });
}

void DirectCastChannel::directCastStopTimer() { timer_.stop(); }

void DirectCastChannel::close()
{
    directCastStopTimer();
    QuorixGlobalCommands::dropDirectCastSocket();
}

void DirectCastChannel::sendDirectCastHeartBeat()
{
    // With a limit of 7, six silent ticks pass and the seventh replaces the socket. That same tick
    // then still sends its heartbeat, after the replacement.
    if (++shared_->ticks >= kSilentTicks) {
        directCastStopTimer();
        makeSocket();
        directCastStartTimer();
        shared_->ticks = 0;
        QX_LOGI("direct cast heartbeat timed out, new socket to {}", host_.toStdString());
    }
    const bool casting = isMirroring_ && isMirroring_();
    const QString name = UserDefaults::standard().string(QStringLiteral("QuorixMacClientName"));
    const QByteArray text = heartbeat(host_, heartbeatSequence.fetch_add(1), name, casting);
    QuorixGlobalCommands::directCastSendCommandToReceive(QString::fromUtf8(text));
}

} // namespace quorix
