#pragma once
// The simulated receiver's remote-control port (TCP 52020): accepts the sender's link, keeps it
// open and sends input records on it (16 bytes each: type, value and a time stamp, big-endian).
#include "SimCastPort.h"

#include <functional>
#include <utility>
#include <vector>

namespace quorix::sim {

class SimRemoteControlServer : public SimCastPort {
public:
    static constexpr quint16 kDefaultPort = 52020;

    explicit SimRemoteControlServer(QObject* parent = nullptr) : SimCastPort(kDefaultPort, parent) {}

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort) { return SimTcpServer::listen(address, port); }
    // Sends the records to every open link; returns how many links got them.
    int sendRecords(const std::vector<std::pair<quint32, qint32>>& records);
    // Parses "type:value,type:value,..." (empty or malformed text gives false).
    static bool parseRecords(const QString& text, std::vector<std::pair<quint32, qint32>>* records);

private:
    // Links the receiver drops itself (on closing) are not reported.
    void connectionClosed(bool byPeer) override
    {
        if (byPeer)
            link(false);
    }
    // What the sender writes on the link is not used.
    void readFrom(Client& client) override { client.socket->readAll(); }
};

} // namespace quorix::sim
