/*
 * Keeps one connection to the receiver's command port, authenticates on it, passes what it reads
 * to a single stored callback and reconnects after a drop. createSocketWithTimerOut() stores the
 * address, replaces any old socket and writes the auth block; later reconnects reuse that address.
 * Events of a socket that is no longer the current one are ignored. After a drop, a device in
 * session is retried with growing pauses, while without a device the attempts end after a fixed
 * window. A request's time limit is kept by a timer here, not by the socket.
 */
#include "control/QXGlobalSocket.h"

#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "platform/api/SocketFactory.h"
#include "protocol/CommandBlock.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/ResetRegistry.h"
#include "base/UserDefaults.h"

#include <algorithm>
#include <chrono>

namespace quorix {

namespace {

constexpr qint64 kFileSharePort = 56000;
// A receiver's answer longer than this is shown cut in the log.
constexpr qsizetype kMaxLoggedBytes = 2048;
const char* const kAuthWordKey = "QuorixAuthWord";
const char* const kDefaultAuthWord = "quorixm";

using std::chrono::milliseconds;

Clock& clock()
{
    return Timing::main().clock();
}

// Gives an empty QVariant when there was no error, so observers can tell a plain close from a
// failure.
QVariant errorObject(const net::SocketError& error)
{
    if (!error)
        return {};
    return QVariant::fromValue(QXError{error.domain, error.code});
}

} // namespace

QXGlobalSocket& QXGlobalSocket::sharedInstance()
{
    // Made once and kept for the whole process (its timer must never outlive the event loop's thread
    // at exit, so it is never destroyed).
    static QXGlobalSocket* instance = new QXGlobalSocket();
    return *instance;
}

std::shared_ptr<net::AsyncSocket> QXGlobalSocket::getSocket()
{
    return sharedInstance().socket_;
}

// A missing acknowledgement reported elsewhere leads to a reconnect here. The observer is not
// removed again because the instance lives as long as the process.
QXGlobalSocket::QXGlobalSocket()
{
    ResetRegistry::add("QXGlobalSocket", [this] { resetForTesting(); });
    NotificationCenter::defaultCenter().addObserver(notification::ackTimeOut, this,
                                                    [this](const Notification&) { notiReconnect(); });
}

// Port and word form a single argument: with the stored word "abc" it reads "sdcard 56000 abc".
// The default word is used when none is stored.
QByteArray QXGlobalSocket::authBlock()
{
    QString word = UserDefaults::standard().string(QString::fromLatin1(kAuthWordKey));
    if (word.isEmpty())
        word = QString::fromLatin1(kDefaultAuthWord);
    return CommandBlock::build(QStringLiteral("auth"),
                               {QStringLiteral("sdcard %1 %2").arg(kFileSharePort).arg(word)});
}

std::shared_ptr<net::AsyncSocket> QXGlobalSocket::createSocketWithTimerOut(const QString& ip, qint64 port,
                                                                           double timeoutSeconds)
{
    // Checked first, so a call with an unusable address leaves an existing connection alone.
    if (ip.isEmpty() || port == 0)
        return nullptr;

    // Retries to the same address keep the first start time, so that kAttemptWindow spans all of
    // them: a try at 0 s and another at 3 s both count from 0 s. Another address, or a call when
    // no attempt is running, opens a new window.
    const bool sameAttempt = isConnecttingSocket_ && (sevIP_.isEmpty() || sevIP_ == ip);
    if (!sameAttempt) {
        isConnecttingSocket_ = true;
        startcnetDevTime_ = clock().now();
    }
    sevIP_ = ip;
    sevPort_ = port;

    // disconnectTcp() takes the delegate off, so the old socket's end is not reported to this
    // class and the device has to be marked as disconnected here.
    if (socket_) {
        disconnectTcp();
        if (auto device = DataManage::sharedDataManage().curConnectDevice())
            device->setIsConnect(false);
    }

    socket_ = net::SocketFactory::main().createSocket(this, net::DelegateQueue::main());
    readQueued_ = false;
    lastAttempt_ = clock().now();
    connectedAt_.reset();
    if (backoff_.logsInFull())
        QX_LOGI("connect socket ip = {} ,port = {}", ip, port);
    net::SocketError error;
    // When the attempt cannot even be started, the state is put back and the caller gets null; no
    // retry is scheduled from here.
    if (!socket_->connectToHost(ip, quint16(port & 0xffff), timeoutSeconds, &error)) {
        if (error)
            QX_LOGE("CreateSocket 8121 failed: err ={}", error.description());
        socket_.reset();
        isConnecttingSocket_ = false;
        return nullptr;
    }
    socket_->setNoDelay(true);
    // Called at once and not on connection, so the auth block is the first thing queued on each
    // new socket, ahead of any command.
    auth();
    return socket_;
}

void QXGlobalSocket::auth()
{
    if (!socket_)
        return;
    socket_->writeData(authBlock(), net::AsyncSocket::kNoTimeout, 0);
    queueRead(0);
}

// The tag is recorded even if a read is already outstanding, but that read keeps its own: with a
// read waiting under tag 0, a call with 444 changes readTag_ only.
void QXGlobalSocket::queueRead(long tag)
{
    // One read is kept outstanding; every completed read queues the next.
    readTag_ = tag;
    if (socket_ && !readQueued_) {
        readQueued_ = true;
        socket_->readData(net::AsyncSocket::kNoTimeout, tag);
    }
}

// The time limit is for the answer; the write itself has none. Timer and callback are set before
// the socket is checked, so a request with a limit ends in timeOut even if nothing could be sent.
// The previous callback is replaced in every case, without being told.
void QXGlobalSocket::writeData(const QByteArray& data, double timeoutSeconds, long tag, bool removeTimer, ReadDataCb cb)
{
    if (removeTimer)
        removeRequestTimer();
    if (timeoutSeconds > 0)
        addRequestTimer(timeoutSeconds);
    readDataCb_ = std::move(cb);
    if (data.isEmpty() || !socket_)
        return;
    QX_LOGI("Global sendCmd = {}", CommandBlock::logText(data));
    socket_->writeData(data, net::AsyncSocket::kNoTimeout, tag);
}

void QXGlobalSocket::disconnectTcp()
{
    if (!socket_)
        return;
    QX_LOGI("global will disconnectTcp 8121");
    // The delegate goes first, otherwise the close would come back as a drop and start a
    // reconnect. Data already written still goes out, such as a goodbye. The address stays stored
    // for reCreateSocket().
    socket_->setDelegate(nullptr);
    socket_->disconnectAfterWriting();
    socket_.reset();
    readQueued_ = false;
}

void QXGlobalSocket::reCreateSocket()
{
    if (!sevIP_.isEmpty() && sevPort_ != 0)
        createSocketWithTimerOut(sevIP_, sevPort_, kConnectTimeout);
}

// An attempt already under way is left to finish; starting over would throw it away.
void QXGlobalSocket::notiReconnect()
{
    if (!isConnecttingSocket_)
        reCreateSocket();
}

void QXGlobalSocket::addRequestTimer(double seconds)
{
    // 3.0 s becomes 3000 ms; anything below one millisecond is raised to 1.
    requestTimer_.start(milliseconds(std::max(1, int(seconds * 1000.0))), [this] { requestTimerOut(); });
}

void QXGlobalSocket::removeRequestTimer()
{
    requestTimer_.stop();
}

void QXGlobalSocket::requestTimerOut()
{
    if (ReadDataCb cb = readDataCb_) // a copy: the callback may replace the stored one
        cb(QXError::timeOut(), {}, 0);
}

void QXGlobalSocket::socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16)
{
    // A replaced socket may still deliver an event, which must not change the state of its
    // successor.
    if (&sock != socket_.get())
        return;
    isConnecttingSocket_ = false;
    if (backoff_.failures() > ReconnectBackoff::kFullyLoggedAttempts)
        QX_LOGI("8121 socket didConnectToHost after {} failed attempts", backoff_.failures());
    else
        QX_LOGI("8121 socket didConnectToHost");
    connectedAt_ = clock().now(); // the back-off starts afresh once the connection proves good
    if (auto device = DataManage::sharedDataManage().curConnectDevice())
        device->setIsConnect(true);
    NotificationCenter::defaultCenter().post(notification::TcpSocketdidConnectNotification, host);
}

