#pragma once
// What every TCP port of the simulated receiver does alike: listen, keep each accepted connection
// with the bytes it has received and not yet used, hand new bytes to the port's own reading, and
// forget a connection once its peer closes it or the server drops it.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace quorix::sim {

class SimTcpServer : public QObject {
public:
    ~SimTcpServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    // Stops listening and drops every open connection.
    void close();
    // Takes no new connections; the open ones stay.
    void stopListening() { server_.close(); }
    // Aborts every open connection; the server goes on listening.
    void dropConnections();

    quint16 serverPort() const { return server_.serverPort(); }
    int acceptedConnections() const { return accepted_; }
    int openConnections() const { return int(clients_.size()); }

protected:
    struct Client {
        QTcpSocket* socket = nullptr;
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
    void accept();

    QTcpServer server_;
    std::vector<Client> clients_;
    int accepted_ = 0;
};

} // namespace quorix::sim
