/*
 * Splits each connection's bytes at empty lines into commands, stores them and sends the scripted
 * replies. The base class calls readFrom() for new bytes; a block is recorded first, then shown to
 * the callbacks and answered last, so a callback can still change the reply. An incomplete block
 * waits in the client's buffer.
 */
#include "SimCommandServer.h"

#include <QPointer>
#include <QTimer>

namespace quorix::sim {

SimCommandServer::SimCommandServer(QObject* parent)
    : SimTcpServer(parent)
{
    clock_.start();
}

std::vector<SimCommand> SimCommandServer::commandsNamed(const QString& name) const
{
    std::vector<SimCommand> out;
    for (const SimCommand& command : commands_)
        if (command.name == name)
            out.push_back(command);
    return out;
}

void SimCommandServer::readFrom(Client& client)
{
    const QByteArray bytes = client.socket->readAll();
    // connectionOpened() adds one entry per accepted connection and none is removed, so index 1
    // maps to entry 0 even after earlier connections have ended.
    connectionBytes_[size_t(client.index - 1)] += bytes;
    client.buffer += bytes;
    SimConnection* socket = client.socket;
    const int index = client.index;
    // One read can hold several blocks or part of one: "Openfile\r\na\r\n\r\nget" gives a block
    // with `end` at 11, and "get" stays buffered.
    for (qsizetype end = client.buffer.indexOf("\r\n\r\n"); end >= 0; end = client.buffer.indexOf("\r\n\r\n")) {
        const QByteArray raw = client.buffer.left(end + 4);
        client.buffer.remove(0, end + 4);
        SimCommand command;
        command.raw = raw;
        command.connection = index;
        command.receivedMs = clock_.elapsed();
        command.peer = socket->peerAddress();
        const QStringList lines = QString::fromUtf8(raw.left(end)).split(QStringLiteral("\r\n"));
        command.name = lines.value(0);
        command.arguments = lines.mid(1);
        commands_.push_back(command);
        if (onCommand)
            onCommand(command);
        if (command.name == QLatin1String("Openfile") && onOpenfile)
            onOpenfile(command);
        if (command.name == QLatin1String("getServerInfo"))
            answer(socket, serverInfo_, serverInfoAnswer_);
        else if (command.name == QLatin1String("CHECKPASSWORD"))
            answer(socket, passwordReply_, passwordAnswer_);
    }
}

void SimCommandServer::answer(SimConnection* socket, const QByteArray& text, Answer how)
{
    switch (how) {
    case Answer::Silent:
        return;
    case Answer::Whole:
        socket->write(text);
        return;
    case Answer::Split: {
        const qsizetype half = text.size() / 2;
        socket->write(text.left(half));
        socket->flush();
        QPointer<SimConnection> guarded(socket);
        // "success" goes out as "suc" and, after the pause, "cess"; the guard covers a connection
        // deleted in between.
        QTimer::singleShot(splitDelayMs_, this, [guarded, rest = text.mid(half)] {
            if (guarded)
                guarded->write(rest);
        });
        return;
    }
    }
}

} // namespace quorix::sim
