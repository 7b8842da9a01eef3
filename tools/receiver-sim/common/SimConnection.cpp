#include "SimConnection.h"

#include <QTcpSocket>

namespace quorix::sim {

namespace {

class QtSimConnection final : public SimConnection {
public:
    QtSimConnection(QTcpSocket* socket, QObject* parent) : socket_(socket)
    {
        setParent(parent);
        socket_->setParent(this);
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] {
            if (onReadyRead)
                onReadyRead();
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] {
            if (onDisconnected)
                onDisconnected();
        });
    }

    void write(const QByteArray& bytes) override { socket_->write(bytes); }
    QByteArray readAll() override { return socket_->readAll(); }
    void flush() override { socket_->flush(); }
    void abort() override { socket_->abort(); }
    void disconnectFromHost() override { socket_->disconnectFromHost(); }
    QHostAddress peerAddress() const override { return socket_->peerAddress(); }
    bool isConnected() const override { return socket_->state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket* socket_;
};

} // namespace

SimConnection* wrapQtSocket(QTcpSocket* socket, QObject* parent)
{
    return new QtSimConnection(socket, parent);
}

} // namespace quorix::sim
