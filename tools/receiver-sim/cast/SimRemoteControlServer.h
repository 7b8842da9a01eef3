#pragma once
// The simulated receiver's remote-control port (TCP 52020): accepts the sender's link, keeps it
// open and sends input records on it (16 bytes each: type, value and a time stamp, big-endian).
#include "SimCastEvents.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <vector>

namespace quorix::sim {

class SimRemoteControlServer : public QObject {
public:
    static constexpr quint16 kDefaultPort = 52020;

    explicit SimRemoteControlServer(QObject* parent = nullptr);
    ~SimRemoteControlServer() override;

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort);
    void close();
    quint16 serverPort() const { return server_.serverPort(); }
    int openConnections() const { return int(clients_.size()); }
    int acceptedConnections() const { return accepted_; }
    // Sends the records to every open link; returns how many links got them.
    int sendRecords(const std::vector<std::pair<quint32, qint32>>& records);
    // Parses "type:value,type:value,..." (empty or malformed text gives false).
    static bool parseRecords(const QString& text, std::vector<std::pair<quint32, qint32>>* records);

    std::function<void(const LinkEvent&)> onLink;

private:
    QTcpServer server_;
    QElapsedTimer clock_;
    std::vector<QTcpSocket*> clients_;
    int accepted_ = 0;
};

} // namespace quorix::sim
