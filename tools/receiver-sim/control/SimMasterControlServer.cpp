/*
 * Exchanges JSON objects with the sender, one per line, over any number of connections. Incoming
 * bytes are cut into lines by readFrom(), and take() records each one, tells the script's callback
 * and then sends the automatic reply to the connection that asked. Messages started by the script
 * go through sendRaw() to all connections open at that moment.
 */
#include "SimMasterControlServer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace quorix::sim {

SimMasterControlServer::SimMasterControlServer(QObject* parent)
    : SimTcpServer(parent)
{
    clock_.start();
}

QByteArray SimMasterControlServer::frame(const QJsonObject& message)
{
    // Compact JSON holds no raw line feed, as those inside strings are escaped, so the one added
    // here marks the end of the object.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

void SimMasterControlServer::send(const QJsonObject& message)
{
    sendRaw(frame(message));
}

void SimMasterControlServer::sendRaw(const QByteArray& bytes)
{
    for (Client& client : clients()) {
        client.socket->write(bytes);
        // Flushing tries to send at once, so that pieces written shortly after each other are less
        // likely to leave together.
        client.socket->flush();
    }
}

void SimMasterControlServer::sendInPieces(const QJsonObject& message, int pieces, int gapMs)
{
    const QByteArray bytes = frame(message);
    // The last piece takes the remainder: 10 bytes in 3 pieces have a step of 3 and go as 3, 3 and
    // 4. Both lower limits are 1, which prevents a division by zero and a loop that does not
    // advance.
    const qsizetype step = std::max<qsizetype>(1, bytes.size() / std::max(1, pieces));
    int delay = 0;
    for (qsizetype at = 0; at < bytes.size(); at += step, delay += gapMs) {
        const QByteArray piece = bytes.mid(at, at + 2 * step > bytes.size() ? -1 : step);
        // Returns before the pieces are out. Each is sent to the clients connected when its timer
        // fires, and another message sent in between would land inside this one.
        QTimer::singleShot(delay, this, [this, piece] { sendRaw(piece); });
        if (at + 2 * step > bytes.size())
            break;
    }
}

void SimMasterControlServer::reportInfo(const QJsonObject& values)
{
    QJsonObject message{{"reportInfo", "N"}};
    // A "reportInfo" key among the values replaces the "N".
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

void SimMasterControlServer::readFrom(Client& client)
{
    SimConnection* socket = client.socket;
    const int index = client.index;
    client.buffer += socket->readAll();
    // All complete lines are taken out before any is handled, and the socket and index are copied,
    // so the client record is not touched once the script's callback can run. An unfinished line
    // stays in the buffer.
    std::vector<QByteArray> lines;
    for (qsizetype lf = client.buffer.indexOf('\n'); lf >= 0; lf = client.buffer.indexOf('\n')) {
        lines.push_back(client.buffer.left(lf));
        client.buffer.remove(0, lf + 1);
    }
    for (const QByteArray& line : lines)
        take(socket, index, line);
}

void SimMasterControlServer::take(SimConnection* socket, int index, const QByteArray& line)
{
    SimMasterMessage message;
    message.line = line;
    message.connection = index;
    message.receivedMs = clock_.elapsed();
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (doc.isObject())
        message.object = doc.object();
    // Stored even when it is not a JSON object, and before the callback, which can therefore find
    // it in messages().
    messages_.push_back(message);
    if (onMessage)
        onMessage(message);

    QPointer<SimConnection> guarded(socket);
    if (!guarded)
        return;
    // The switches are read after the callback, so a script can turn off the reply to the very
    // message it is handling. A heartbeat of 7 is answered with "replyHeartbeat" 7 next to the
    // state values.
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
