#pragma once
// The client end of a moderator receiver's master-control channel (TCP 57395): one process-wide
// object that connects, frames JSON messages as lines, sends a heartbeat every second, watches for
// silence (6 s: a new connection and "ackTimeOut"; 36 s: "DeviceOffline"), reconnects after drops,
// and turns every received message into a named notification. Everything runs on the main thread.
//
// After a drop the next attempt starts 0.1 s after the last one; each further drop without a whole
// message in between doubles that gap up to 2 s (0.5 s at least for an unreachable receiver), so a
// receiver that accepts and closes is not hammered. A wait never runs past the moment the receiver
// has been silent for 36 s: the session then goes offline as it would have. Of a run of drops only
// the first is logged in full; the others are counted in one line when the run ends.
//
// Notifications of the link: "ConnectManageConnectSuc", "ackTimeOut", "DeviceOffline" (a QXError).
// Notifications of the messages: "mirrorControlChange", "castModeChange" (the new mode, a number),
// "MultiScreenModelChange", "castStatusChange", "TVMirrorModeChange", "inviteCast" (its value),
// "cancelCastInvite", "DeviceOffline" (code 1), "replyClientInfo", "replyCastRequest" (a number),
// "reportInfo", "requestShareFile" and "replySafeModeCastRequest" (the message as a map).
#include "model/QXError.h"
#include "protocol/MasterControlInbound.h"
#include "protocol/MasterControlJson.h"

#include "platform/api/AsyncSocket.h"

#include "base/MainTimer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class ConnectManage : public net::AsyncSocketDelegate {
public:
    static constexpr quint16 kMasterControlPort = 57395;
    static constexpr double kConnectTimeout = 6.0;
    static constexpr double kSilenceReconnect = 6.0;
    static constexpr double kSilenceOffline = 36.0;
    static constexpr int kHeartbeatIntervalMs = 1000;
    static constexpr qint64 kHeartbeatWrap = 800000;
    static constexpr int kClientInfoResendMs = 3000;
    static constexpr int kUnreachablePauseMs = 500;
    static constexpr int kMinRetryGapMs = 100;
    static constexpr int kMaxRetryGapMs = 2000;
    // A heartbeat reply's "mirrorControl" this soon after the preview sent "TVMirrorStop" is stale.
    static constexpr qint64 kMirrorStopGuardMs = 1500;

    using ReadDataCb = std::function<void(const std::optional<QXError>& error, const QByteArray& data, long tag)>;

    static ConnectManage& sharedConnectManage();

    // ---- link ----------------------------------------------------------------------------------
    // The socket when the attempt started; none without host or port, while an attempt runs, or
    // when the request was refused at once. The delegate argument is not used.
    std::shared_ptr<net::AsyncSocket> CreateSocket(const QString& host, qint64 port, void* delegate = nullptr);
    void reCreateSocket();
    void disconnectTcp();
    void startChectACK();
    void stopChectACK();
    void writeData(const QByteArray& data, double timeoutSeconds, long tag, bool removeTimer, ReadDataCb cb);
    void sendData(const QByteArray& data);
    // One received message (framing already done).
    void analysisData(const QByteArray& message);

    bool removeReConnect() const { return removeReConnect_; }
    void setRemoveReConnect(bool on) { removeReConnect_ = on; }
    // When the channel last heard from the receiver, on Timing::main()'s clock.
    Clock::TimePoint reciveBordCastTime() const { return reciveBordCastTime_; }
    void setReciveBordCastTime(Clock::TimePoint t) { reciveBordCastTime_ = t; }
    Clock::TimePoint lastReconnectTime() const { return lastReconnectTime_; }
    bool isReconnecting() const { return isReconnecting_; }
    // The gap the next drop waits for, measured from the last attempt's start.
    std::chrono::milliseconds retryGap() const { return retryGap_; }
    bool isDisconnectBySelf() const { return isDisconnectBySelf_; }
    bool replyClientInfoSuc() const { return replyClientInfoSuc_; }
    qint64 heartBeatIndex() const { return heartBeatIndex_; }
    const QString& hostIP() const { return hostIP_; }
    bool isHeartbeatRunning() const { return ackTimer_.isActive(); }
    std::shared_ptr<net::AsyncSocket> tcpSocket() const { return tcpSocket_; }

    // ---- messages the client sends ---------------------------------------------------------------
    void sendSenderInfo();
    void requestCast(qint64 kind, std::function<void(bool)> cb = nullptr);
    void cancelCast();
    void exitFullscreen();
    void sendexitWait();
    static void sayWillDisconnect();
    void replySevInfo();
    void AcceptedCast(int answer);
    void replyShareFile(qint64 answer);
    void replyShareFileStatus(qint64 status);

    // The client-information message as sent.
    static QByteArray clientInformation();

    void resetForTesting();

private:
    ConnectManage();

    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidWriteData(net::AsyncSocket& sock, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void chectACK();
    void ackTimerOut();
    void queueRead(long tag);
    void writeNow(const QByteArray& data, long tag);
    void clientInfoCheck();
    // A whole message arrived (or the session begins): drops are paced and logged afresh.
    void linkWorks();
    // True from the second drop of a run of drops without a whole message: its lines are left out.
    bool quietDrop() const { return dropsInRow_ > 1; }

    void handleHeartbeatReply(const HeartbeatReply& reply);
    void handleClientInfoReply(const ReceiverDescription& info);
    void reflushReciveInfo(const ReceiverDescription& info);

    std::shared_ptr<net::AsyncSocket> tcpSocket_;
    ReadDataCb readDataCb_;
    MainTimer requestTimer_;
    QString hostIP_;
    qint64 heartBeatIndex_ = 0;
    bool replyClientInfoSuc_ = false;
    Clock::TimePoint lastReconnectTime_{};
    bool isReconnecting_ = false;
    bool isDisconnectBySelf_ = false;
    Clock::TimePoint reciveBordCastTime_{};
    bool removeReConnect_ = false;
    MainTimer ackTimer_;

    MainTimer clientInfoTimer_; // the one resend timer of the client information
    MasterControlFramer framer_;
    bool readQueued_ = false;
    std::optional<Clock::TimePoint> lastAttempt_;
    std::chrono::milliseconds retryGap_{kMinRetryGapMs};
    int dropsInRow_ = 0;
    quint64 generation_ = 0;
};

} // namespace quorix