void QXGlobalSocket::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag)
{
    if (&sock != socket_.get())
        return;
    readQueued_ = false;
    // Read before the timer is stopped below, as it serves twice: to tell an answer from unasked
    // data, and to run on with the rest of the time. While a request is waiting, readLog_ is not
    // consulted, so answers do not use up its allowance.
    const milliseconds remaining = requestTimer_.remaining();
    // The reply to a request is always logged; what the receiver sends unasked, at most every 10 s.
    int leftOut = 0;
    if (remaining.count() > 0 || readLog_.allow(clock().now(), &leftOut)) {
        if (leftOut > 0)
            QX_LOGI("8121 socket read = {} ({} unasked reads before it not logged)",
                    QString::fromUtf8(data.left(kMaxLoggedBytes)), leftOut);
        else
            QX_LOGI("8121 socket read = {} ", QString::fromUtf8(data.left(kMaxLoggedBytes)));
    }
    removeRequestTimer();
    // The timer rests while the callback runs. If more data is needed it restarts with the
    // remainder: a piece arriving after 1 s of 3 s leaves 2 s, so a slow trickle cannot stretch
    // the limit.
    if (ReadDataCb cb = readDataCb_) {
        const ReplyProgress progress = cb({}, data, tag);
        if (progress == ReplyProgress::Waiting && remaining.count() > 0)
            requestTimer_.start(remaining, [this] { requestTimerOut(); });
        // Compared again because the callback may have replaced the socket, and the answer says
        // nothing about the new one.
        if (progress == ReplyProgress::Done && &sock == socket_.get())
            backoff_.connected(); // a complete answer: the receiver works
    }
    queueRead(tag);
}

