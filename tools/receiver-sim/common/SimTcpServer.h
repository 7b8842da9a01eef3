#pragma once
// What every TCP port of the simulated receiver does alike: listen, keep each accepted connection
// with the bytes it has received and not yet used, hand new bytes to the port's own reading, and
// forget a connection once its peer closes it or the server drops it.
//
// A server listens with Qt's TCP server unless it was given a port maker (setPortMaker): tests put
// the simulator on their in-memory network that way, and the port hands each connection it
// accepts to adopt().
#include "SimConnection.h"
#include "SimWireTranscript.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace quorix::sim {

class SimTcpServer : public QObject {
public:
    ~SimTcpServer() override;

    using PortMaker = std::function<std::unique_ptr<SimPort>(SimTcpServer& server)>;
    // Where the next listen() listens (empty: Qt's TCP server on a real port).
    void setPortMaker(PortMaker maker) { portMaker_ = std::move(maker); }

    bool listen(const QHostAddress& address, quint16 port);
    // Records every connection accepted from now on in `transcript` (none: records nothing), as
    // links of `channel` ("57395 master control") cut into messages as the framings say.
    void recordWire(SimWireTranscript* transcript, const QString& channel, WireFraming fromSender,
                    WireFraming toSender)
    {
        wire_ = transcript;
        wireChannel_ = channel;
        wireFromSender_ = fromSender;
        wireToSender_ = toSender;
    }
    // Stops listening and drops every open connection.
    void close();
    // Takes no new connections; the open ones stay.
    void stopListening();
    // Aborts every open connection; the server goes on listening.
    void dropConnections();
    // A connection accepted by the server's port; the server owns it from now on.
    void adopt(SimConnection* connection);
    // Closes every connection as soon as it is accepted (a service that accepts and closes).
    void setCloseOnAccept(bool on) { closeOnAccept_ = on; }
    // Writes bytes unasked on every open connection.
    void sendToAll(const QByteArray& bytes)
    {
        for (const Client& client : clients_)
            client.socket->write(bytes);
    }

    quint16 serverPort() const { return port_ ? port_->port() : 0; }
    int acceptedConnections() const { return accepted_; }
    int openConnections() const { return int(clients_.size()); }

protected:
    struct Client {
        SimConnection* socket = nullptr;
        QByteArray buffer; // received and not yet used
        int index = 0;     // 1 for the first connection, 2 for the next ...
    };

    explicit SimTcpServer(QObject* parent = nullptr);

    // A connection was accepted (it is the last of the open ones).
    virtual void connectionOpened(Client&) {}
    // A connection ended: its peer closed it (`byPeer`) or the server dropped it. It is no longer
    // among the open ones.
    virtual void connectionClosed(bool byPeer) { (void)byPeer; }
    // Bytes are waiting on `client.socket`.
    virtual void readFrom(Client& client) = 0;

    std::vector<Client>& clients() { return clients_; }

private:
    PortMaker portMaker_;
    std::unique_ptr<SimPort> port_;
    std::vector<Client> clients_;
    int accepted_ = 0;
    bool closeOnAccept_ = false;
    SimWireTranscript* wire_ = nullptr;
    QString wireChannel_;
    WireFraming wireFromSender_ = WireFraming::Whole;
    WireFraming wireToSender_ = WireFraming::Whole;
};

} // namespace quorix::sim
