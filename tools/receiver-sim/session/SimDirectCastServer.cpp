/*
 * Collects the RTSP-style heartbeats of connected clients and sends JSON commands back over the
 * same connection. Each message is parsed, stored in heartbeats_, passed to onHeartbeat and, if
 * answering is on, acknowledged with its own CSeq. listen() sets the zero point of the heartbeat
 * times, so it has to run before data arrives.
 */
#include "SimDirectCastServer.h"

#include <QRegularExpression>

namespace quorix::sim {

bool SimDirectCastServer::listen(const QHostAddress& address, quint16 port)
{
    clock_.start();
    startMs_ = nowMs_ ? nowMs_() : 0;
    return SimTcpServer::listen(address, port);
}

void SimDirectCastServer::readFrom(Client& client)
{
    SimConnection* socket = client.socket;
    QByteArray& buffer = client.buffer;
    buffer += socket->readAll();
    // A message ends at its blank line. One read may bring several messages or part of one; an
    // unfinished rest waits in the client's buffer for the next read.
    for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
        SimHeartbeat beat;
        beat.connection = client.index;
        beat.atMs = nowMs_ ? nowMs_() - startMs_ : clock_.elapsed();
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
    // The reply and the command go out in a single write, so the client may find both in one read.
    if (withAnswer)
        bytes = "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n";
    bytes += QStringLiteral("{\"command\":%1}").arg(command).toUtf8();
    sendRaw(bytes);
}

void SimDirectCastServer::sendRaw(const QByteArray& bytes)
{
    // Searches from the back and writes to the last entry still connected. With no connection the
    // bytes are dropped.
    for (auto it = clients().rbegin(); it != clients().rend(); ++it)
        if (it->socket->isConnected()) {
            it->socket->write(bytes);
            return;
        }
}

} // namespace quorix::sim
