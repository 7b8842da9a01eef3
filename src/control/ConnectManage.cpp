/*
 * Runs the link side of the control channel: CreateSocket opens the socket, the delegate callbacks
 * keep one read queued and pass bytes through the framer to analysisData, and a repeating timer
 * sends heartbeats and measures silence. Two times drive it: reciveBordCastTime_ marks the last
 * sign of the receiver, lastReconnectTime_ the last whole message or connection attempt. Drops are
 * retried by a delayed task, while long silence ends the session through ackTimerOut. Socket
 * callbacks ignore a socket that is no longer tcpSocket_, and posted tasks give up when
 * generation_ has moved on.
 */
#include "control/ConnectManage.h"

#include "model/DataManage.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/ResetRegistry.h"
#include "platform/api/SocketFactory.h"

#include <algorithm>
#include <chrono>

namespace quorix {

namespace {

using std::chrono::milliseconds;

Clock& clock()
{
    return Timing::main().clock();
}

} // namespace

ConnectManage& ConnectManage::sharedConnectManage()
{
    // Made once and kept for the whole process, like the command socket.
    static ConnectManage* instance = new ConnectManage();
    return *instance;
}

ConnectManage::ConnectManage()
{
    // The callback keeps a raw this, which stays valid because sharedConnectManage never deletes
    // the instance.
    ResetRegistry::add("ConnectManage", [this] { resetForTesting(); });
}

std::shared_ptr<net::AsyncSocket> ConnectManage::CreateSocket(const QString& host, qint64 port, void*)
{
    if (host.isEmpty() || port == 0)
        return nullptr;
    if (isReconnecting_) {
        QX_LOGI("ConnectManage isReconnecting socket , return reconnect");
        return nullptr;
    }
    if (tcpSocket_)
        disconnectTcp();
    // Gives the new attempt a full 6 s before chectACK opens another. reciveBordCastTime_ is left
    // alone, so an attempt does not put off the 36 s limit.
    lastReconnectTime_ = clock().now();
    // Must follow disconnectTcp, which clears this flag.
    isReconnecting_ = true;
    lastAttempt_ = lastReconnectTime_;
    framer_.clear();
    readQueued_ = false;
    tcpSocket_ = net::SocketFactory::main().createSocket(this, net::DelegateQueue::main());
    net::SocketError error;
    if (!tcpSocket_->connectToHost(host, quint16(port & 0xffff), kConnectTimeout, &error)) {
        QX_LOGE("ConnectManage creat socket fail , err = {}", error.description());
        isReconnecting_ = false;
        tcpSocket_.reset();
    }
    // Kept even when the connect was refused at once, so that reCreateSocket has an address to try
    // again.
    hostIP_ = host;
    return tcpSocket_;
}

void ConnectManage::reCreateSocket()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!hostIP_.isEmpty() && device)
        CreateSocket(hostIP_, device->heart_beatPort());
}

void ConnectManage::disconnectTcp()
{
    if (!tcpSocket_)
        return;
    if (!quietDrop())
        QX_LOGI("ConnectManage disconnectTcp socket");
    isReconnecting_ = false;
    // The delegate is taken off first, so that closing on purpose does not come back as a drop to
    // be retried.
    tcpSocket_->setDelegate(nullptr);
    tcpSocket_->disconnectAfterWriting();
    tcpSocket_.reset();
    readQueued_ = false;
    framer_.clear();
}

void ConnectManage::queueRead(long tag)
{
    // Connect, read and write callbacks all ask for a read; the flag lets one through until data
    // arrives or the link goes down, so reads do not pile up.
    if (tcpSocket_ && !readQueued_) {
        readQueued_ = true;
        tcpSocket_->readData(net::AsyncSocket::kNoTimeout, tag);
    }
}

void ConnectManage::socketDidConnectToHost(net::AsyncSocket& sock, const QString&, quint16)
{
    if (&sock != tcpSocket_.get())
        return;
    isReconnecting_ = false;
    sendSenderInfo();
    removeReConnect_ = false;
    queueRead(0);
    NotificationCenter::defaultCenter().post(notification::ConnectManageConnectSuc);
}

