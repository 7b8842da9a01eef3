/*
 * Keeps the list of open connections behind a listening port and turns their two callbacks into
 * calls on the derived server. listen() makes the port, which passes what it accepts to adopt();
 * from there arriving bytes lead to readFrom(), and an end leads to connectionClosed() after the
 * entry has left the list.
 */
#include "SimTcpServer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace quorix::sim {

namespace {

// A real port, on Qt's TCP server.
class QtPort final : public SimPort {
public:
    explicit QtPort(SimTcpServer& server)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                server.adopt(wrapQtSocket(socket, &server));
        });
    }
    bool listen(const QHostAddress& address, quint16 port) override { return server_.listen(address, port); }
    void close() override { server_.close(); }
    quint16 port() const override { return server_.serverPort(); }

private:
    QTcpServer server_;
};

} // namespace

SimTcpServer::SimTcpServer(QObject* parent)
    : QObject(parent)
{
}

SimTcpServer::~SimTcpServer()
{
    // During destruction virtual calls stop at this class, so a derived connectionClosed() is not
    // run from here.
    close();
}

bool SimTcpServer::listen(const QHostAddress& address, quint16 port)
{
    port_ = portMaker_ ? portMaker_(*this) : std::make_unique<QtPort>(*this);
    return port_->listen(address, port);
}

void SimTcpServer::stopListening()
{
    if (port_)
        port_->close();
}

void SimTcpServer::close()
{
    stopListening();
    dropConnections();
}

void SimTcpServer::dropConnections()
{
    // The list is emptied and both callbacks are cleared before abort(), so no connection is
    // reported closed twice.
    std::vector<Client> clients;
    clients.swap(clients_);
    for (Client& client : clients) {
        client.socket->onReadyRead = nullptr;
        client.socket->onDisconnected = nullptr;
        client.socket->abort();
        client.socket->deleteLater();
        connectionClosed(false);
    }
}

void SimTcpServer::adopt(SimConnection* socket)
{
    // The recording wrapper replaces the socket first, because the list and both callbacks
    // identify the connection by this pointer.
    if (wire_)
        socket = recordedConnection(socket, *wire_, wire_->open(wireChannel_, wireFromSender_, wireToSender_), this);
    clients_.push_back({socket, {}, ++accepted_});
    connectionOpened(clients_.back());
    socket->onReadyRead = [this, socket] {
        // Looked up by pointer on each call, as entries move when the vector grows or shrinks.
        auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
        if (it != clients_.end())
            readFrom(*it);
    };
    socket->onDisconnected = [this, socket] {
        socket->onReadyRead = nullptr;
        std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
        socket->deleteLater();
        connectionClosed(true);
    };
    if (closeOnAccept_)
        socket->disconnectFromHost();
}

} // namespace quorix::sim
