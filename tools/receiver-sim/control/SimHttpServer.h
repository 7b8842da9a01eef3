#pragma once
// The simulated receiver's HTTP ports: remote service (8000: "/remote/logcat?operation=11" gives the
// log archive, "/remote/screencapture" a picture) and network set-up (18283: "/open_tv_ap",
// "/get_wifi_list", "/restart_tv/?test=true" give JSON). One GET per connection; the answers are
// scriptable, including an empty body, an error status, or no answer at all.
//
// It is also the receiver's file source for the files it offers to the sender: a file set for a path
// is served with single byte ranges ("Range: bytes=<n>-" gives 206 and the rest), and can be told to
// answer with another status, to ignore ranges, to redirect, or to cut the connection after some
// bytes of the body.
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

struct SimHttpFile {
    QByteArray content {};
    int status = 0;          // 0: 200 or 206 as the request asks; else this status with an empty body
    bool honourRange = true; // false: always 200 with the whole file
    qsizetype cutAfter = -1; // >= 0: the connection closes after this many bytes of the body
    QByteArray location {};  // not empty: 302 to this address
    qsizetype holdAfter = -1; // >= 0: after this many bytes of the body the connection stays open, silent
    bool statedLength = true; // false: the whole file as a 200 without a length, ended by the close
};

// A request as the server received it.
struct SimHttpRequest {
    QByteArray method, target;
    QByteArray head; // request line and header lines
    QByteArray header(const QByteArray& name) const;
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
    // A file served at a path (without query); replaces an earlier one.
    void setFile(const QByteArray& path, const SimHttpFile& file) { files_.insert(path, file); }
    // The requests received, as "GET <target>", and as they came.
    const std::vector<QByteArray>& requests() const { return requests_; }
    const std::vector<SimHttpRequest>& requestHeads() const { return heads_; }

    // The default answers of a receiver's two ports.
    void serveDefaultServiceAnswers();
    void serveDefaultSetupAnswers();

private:
    void readFrom(Client& client) override;

    bool serveFile(SimConnection* socket, const SimHttpRequest& request);

    QHash<QByteArray, SimHttpAnswer> answers_;
    QHash<QByteArray, SimHttpFile> files_;
    std::vector<QByteArray> requests_;
    std::vector<SimHttpRequest> heads_;
};

} // namespace quorix::sim