void ConnectManage::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag)
{
    if (&sock != tcpSocket_.get())
        return;
    // Cleared before queueRead, which would otherwise take the finished read for a pending one and
    // queue nothing.
    readQueued_ = false;
    queueRead(tag);
    // Only whole messages are news from the receiver: bytes that complete none (garbage, or a
    // message still open) do not hold off the silence rules.
    const Clock::TimePoint now = clock().now();
    const std::vector<QByteArray> messages = framer_.take(data, now);
    if (!messages.empty()) {
        // One whole message restarts both silence windows, the 6 s and the 36 s one.
        reciveBordCastTime_ = lastReconnectTime_ = now;
        linkWorks();
    }
    for (const QByteArray& message : messages)
        analysisData(message);
}

void ConnectManage::socketDidWriteData(net::AsyncSocket& sock, long tag)
{
    if (&sock == tcpSocket_.get())
        queueRead(tag);
}

void ConnectManage::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (&sock != tcpSocket_.get())
        return;
    // Raised before the log test, so the first drop of a run (count 1) is logged and the second
    // (count 2) is not.
    ++dropsInRow_;
    if (!quietDrop())
        QX_LOGW("ConnectManage socket Disconnect , Error = {} !!!!", error.description());
    isReconnecting_ = false;
    readQueued_ = false;
    const Clock::TimePoint t = clock().now();
    // sendData sets this flag when a disconnect message goes out. One drop uses it up without a
    // retry; the drop after that is retried as usual.
    if (isDisconnectBySelf_) {
        isDisconnectBySelf_ = false;
        return;
    }
    // The gap since the last attempt grows with each drop in a row, so that a receiver that
    // refuses, or accepts and closes, is not hammered.
    milliseconds pause(error.isUnreachable() ? kUnreachablePauseMs : 0);
    const milliseconds gap = retryGap_;
    retryGap_ = std::min(retryGap_ * 2, milliseconds(kMaxRetryGapMs));
    // On the third drop in a row the gap is 400 ms; if the last attempt began 150 ms ago, the
    // pause is 400 - 150 = 250 ms, or 500 ms for an unreachable receiver. An attempt that
    // outlasted the gap gives a negative figure, which leaves the starting pause as it is.
    if (lastAttempt_)
        pause = std::max(pause, gap - std::chrono::duration_cast<milliseconds>(t - *lastAttempt_));
    // Never waits past the moment the receiver counts as offline.
    const Clock::TimePoint offlineAt = reciveBordCastTime_ + milliseconds(qint64(kSilenceOffline * 1000.0) + 1);
    if (offlineAt - t < pause)
        pause = std::chrono::ceil<milliseconds>(offlineAt - t);
    const quint64 generation = generation_;
    // Used only to compare addresses. tcpSocket_ goes on holding the dropped socket until
    // something replaces or clears it.
    const net::AsyncSocket* dropped = &sock;
    Timing::main().runner().postDelayed(std::max(pause, milliseconds(0)), [this, generation, dropped] {
        // A connection made meanwhile (a new session, the silence rule) is not replaced.
        if (generation != generation_ || tcpSocket_.get() != dropped)
            return;
        const double silence = std::chrono::duration<double>(clock().now() - reciveBordCastTime_).count();
        // With removeReConnect_ set and silence still under the limit neither branch acts, and the
        // link stays down.
        if (!removeReConnect_ && silence < kSilenceOffline) {
            if (DataManage::sharedDataManage().curConnectDevice()) {
                if (!quietDrop())
                    QX_LOGI("ConnectManage socketDisconnct_reconnct");
                reCreateSocket();
            }
        } else if (silence > kSilenceOffline) {
            QX_LOGI("self.removeReConnect = {} , timeout = {:.1f}", int(removeReConnect_), silence);
            ackTimerOut();
        }
    });
}

void ConnectManage::writeNow(const QByteArray& data, long tag)
{
    if (!tcpSocket_)
        return;
    if (!data.contains("hostHeartBeat") && !quietDrop())
        QX_LOGI("ConnectManage send cmd str = {}", data);
    tcpSocket_->writeData(data, net::AsyncSocket::kNoTimeout, tag);
}

void ConnectManage::writeData(const QByteArray& data, double timeoutSeconds, long tag, bool removeTimer, ReadDataCb cb)
{
    if (removeTimer)
        requestTimer_.stop();
    if (timeoutSeconds > 0) {
        // A positive timeout under one millisecond is raised to 1 ms: 0.0004 s becomes int(0.4) =
        // 0 and then 1.
        requestTimer_.start(milliseconds(std::max(1, int(timeoutSeconds * 1000.0))), [this] {
            // Calls a copy, because the callback may itself call writeData and replace readDataCb_
            // while it is running.
            if (ReadDataCb cb = readDataCb_)
                cb(QXError::timeOut(), {}, 0);
        });
    }
    if (cb)
        readDataCb_ = std::move(cb);
    // Tested only after the timer and callback are in place, so a call with empty data or no
    // socket still installs them and can still time out.
    if (data.isEmpty() || !tcpSocket_)
        return;
    const quint64 generation = generation_;
    dispatchMain([this, data, tag, generation] {
        if (generation == generation_)
            writeNow(data, tag);
    });
}

