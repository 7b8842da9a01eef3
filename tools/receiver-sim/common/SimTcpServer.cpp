#include "SimTcpServer.h"

#include <algorithm>

namespace quorix::sim {

SimTcpServer::SimTcpServer(QObject* parent)
    : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

SimTcpServer::~SimTcpServer()
{
    close();
}

bool SimTcpServer::listen(const QHostAddress& address, quint16 port)
{
    return server_.listen(address, port);
}

void SimTcpServer::close()
{
    server_.close();
    dropConnections();
}

void SimTcpServer::dropConnections()
{
    std::vector<Client> clients;
    clients.swap(clients_);
    for (Client& client : clients) {
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
        connectionClosed(false);
    }
}

void SimTcpServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        clients_.push_back({socket, {}, ++accepted_});
        connectionOpened(clients_.back());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
            if (it != clients_.end())
                readFrom(*it);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
            socket->deleteLater();
            connectionClosed(true);
        });
    }
}

} // namespace quorix::sim
