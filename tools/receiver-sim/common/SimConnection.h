#pragma once
// One accepted connection of a simulated receiver's port, whatever carries it: Qt's TCP socket on a
// real port, or anything else a test hands the server (SimTcpServer::setPortMaker), such as one end
// of an in-memory pair. The server learns of new bytes and of the end through the two callbacks.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpSocket;

namespace quorix::sim {

class SimConnection : public QObject {
public:
    // Writes go out in order; a connection that has ended drops them.
    virtual void write(const QByteArray& bytes) = 0;
    // What arrived and was not yet taken.
    virtual QByteArray readAll() = 0;
    virtual void flush() {}
    // Ends the connection at once (the peer sees it dropped).
    virtual void abort() = 0;
    // Ends the connection once what was written is out.
    virtual void disconnectFromHost() = 0;
    virtual QHostAddress peerAddress() const = 0;
    virtual bool isConnected() const = 0;

    std::function<void()> onReadyRead;
    std::function<void()> onDisconnected; // the peer ended it, or it was ended from here
};

// A connection on Qt's TCP socket (which it takes over).
SimConnection* wrapQtSocket(QTcpSocket* socket, QObject* parent);

class SimWireTranscript;
// `connection` (which it takes over), recording what it reads and writes as link `link` of
// `transcript`.
SimConnection* recordedConnection(SimConnection* connection, SimWireTranscript& transcript, int link, QObject* parent);

// Where a server's connections come from: a listening port of some kind.
class SimPort {
public:
    virtual ~SimPort() = default;
    virtual bool listen(const QHostAddress& address, quint16 port) = 0;
    // Takes no new connections.
    virtual void close() = 0;
    virtual quint16 port() const = 0;
};

} // namespace quorix::sim
