#pragma once
// The client's one TCP connection to the current receiver's command port (8121). It carries the
// text command blocks (CommandBlock.h) both ways: the client writes a block, the receiver's answer
// comes back in reads. The "auth" block is always the first bytes of every connection. At most one
// reply callback is stored, guarded by one one-shot request timer; drops are followed by the
// reconnect rules below, and the connect flow hears of success and final failure by notification:
//   "TcpSocketdidConnectNotification"    (object: the host address text)
//   "TcpSocketdidDisconnectNotification" (object: the socket error as a QXError, or none)
// Every read that answers a request is logged; reads the receiver sends unasked are logged at most
// once in 10 s, with the count of those left out. Everything runs on the main thread.
#include "control/ReconnectBackoff.h"
#include "model/QXError.h"

#include "platform/api/AsyncSocket.h"

#include "base/LogLimit.h"
#include "base/MainTimer.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class QXGlobalSocket : public net::AsyncSocketDelegate {
public:
    static constexpr quint16 kCommandPort = 8121;
    static constexpr double kConnectTimeout = 3.0;
    // Without a current receiver, failed attempts are repeated until this long after the first.
    static constexpr double kAttemptWindow = 3.0;
    // A moderator receiver's command socket reconnects only while the master-control channel heard
    // from it within this many seconds.
    static constexpr double kModeratorSilenceLimit = 35.0;
    // Reconnect pauses: after "unreachable" errors, and at least between any two attempts. During a
    // session (a current receiver) the pause also follows a ReconnectBackoff: 0.5 s doubling to 8 s.
    // A connection alone does not make the receiver good again (one that accepts and closes would
    // be asked every 0.5 s): the back-off starts afresh only after a complete answer on the
    // connection, or once it has lasted kSettledAfter.
    static constexpr int kUnreachablePauseMs = 500;
    static constexpr int kMinRetryGapMs = 100;
    static constexpr std::chrono::seconds kSettledAfter{10};

    // What a reply callback makes of what it got: Done, or Waiting when the answer is not complete
    // yet; then the request timer goes on with the time it had left.
    enum class ReplyProgress { Done, Waiting };
    using ReadDataCb = std::function<ReplyProgress(const std::optional<QXError>& error, const QByteArray& data, long tag)>;

    static QXGlobalSocket& sharedInstance();
    static std::shared_ptr<net::AsyncSocket> getSocket();

    // Starts connecting; the socket when the attempt started, none when it could not (no address,
    // port 0, or the request was refused at once).
    std::shared_ptr<net::AsyncSocket> createSocketWithTimerOut(const QString& ip, qint64 port, double timeoutSeconds);
    // Writes one block. `removeTimer` stops the pending request timer; a time-out above 0 starts a
    // new one; `cb` replaces the stored callback, also when it is empty. Without a socket the bytes
    // are dropped (the timer and callback steps still happen).
    void writeData(const QByteArray& data, double timeoutSeconds, long tag, bool removeTimer, ReadDataCb cb);
    // Closes quietly once pending writes are out; no drop event follows.
    void disconnectTcp();
    // The "auth" block, straight on the socket; nothing without one.
    void auth();
    void reCreateSocket();
    void notiReconnect();

    void setReadDataCb(ReadDataCb cb) { readDataCb_ = std::move(cb); }
    bool hasReadDataCb() const { return bool(readDataCb_); }
    void setHaveBackDevlist(bool on) { haveBackDevlist_ = on; }
    bool haveBackDevlist() const { return haveBackDevlist_; }
    bool isConnecttingSocket() const { return isConnecttingSocket_; }
    const QString& sevIP() const { return sevIP_; }
    qint64 sevPort() const { return sevPort_; }

    void addRequestTimer(double seconds);
    void removeRequestTimer();
    void cancelRequest() { removeRequestTimer(); }

    // The block that opens every connection: "auth\r\nsdcard 56000 <word>\r\n\r\n", the word from
    // the setting "QuorixAuthWord".
    static QByteArray authBlock();

    // Tests: back to a clean state.
    void resetForTesting();

private:
    QXGlobalSocket();

    void socketDidConnectToHost(net::AsyncSocket& sock, const QString& host, quint16 port) override;
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidWriteData(net::AsyncSocket& sock, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;

    void requestTimerOut();
    void queueRead(long tag);
    void reconnectAfterDrop(const net::SocketError& error);
    void noteFailedAttempt(const net::SocketError& error, std::chrono::milliseconds gap);

    std::shared_ptr<net::AsyncSocket> socket_;
    QString sevIP_;
    qint64 sevPort_ = 0;
    Clock::TimePoint startcnetDevTime_{};
    MainTimer requestTimer_;
    ReadDataCb readDataCb_;
    bool isConnecttingSocket_ = false;
    bool haveBackDevlist_ = false;

    bool readQueued_ = false;
    long readTag_ = 0;
    std::optional<Clock::TimePoint> lastAttempt_;
    std::optional<Clock::TimePoint> connectedAt_; // of the connection up now
    ReconnectBackoff backoff_;
    LogLimit readLog_; // reads that answer no request
    quint64 generation_ = 0;    // bumped by resetForTesting: late reconnects of an earlier life stop
};

} // namespace quorix
