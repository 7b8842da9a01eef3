#pragma once
// The simulated receiver's remote-control port (TCP 52020): accepts the sender's link and keeps
// it open; it sends no events of its own yet.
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
    int openConnections() const { return int(clients_.size()); }
    int acceptedConnections() const { return accepted_; }

    std::function<void(const LinkEvent&)> onLink;

private:
    QTcpServer server_;
    QElapsedTimer clock_;
    std::vector<QTcpSocket*> clients_;
    int accepted_ = 0;
};

} // namespace quorix::sim