// Makes sure a read is waiting after each write; if one already is, only the tag is noted.
void QXGlobalSocket::socketDidWriteData(net::AsyncSocket& sock, long tag)
{
    if (&sock != socket_.get())
        return;
    queueRead(tag);
}

void QXGlobalSocket::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (&sock != socket_.get())
        return;
    // A connection that was accepted but dropped before kSettledAfter does not reset the back-off;
    // otherwise a receiver that accepts and closes at once would be dialled without growing
    // pauses.
    if (connectedAt_ && clock().now() - *connectedAt_ >= kSettledAfter)
        backoff_.connected(); // it worked for a while: this drop is a first one
    connectedAt_.reset();
    if (backoff_.logsInFull())
        QX_LOGW("8121 DidDisconnect, error = {} !!!!", error.description());
    readQueued_ = false;
    // With a current device the drop always goes on to reconnectAfterDrop(). Without one, retries
    // go on until kAttemptWindow has passed since the first attempt; then observers are told and
    // the retries stop.
    if (auto device = DataManage::sharedDataManage().curConnectDevice()) {
        device->setIsConnect(false);
        isConnecttingSocket_ = false;
    } else if (clock().secondsSince(startcnetDevTime_) > kAttemptWindow) {
        NotificationCenter::defaultCenter().post(notification::TcpSocketdidDisconnectNotification,
                                                 errorObject(error));
        isConnecttingSocket_ = false;
        return;
    }
    reconnectAfterDrop(error);
}

// Picks the longest of the pauses that apply, then decides again when it is over whether to
// reconnect at all.
void QXGlobalSocket::reconnectAfterDrop(const net::SocketError& error)
{
    // A refusing peer would otherwise see a new attempt as fast as it can refuse them.
    milliseconds pause(error.isUnreachable() ? kUnreachablePauseMs : 0);
    // Counts from the start of the last attempt, so one that took 200 ms waits 200 ms less than
    // the minimum gap. After a long connection the result is negative and is raised to 0 when
    // posted.
    if (lastAttempt_)
        pause = std::max(pause, milliseconds(kMinRetryGapMs) - std::chrono::duration_cast<milliseconds>(clock().now() - *lastAttempt_));
    const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
    if (device) {
        // In a session a receiver that keeps refusing is asked less and less often.
        const bool wasFull = backoff_.logsInFull();
        // The log state was read before this call, since counting the failure can change it. A
        // drop already logged in full by socketDidDisconnect() is thus not logged a second time.
        const milliseconds gap = backoff_.failed(clock().now());
        pause = std::max(pause, gap);
        if (!wasFull)
            noteFailedAttempt(error, pause);
    }
    // resetForTesting() raises the number, which makes a reconnect posted before it return without
    // doing anything.
    const quint64 generation = generation_;
    Timing::main().runner().postDelayed(std::max(pause, milliseconds(0)), [this, device, generation] {
        if (generation != generation_)
            return;
        // Judged when the pause ends, because the state may have changed meanwhile, but for the
        // device that was current at the drop. With a host model, a receiver that sent the client
        // away or has been silent too long is given up. Other devices are given up when
        // haveBackDevlist_ is set. Without a device the reconnect goes ahead.
        if (device && device->haveHostModel()) {
            ConnectManage& channel = ConnectManage::sharedConnectManage();
            const double silence = clock().secondsSince(channel.reciveBordCastTime());
            if (channel.removeReConnect() || silence >= kModeratorSilenceLimit) {
                QX_LOGI("8121 removeReConnect = {},ack space time = {}", int(channel.removeReConnect()), silence);
                return;
            }
        } else if (device && haveBackDevlist_) {
            return;
        }
        reCreateSocket();
    });
}

// Takes over once drops are no longer logged in full: one line per failure with the wait in
// seconds, 2500 ms showing as 2.5, plus a summary when the back-off has one due.
void QXGlobalSocket::noteFailedAttempt(const net::SocketError& error, milliseconds gap)
{
    QX_LOGW("8121 attempt {} to {} failed ({}); next in {:.1f} s", backoff_.failures(), sevIP_, error.description(),
            double(gap.count()) / 1000.0);
    int attempts = 0;
    if (backoff_.takeSummary(clock().now(), &attempts))
        QX_LOGW("8121 to {}: {} attempts failed in the last minute, {} since the link was lost; still retrying",
                sevIP_, attempts, backoff_.failures());
}

void QXGlobalSocket::resetForTesting()
{
    disconnectTcp();
    removeRequestTimer();
    readDataCb_ = nullptr;
    sevIP_.clear();
    sevPort_ = 0;
    startcnetDevTime_ = {};
    isConnecttingSocket_ = false;
    haveBackDevlist_ = false;
    lastAttempt_.reset();
    connectedAt_.reset();
    backoff_ = ReconnectBackoff{};
    readLog_.reset();
    // Counted up and not set back to its first value, as a delayed reconnect from before the reset
    // could otherwise match again.
    ++generation_;
}

} // namespace quorix
