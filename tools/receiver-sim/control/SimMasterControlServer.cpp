#include "SimMasterControlServer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace quorix::sim {

SimMasterControlServer::SimMasterControlServer(QObject* parent)
    : QObject(parent)
{
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

SimMasterControlServer::~SimMasterControlServer()
{
    close();
}

bool SimMasterControlServer::listen(const QHostAddress& address, quint16 port)
{
    return server_.listen(address, port);
}

void SimMasterControlServer::close()
{
    server_.close();
    dropConnections();
}

void SimMasterControlServer::dropConnections()
{
    std::vector<Client> clients;
    clients.swap(clients_);
    for (Client& client : clients) {
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
    }
}

QByteArray SimMasterControlServer::frame(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

void SimMasterControlServer::send(const QJsonObject& message)
{
    sendRaw(frame(message));
}

void SimMasterControlServer::sendRaw(const QByteArray& bytes)
{
    for (Client& client : clients_) {
        client.socket->write(bytes);
        client.socket->flush();
    }
}

void SimMasterControlServer::sendInPieces(const QJsonObject& message, int pieces, int gapMs)
{
    const QByteArray bytes = frame(message);
    const qsizetype step = std::max<qsizetype>(1, bytes.size() / std::max(1, pieces));
    int delay = 0;
    for (qsizetype at = 0; at < bytes.size(); at += step, delay += gapMs) {
        const QByteArray piece = bytes.mid(at, at + 2 * step > bytes.size() ? -1 : step);
        QTimer::singleShot(delay, this, [this, piece] { sendRaw(piece); });
        if (at + 2 * step > bytes.size())
            break;
    }
}

void SimMasterControlServer::reportInfo(const QJsonObject& values)
{
    QJsonObject message{{"reportInfo", "N"}};
    for (auto it = values.begin(); it != values.end(); ++it)
        message.insert(it.key(), it.value());
    send(message);
}

std::vector<SimMasterMessage> SimMasterControlServer::messagesWith(const char* key) const
{
    std::vector<SimMasterMessage> out;
    for (const SimMasterMessage& message : messages_)
        if (message.has(key))
            out.push_back(message);
    return out;
}

void SimMasterControlServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        clients_.push_back({socket, {}, ++accepted_});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
            socket->deleteLater();
        });
    }
}

void SimMasterControlServer::readFrom(QTcpSocket* socket)
{
    auto it = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (it == clients_.end())
        return;
    it->buffer += socket->readAll();
    const int index = it->index;
    std::vector<QByteArray> lines;
    for (qsizetype lf = it->buffer.indexOf('\n'); lf >= 0; lf = it->buffer.indexOf('\n')) {
        lines.push_back(it->buffer.left(lf));
        it->buffer.remove(0, lf + 1);
    }
    for (const QByteArray& line : lines)
        take(socket, index, line);
}

void SimMasterControlServer::take(QTcpSocket* socket, int index, const QByteArray& line)
{
    SimMasterMessage message;
    message.line = line;
    message.connection = index;
    message.receivedMs = clock_.elapsed();
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (doc.isObject())
        message.object = doc.object();
    messages_.push_back(message);
    if (onMessage)
        onMessage(message);

    QPointer<QTcpSocket> guarded(socket);
    if (!guarded)
        return;
    if (message.has("heartbeat") && answerHeartbeats_) {
        QJsonObject reply = heartbeatState_;
        reply.insert(QStringLiteral("replyHeartbeat"), message.object.value(QStringLiteral("heartbeat")));
        guarded->write(frame(reply));
    } else if (message.has("reportClientInfo") && answerClientInfo_) {
        QJsonObject reply = clientInfoReply_;
        reply.insert(QStringLiteral("replyClientInfo"), QStringLiteral("N"));
        guarded->write(frame(reply));
    }
}

} // namespace quorix::sim
