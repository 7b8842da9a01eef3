#pragma once
// The simulated receiver's HTTP ports: remote service (8000: "/remote/logcat?operation=11" gives the
// log archive, "/remote/screencapture" a picture) and network set-up (18283: "/open_tv_ap",
// "/get_wifi_list", "/restart_tv/?test=true" give JSON). One GET per connection; the answers are
// scriptable, including an empty body, an error status, or no answer at all.
#include "SimTcpServer.h"

#include <QHash>

#include <vector>

namespace quorix::sim {

struct SimHttpAnswer {
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
    bool silent = false; // accept the request and never answer
};

class SimHttpServer : public SimTcpServer {
public:
    static constexpr quint16 kServicePort = 8000;
    static constexpr quint16 kSetupPort = 18283;

    explicit SimHttpServer(QObject* parent = nullptr)
        : SimTcpServer(parent)
    {
    }

    // The answer for a path with its query ("/remote/logcat?operation=11"); 404 for others.
    void setAnswer(const QByteArray& target, const SimHttpAnswer& answer) { answers_.insert(target, answer); }
    // The requests received, as "GET <target>".
    const std::vector<QByteArray>& requests() const { return requests_; }

    // The default answers of a receiver's two ports.
    void serveDefaultServiceAnswers();
    void serveDefaultSetupAnswers();

private:
    void readFrom(Client& client) override;

    QHash<QByteArray, SimHttpAnswer> answers_;
    std::vector<QByteArray> requests_;
};

} // namespace quorix::sim
