#include "SimRemoteControlServer.h"

namespace quorix::sim {

SimRemoteControlServer::SimRemoteControlServer(QObject* parent) : QObject(parent)
{
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            clients_.push_back(socket);
            ++accepted_;
            if (onLink)
                onLink({kDefaultPort, true, clock_.elapsed()});
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                std::erase(clients_, socket);
                socket->deleteLater();
                if (onLink)
                    onLink({kDefaultPort, false, clock_.elapsed()});
            });
        }
    });
}

SimRemoteControlServer::~SimRemoteControlServer() { close(); }

bool SimRemoteControlServer::listen(const QHostAddress& address, quint16 port) { return server_.listen(address, port); }

void SimRemoteControlServer::close()
{
    server_.close();
    auto clients = std::move(clients_);
    clients_.clear();
    for (QTcpSocket* s : clients) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

} // namespace quorix::sim
