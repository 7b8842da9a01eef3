#pragma once
// The simulated receiver's ports on the test's in-memory network (platform/testing/FakeSockets.h)
// instead of real ones: each port listens on the receiver's address with a listening socket of the
// network, and every connection it accepts reaches the simulator's server as a SimConnection. The
// simulator's servers keep their own reading and answering; only what carries the bytes changes.
//
//   FakeSockets sockets;                       // after the FakeTiming, before the client's objects
//   receiver.setPortMaker(fakeSimPorts(sockets));
//   receiver.start(QHostAddress("127.0.0.2"));  // a made-up address: nothing real is bound
#include "SimTcpServer.h"

#include "platform/testing/FakeSockets.h"

#include <memory>
#include <utility>

namespace quorix::test {

// One accepted end of the in-memory network as the simulator sees a connection.
class FakeSimConnection final : public sim::SimConnection, private net::AsyncSocketDelegate {
public:
    FakeSimConnection(FakeSockets& sockets, std::shared_ptr<net::AsyncSocket> socket)
        : socket_(std::move(socket)), peer_(socket_->connectedHost())
    {
        socket_->setDelegate(this);
        sockets.streamReads(*socket_);
    }
    ~FakeSimConnection() override
    {
        socket_->setDelegate(nullptr);
        socket_->disconnect();
    }

    void write(const QByteArray& bytes) override { socket_->writeData(bytes, net::AsyncSocket::kNoTimeout, 0); }
    QByteArray readAll() override { return std::exchange(received_, {}); }
    void abort() override { socket_->disconnect(); }
    void disconnectFromHost() override { socket_->disconnectAfterWriting(); }
    QHostAddress peerAddress() const override { return QHostAddress(peer_); }
    bool isConnected() const override { return socket_->isConnected(); }

private:
    void socketDidReadData(net::AsyncSocket&, const QByteArray& data, long) override
    {
        received_ += data;
        if (onReadyRead)
            onReadyRead();
    }
    void socketDidDisconnect(net::AsyncSocket&, const net::SocketError&) override
    {
        if (ended_)
            return;
        ended_ = true;
        if (onDisconnected)
            onDisconnected();
    }

    std::shared_ptr<net::AsyncSocket> socket_;
    QString peer_;
    QByteArray received_;
    bool ended_ = false;
};

// A port of a simulated server on the in-memory network.
class FakeSimPort final : public sim::SimPort, private net::AsyncSocketDelegate {
public:
    FakeSimPort(FakeSockets& sockets, sim::SimTcpServer& server) : sockets_(sockets), server_(server) {}
    ~FakeSimPort() override { close(); }

    bool listen(const QHostAddress& address, quint16 port) override
    {
        close();
        listener_ = sockets_.createSocket(this);
        return listener_->acceptOnInterface(address.toString(), port);
    }
    void close() override
    {
        if (!listener_)
            return;
        listener_->setDelegate(nullptr);
        listener_->disconnect();
        listener_.reset();
    }
    quint16 port() const override { return listener_ ? listener_->localPort() : 0; }

private:
    void socketDidAcceptNewSocket(net::AsyncSocket&, std::shared_ptr<net::AsyncSocket> accepted) override
    {
        auto* connection = new FakeSimConnection(sockets_, std::move(accepted));
        connection->setParent(&server_);
        server_.adopt(connection);
    }

    FakeSockets& sockets_;
    sim::SimTcpServer& server_;
    std::shared_ptr<net::AsyncSocket> listener_;
};

inline sim::SimTcpServer::PortMaker fakeSimPorts(FakeSockets& sockets)
{
    return [&sockets](sim::SimTcpServer& server) { return std::make_unique<FakeSimPort>(sockets, server); };
}

} // namespace quorix::test
