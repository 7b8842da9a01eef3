#pragma once
// The asynchronous TCP socket of the client. Every operation may be called from any thread and
// returns at once; the work happens elsewhere (the operating system's sockets on the socket
// facility's own thread), and the outcome reaches the delegate on the socket's delegate queue, in
// order. Sockets are made by a SocketFactory (platform/api/SocketFactory.h).
//
// - Reads are queued, each with a tag and an optional time-out, and complete strictly in the order
//   they were queued: whatever is available, an exact length, or up to and including a delimiter.
// - Writes are queued with a tag and an optional time-out; bytes go out in order. Writes queued
//   while the connection is being made are sent once it is up. `writeQueueCount()` is the number of
//   writes not yet fully sent and may be read from any thread.
// - A time-out (connect, read, write) closes the connection with the matching facility error.
// - `setDelegate(nullptr)` detaches the owner: nothing more is delivered, also nothing already on
//   its way. Releasing the last reference closes the socket (after its pending writes when
//   `disconnectAfterWriting()` was asked for).
// - Every socket carries a 32-bit user value for its owner.
#include "base/DelegateQueue.h"
#include "platform/api/SocketError.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorix::net {

class AsyncSocket;

class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;
    virtual void socketDidConnectToHost(AsyncSocket& /*sock*/, const QString& /*host*/, quint16 /*port*/) {}
    virtual void socketDidReadData(AsyncSocket& /*sock*/, const QByteArray& /*data*/, long /*tag*/) {}
    virtual void socketDidWriteData(AsyncSocket& /*sock*/, long /*tag*/) {}
    // `error` is empty for a close the owner asked for.
    virtual void socketDidDisconnect(AsyncSocket& /*sock*/, const SocketError& /*error*/) {}
    // A listening socket accepted a connection; keep `newSocket`, or it is closed. The new socket
    // has the listener's delegate and queue.
    virtual void socketDidAcceptNewSocket(AsyncSocket& /*listener*/, std::shared_ptr<AsyncSocket> /*newSocket*/) {}
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    virtual ~AsyncSocket() = default;
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    static constexpr double kNoTimeout = -1.0;

    // Starts connecting to an IPv4 or IPv6 address. Returns false, with the reason in `error`,
    // when the request cannot start (bad address or port, already connected); failures after
    // that arrive as socketDidDisconnect. `timeoutSeconds` <= 0 means none.
    virtual bool connectToHost(const QString& host, quint16 port, double timeoutSeconds = kNoTimeout,
                       SocketError* error = nullptr) = 0;
    // Listens on the address ("" = every IPv4 address) and port (0 = any free one).
    virtual bool acceptOnInterface(const QString& host, quint16 port, SocketError* error = nullptr) = 0;

    virtual void readData(double timeoutSeconds, long tag) = 0;
    virtual void readDataToLength(qsizetype length, double timeoutSeconds, long tag) = 0;
    // `maxLength` 0 = unbounded; a delimiter not found within it closes with ReadMaxedOut.
    virtual void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, qsizetype maxLength = 0) = 0;

    virtual void writeData(const QByteArray& data, double timeoutSeconds, long tag) = 0;
    // Writes queued and not yet fully sent; 0 once closed. Safe from any thread.
    virtual std::size_t writeQueueCount() const = 0;
    // The writes not yet fully sent by every operating-system socket of the process. Quitting
    // waits briefly for them (ExitFlush), so a last write such as a goodbye still reaches its peer.
    static std::size_t processWriteQueueCount();

    // Closes at once; queued reads and writes are dropped. The delegate (if any) then gets
    // socketDidDisconnect with no error.
    virtual void disconnect() = 0;
    // Closes once every queued write is out; reads queued from now on are ignored.
    virtual void disconnectAfterWriting() = 0;

    // Switches Nagle's algorithm off (on = true) for the connection; applied once connected
    // when asked earlier. Returns false when the option cannot be set now.
    virtual bool setNoDelay(bool on) = 0;

    void setDelegate(AsyncSocketDelegate* delegate) { delegate_.store(delegate); }
    AsyncSocketDelegate* delegate() const { return delegate_.load(); }
    const DelegateQueue& delegateQueue() const { return queue_; }

    void setUserData(int32_t value) { userData_.store(value); }
    int32_t userData() const { return userData_.load(); }

    virtual bool isConnected() const = 0;
    virtual bool isDisconnected() const = 0; // neither connecting, connected nor listening
    virtual QString connectedHost() const = 0;
    virtual quint16 connectedPort() const = 0;
    virtual QString localHost() const = 0;
    virtual quint16 localPort() const = 0;

protected:
    AsyncSocket(AsyncSocketDelegate* delegate, DelegateQueue queue)
        : delegate_(delegate), queue_(queue ? std::move(queue) : DelegateQueue::main())
    {
    }

private:
    std::atomic<AsyncSocketDelegate*> delegate_;
    DelegateQueue queue_;
    std::atomic<int32_t> userData_{0};
};

} // namespace quorix::net
