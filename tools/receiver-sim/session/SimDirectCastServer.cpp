#include "SimDirectCastServer.h"

#include <QRegularExpression>

namespace quorix::sim {

SimDirectCastServer::SimDirectCastServer(QObject* parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

SimDirectCastServer::~SimDirectCastServer() { close(); }

bool SimDirectCastServer::listen(const QHostAddress& address, quint16 port)
{
    clock_.start();
    return server_.listen(address, port);
}

void SimDirectCastServer::close()
{
    server_.close();
    for (QTcpSocket* socket : clients_)
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    clients_.clear();
}

int SimDirectCastServer::openConnections() const
{
    int open = 0;
    for (QTcpSocket* socket : clients_)
        open += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

void SimDirectCastServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const int index = int(clients_.size());
        clients_.push_back(socket);
        buffers_.emplace_back();
        ++accepted_;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { readFrom(socket, index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            if (clients_[index]) {
                clients_[index]->deleteLater();
                clients_[index] = nullptr;
            }
        });
    }
}

void SimDirectCastServer::readFrom(QTcpSocket* socket, int index)
{
    QByteArray& buffer = buffers_[index];
    buffer += socket->readAll();
    for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
        SimHeartbeat beat;
        beat.connection = index + 1;
        beat.atMs = clock_.elapsed();
        beat.text = buffer.left(end + 4);
        buffer.remove(0, end + 4);
        const QString text = QString::fromUtf8(beat.text);
        if (auto m = QRegularExpression(QStringLiteral("CSeq: (\\d+)")).match(text); m.hasMatch())
            beat.cseq = m.captured(1).toLongLong();
        if (auto m = QRegularExpression(QStringLiteral("Name: ([^\\r]*)")).match(text); m.hasMatch())
            beat.name = m.captured(1);
        if (auto m = QRegularExpression(QStringLiteral("Status: (\\d+)")).match(text); m.hasMatch())
            beat.status = m.captured(1).toInt();
        heartbeats_.push_back(beat);
        if (onHeartbeat)
            onHeartbeat(beat);
        if (answer_)
            socket->write(QStringLiteral("RTSP/1.0 200 OK\r\nCSeq: %1\r\n\r\n").arg(beat.cseq).toUtf8());
    }
}

void SimDirectCastServer::sendCommand(int command, bool withAnswer)
{
    QByteArray bytes;
    if (withAnswer)
        bytes = "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n";
    bytes += QStringLiteral("{\"command\":%1}").arg(command).toUtf8();
    sendRaw(bytes);
}

void SimDirectCastServer::sendRaw(const QByteArray& bytes)
{
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->write(bytes);
            return;
        }
}

} // namespace quorix::sim
