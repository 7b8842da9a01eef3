#pragma once
// An in-memory network for tests: TCP and UDP sockets that behave like the operating system's
// (platform/api/AsyncSocket.h, AsyncUdpSocket.h) without a port, a namespace or a thread. While a
// FakeSockets lives it is SocketFactory::main(), so the objects a test makes after it get these
// sockets; a test (or a simulated receiver) listens on a made-up address and port with a socket of
// its own and gets the accepted end, or takes a connected pair.
//
// The network's work (connecting, carrying bytes and datagrams, closing) runs on the task runner
// it was made with, by default the test's FakeTiming: nothing moves until the test runs that
// runner. Connect and read time-outs run on the same runner's clock. Delegate calls go to each
// socket's delegate queue as usual; `queue()` is one on the fake runner, for tests that need no
// event loop at all. Sockets may be used from any thread; the network's work then reaches the
// runner through the main queue.
//
// What the test controls: bytes carried in pieces (setSegmentSize) or held back and handed on
// joined (hold, release), hosts that never answer (setUnreachable) or refuse with a system error
// (setConnectError), the address the client's sockets have (setLocalHost). Every datagram sent is
// kept in `datagrams()`.
#include "base/TaskRunner.h"
#include "platform/api/SocketFactory.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace quorix::test {

namespace fake_net { struct Network; }

class FakeSockets final : public net::SocketFactory {
public:
    explicit FakeSockets(Timing timing = Timing::main());
    ~FakeSockets() override;
    FakeSockets(const FakeSockets&) = delete;
    FakeSockets& operator=(const FakeSockets&) = delete;

    std::shared_ptr<net::AsyncSocket> createSocket(net::AsyncSocketDelegate* delegate,
                                                   net::DelegateQueue queue = net::DelegateQueue::main()) override;
    std::shared_ptr<net::AsyncUdpSocket> createUdpSocket(net::AsyncUdpSocketDelegate* delegate,
                                                         net::DelegateQueue queue = net::DelegateQueue::main()) override;

    // A delegate queue on the network's runner: callbacks arrive as the test runs it.
    net::DelegateQueue queue() const;

    // Two ends already connected to each other, without a listener ("10.0.0.1" and "10.0.0.2").
    struct Pair {
        std::shared_ptr<net::AsyncSocket> first;
        std::shared_ptr<net::AsyncSocket> second;
    };
    Pair connectedPair(net::AsyncSocketDelegate* first, net::AsyncSocketDelegate* second);
    Pair connectedPair(net::AsyncSocketDelegate* first, net::DelegateQueue firstQueue,
                       net::AsyncSocketDelegate* second, net::DelegateQueue secondQueue);

    // Hands `socket` (one of this network's) every byte as it arrives, as socketDidReadData with
    // tag 0, without reads being queued: for a test's own end standing in for a peer that takes
    // whatever comes, up to the close.
    void streamReads(net::AsyncSocket& socket);

    // The address of sockets that connect, send or bind without naming one (127.0.0.1 unless set).
    void setLocalHost(const QString& host);
    // Written bytes travel in pieces of at most `bytes`, each its own arrival (0: a write whole).
    void setSegmentSize(qsizetype bytes);
    // While held, nothing moves; release() then hands each reader all that came meanwhile at once.
    void hold();
    void release();
    // Connection attempts to `host` are never answered (they end at their time-out) and datagrams
    // to it are lost.
    void setUnreachable(const QString& host, bool unreachable = true);
    // Connection attempts to `host` fail at once with the system error `errnum` (ENETUNREACH,
    // EHOSTUNREACH, ...), as the kernel reports them; 0 lets them through again.
    void setConnectError(const QString& host, int errnum);

    struct Datagram {
        QByteArray data;
        QString fromHost;
        quint16 fromPort = 0;
        QString toHost;
        quint16 toPort = 0;
    };
    // Every datagram carried so far, in order, whether anyone received it or not.
    std::vector<Datagram> datagrams() const;
    // TCP connections not yet closed by both ends, and listening sockets.
    int openConnections() const;
    int listeners() const;

private:
    std::shared_ptr<fake_net::Network> network_;
    net::SocketFactoryOverride override_;
};

} // namespace quorix::test
