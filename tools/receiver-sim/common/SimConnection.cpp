/*
 * Provides two implementations of the connection interface: one over a Qt TCP socket, and one that
 * wraps another connection and copies its traffic to a transcript. Events travel outwards from the
 * socket through the callbacks, and calls travel inwards to it. Each wrapper becomes the parent of
 * what it wraps, so deleting the outermost one frees the whole chain.
 */
#include "SimConnection.h"

#include "SimWireTranscript.h"

#include <QTcpSocket>

namespace quorix::sim {

namespace {

class QtSimConnection final : public SimConnection {
public:
    QtSimConnection(QTcpSocket* socket, QObject* parent) : socket_(socket)
    {
        setParent(parent);
        socket_->setParent(this);
        // The callback is looked up when the signal fires, not when it is connected, so it may be
        // set or replaced after construction.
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

// Takes over the inner connection's two callbacks, so users must set theirs on this object. The
// transcript is held by reference and has to outlive the connection.
class RecordedConnection final : public SimConnection {
public:
    RecordedConnection(SimConnection* inner, SimWireTranscript& transcript, int link, QObject* parent)
        : inner_(inner), transcript_(transcript), link_(link)
    {
        setParent(parent);
        inner_->setParent(this);
        inner_->onReadyRead = [this] {
            if (onReadyRead)
                onReadyRead();
        };
        inner_->onDisconnected = [this] {
            // The closing is recorded before the callback runs, so it is in the transcript
            // whatever the callback does next.
            transcript_.closed(link_);
            if (onDisconnected)
                onDisconnected();
        };
    }

    void write(const QByteArray& bytes) override
    {
        // Bytes written after the link has gone are left out of the transcript, as they no longer
        // reach the sender.
        if (inner_->isConnected())
            transcript_.toSender(link_, bytes);
        inner_->write(bytes);
    }
    QByteArray readAll() override
    {
        // Input is recorded when it is read, not when it arrives, so the transcript sees the same
        // chunks as the reader.
        QByteArray bytes = inner_->readAll();
        transcript_.fromSender(link_, bytes);
        return bytes;
    }
    void flush() override { inner_->flush(); }
    void abort() override { inner_->abort(); }
    void disconnectFromHost() override { inner_->disconnectFromHost(); }
    QHostAddress peerAddress() const override { return inner_->peerAddress(); }
    bool isConnected() const override { return inner_->isConnected(); }

private:
    SimConnection* inner_;
    SimWireTranscript& transcript_;
    int link_;
};

} // namespace

SimConnection* recordedConnection(SimConnection* connection, SimWireTranscript& transcript, int link, QObject* parent)
{
    return new RecordedConnection(connection, transcript, link, parent);
}

// The result belongs to the given parent, and the socket now belongs to the result, so the caller
// must delete neither the socket nor a wrapper whose parent will do so.
SimConnection* wrapQtSocket(QTcpSocket* socket, QObject* parent)
{
    return new QtSimConnection(socket, parent);
}

} // namespace quorix::sim
