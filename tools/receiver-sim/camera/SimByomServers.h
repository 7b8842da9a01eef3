#pragma once
// The simulated receiver's camera-bridge controls.
//
// SimByomServer (TCP 8700): takes RTSP-like SETUP and OPTIONS requests whole (headers and the body
// its Content-Length gives), keeps each one, and answers each with one reply: the server
// information with the camera available, the permission request with "byom_rx_allow" (or
// "byom_rx_deny"), every other request with an empty object, OPTIONS without a body.
//
// SimByomOldServer (TCP 8600): keeps every read of bare text and answers each with one reply: "1"
// (camera available) to "CameraAvailabilityCheck", "ok" to anything else.
#include "SimTcpServer.h"

#include <QElapsedTimer>
#include <QList>

#include <functional>

namespace quorix::sim {

class SimByomServer : public SimTcpServer {
public:
    static constexpr quint16 kPort = 8700;
    struct Request {
        QByteArray bytes;   // the whole request as it arrived
        QByteArray method;  // "SETUP", "OPTIONS"
        int command = -1;   // the Command header (-1 when none)
        int cseq = -1;
        QByteArray body;
        qint64 atMs = 0;    // since the server started listening
    };

    explicit SimByomServer(QObject* parent = nullptr);
    bool start(const QHostAddress& address) { timer_.start(); return listen(address, kPort); }

    void setDeny(bool deny) { deny_ = deny; }
    const QList<Request>& requests() const { return requests_; }
    QByteArray firstBytes() const { return firstBytes_; }
    // Every request as it is answered, with the sender's address.
    std::function<void(const Request&, const QHostAddress& peer)> onRequest;

private:
    void readFrom(Client& client) override;

    bool deny_ = false;
    QList<Request> requests_;
    QByteArray firstBytes_;
    QElapsedTimer timer_;
};

class SimByomOldServer : public SimTcpServer {
public:
    static constexpr quint16 kPort = 8600;
    struct Text {
        QByteArray bytes;
        qint64 atMs = 0;
    };

    explicit SimByomOldServer(QObject* parent = nullptr);
    bool start(const QHostAddress& address) { timer_.start(); return listen(address, kPort); }
    const QList<Text>& texts() const { return texts_; }
    // Every read as it is answered, with the sender's address.
    std::function<void(const QByteArray& text, const QHostAddress& peer)> onText;

private:
    void readFrom(Client& client) override;

    QList<Text> texts_;
    QElapsedTimer timer_;
};

} // namespace quorix::sim