void ConnectManage::sendData(const QByteArray& data)
{
    if (data.isEmpty() || !tcpSocket_)
        return;
    const quint64 generation = generation_;
    dispatchMain([this, data, generation] {
        if (generation != generation_ || !tcpSocket_)
            return;
        // Marked just before the write, so that the close this message leads to is not treated as
        // a lost link.
        if (data.contains("disconnect"))
            isDisconnectBySelf_ = true;
        writeNow(data, 0);
    });
}

void ConnectManage::linkWorks()
{
    if (quietDrop())
        QX_LOGI("ConnectManage link works again after {} drops in a row (the first logged)", dropsInRow_);
    dropsInRow_ = 0;
    retryGap_ = milliseconds(kMinRetryGapMs);
}

void ConnectManage::startChectACK()
{
    linkWorks();
    // Silence is counted from the start of the session; a time left from an earlier one could take
    // it offline early.
    reciveBordCastTime_ = clock().now();
    ackTimer_.stop();
    QX_LOGI("ConnectManage startChectACK");
    chectACK();
    heartBeatIndex_ = 0;
    ackTimer_.startRepeating(milliseconds(kHeartbeatIntervalMs), [this] { chectACK(); });
}

void ConnectManage::stopChectACK()
{
    if (!ackTimer_.isActive())
        return;
    QX_LOGI("ConnectManage stopChectACK");
    ackTimer_.stop();
}

void ConnectManage::chectACK()
{
    const Clock::TimePoint t = clock().now();
    // The outer test counts from the last message or attempt, the inner one from the last sign of
    // the receiver. An attempt at 6.5 s of silence moves only the first, so if nothing else starts
    // one, the next comes after 12.5 s.
    if (std::chrono::duration<double>(t - lastReconnectTime_).count() > kSilenceReconnect) {
        const double silence = std::chrono::duration<double>(t - reciveBordCastTime_).count();
        if (silence >= kSilenceOffline) {
            ackTimerOut();
            return;
        }
        QX_LOGW("didn't receiveheartbeat for {:.1f} seconds", silence);
        reCreateSocket();
        NotificationCenter::defaultCenter().post(notification::ackTimeOut);
        return;
    }
    // 800000 itself is still sent; the 800001 that follows becomes 0.
    if (heartBeatIndex_ > kHeartbeatWrap)
        heartBeatIndex_ = 0;
    if (tcpSocket_)
        tcpSocket_->writeData(JsonWriter().add("heartbeat", heartBeatIndex_).frame(), net::AsyncSocket::kNoTimeout, 0);
    ++heartBeatIndex_;
}

void ConnectManage::ackTimerOut()
{
    QX_LOGE("didn't receiveheartbeat for 36 seconds !!!!! , will disconnect all");
    if (quietDrop())
        QX_LOGI("ConnectManage link dropped {} times in a row (the first logged)", dropsInRow_);
    stopChectACK();
    // While this is set a drop is not retried. The next successful connect clears it.
    removeReConnect_ = true;
    NotificationCenter::defaultCenter().post(notification::DeviceOffline, QVariant::fromValue(QXError::deviceOffline()));
    disconnectTcp();
    dropsInRow_ = 0;
}

void ConnectManage::resetForTesting()
{
    disconnectTcp();
    requestTimer_.stop();
    ackTimer_.stop();
    clientInfoTimer_.stop();
    readDataCb_ = nullptr;
    hostIP_.clear();
    heartBeatIndex_ = 0;
    replyClientInfoSuc_ = false;
    lastReconnectTime_ = {};
    isReconnecting_ = false;
    isDisconnectBySelf_ = false;
    reciveBordCastTime_ = {};
    removeReConnect_ = false;
    lastAttempt_.reset();
    retryGap_ = milliseconds(kMinRetryGapMs);
    dropsInRow_ = 0;
    // Delayed reconnects and writes posted before the reset hold the old number and return without
    // acting.
    ++generation_;
}

} // namespace quorix
