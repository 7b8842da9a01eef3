#pragma once
// The asynchronous UDP socket of the client: datagrams are sent and received elsewhere (the
// operating system's sockets on the socket facility's own thread); the outcome reaches the delegate
// on the socket's delegate queue. Sockets are made by a SocketFactory (platform/api/SocketFactory.h).
// Binding, broadcast and address reuse are decided at once (with the error returned); a socket
// that sends before binding gets an unbound IPv4 socket of its own.
#include "base/DelegateQueue.h"
#include "platform/api/SocketError.h"

#include <QByteArray>
#include <QString>

#include <QByteArrayView>

#include <atomic>
#include <functional>
#include <memory>

namespace quorix::net {

class AsyncUdpSocket;

class AsyncUdpSocketDelegate {
public:
    virtual ~AsyncUdpSocketDelegate() = default;
    virtual void udpSocketDidSendData(AsyncUdpSocket& /*sock*/, long /*tag*/) {}
    virtual void udpSocketDidNotSendData(AsyncUdpSocket& /*sock*/, long /*tag*/, const SocketError& /*error*/) {}
    virtual void udpSocketDidReceiveData(AsyncUdpSocket& /*sock*/, const QByteArray& /*data*/, const QString& /*fromHost*/,
                                         quint16 /*fromPort*/) {}
    virtual void udpSocketDidClose(AsyncUdpSocket& /*sock*/, const SocketError& /*error*/) {}
};

class AsyncUdpSocket : public std::enable_shared_from_this<AsyncUdpSocket> {
public:
    virtual ~AsyncUdpSocket() = default;
    AsyncUdpSocket(const AsyncUdpSocket&) = delete;
    AsyncUdpSocket& operator=(const AsyncUdpSocket&) = delete;

    static constexpr double kNoTimeout = -1.0;
    static constexpr int kMaxDatagram = 65507;

    // Address reuse for the next bind (SO_REUSEADDR; SO_REUSEPORT too with `alsoPort`).
    virtual void setReuseAddress(bool on, bool alsoPort = false) = 0;
    // Binds to the address ("" = every IPv4 address) and port (0 = any free one).
    virtual bool bindToPort(quint16 port, const QString& host = {}, SocketError* error = nullptr) = 0;
    virtual bool enableBroadcast(bool on, SocketError* error = nullptr) = 0;
    // Delivers every datagram that arrives until close(). The socket facility takes a few dozen
    // datagrams of one socket at a time, so a flooded socket never holds up the others.
    virtual bool beginReceiving(SocketError* error = nullptr) = 0;

    // Looks at each arriving datagram on the socket facility's thread, before it is copied or
    // queued for the delegate; a datagram it refuses is dropped there and never reaches the
    // delegate's queue. It must be quick and safe to call from that thread. Set it before
    // beginReceiving; an empty filter lets everything through.
    using ReceiveFilter = std::function<bool(QByteArrayView data, const QString& fromHost)>;
    virtual void setReceiveFilter(ReceiveFilter filter) = 0;

    virtual void sendData(const QByteArray& data, const QString& host, quint16 port, double timeoutSeconds, long tag) = 0;

    // Closes the socket; the delegate gets udpSocketDidClose with no error.
    virtual void close() = 0;

    void setDelegate(AsyncUdpSocketDelegate* delegate) { delegate_.store(delegate); }
    AsyncUdpSocketDelegate* delegate() const { return delegate_.load(); }
    const DelegateQueue& delegateQueue() const { return queue_; }
    void setUserData(int32_t value) { userData_.store(value); }
    int32_t userData() const { return userData_.load(); }

    virtual bool isBound() const = 0;
    virtual bool isClosed() const = 0;
    virtual QString localHost() const = 0;
    virtual quint16 localPort() const = 0;

protected:
    AsyncUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue)
        : delegate_(delegate), queue_(queue ? std::move(queue) : DelegateQueue::main())
    {
    }

private:
    std::atomic<AsyncUdpSocketDelegate*> delegate_;
    DelegateQueue queue_;
    std::atomic<int32_t> userData_{0};
};

} // namespace quorix::net
