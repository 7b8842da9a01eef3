#pragma once
// The simulated receiver's direct-cast port (TCP 51060): it takes the client's OPTIONS heartbeats,
// answers them or stays silent, and sends the start (768) and stop (769) commands on request.
#include "SimTcpServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <vector>

namespace quorix::sim {

struct SimHeartbeat {
    int connection = 0; // 1 for the first accepted connection
    qint64 atMs = 0;    // since the server started listening, on the server's clock
    QByteArray text;    // the whole request
    qint64 cseq = -1;
    QString name;
    int status = -1;
};

class SimDirectCastServer : public SimTcpServer {
public:
    static constexpr quint16 kDefaultPort = 51060;

    explicit SimDirectCastServer(QObject* parent = nullptr) : SimTcpServer(parent) {}

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort);

    // Answer every heartbeat with "RTSP/1.0 200 OK" (default) or never write anything.
    void setAnswerHeartbeats(bool on) { answer_ = on; }
    // Sends a command on the newest connection, after an RTSP-style answer when `withAnswer`.
    void sendCommand(int command, bool withAnswer = true);
    void sendRaw(const QByteArray& bytes);

    const std::vector<SimHeartbeat>& heartbeats() const { return heartbeats_; }

    // The clock that stamps the heartbeats, in milliseconds (a test's fake clock); unset: the
    // monotonic wall clock. Set it before listen().
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

    // Called for every heartbeat as it is taken.
    std::function<void(const SimHeartbeat&)> onHeartbeat;

private:
    void readFrom(Client& client) override;

    QElapsedTimer clock_;
    std::function<qint64()> nowMs_;
    qint64 startMs_ = 0; // nowMs_() at listen()
    std::vector<SimHeartbeat> heartbeats_;
    bool answer_ = true;
};

} // namespace quorix::sim
