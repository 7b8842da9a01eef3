#pragma once
// The receiver's side of file share from the sender: when the sender announces a file ("Openfile"
// on the command port) the receiver fetches it from the sender's file server (TCP 56000) with a GET
// of the announced path, from its own address. Tests may also send any request of their own, from
// any local address, and read the raw answer.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include "SimWireTranscript.h"

#include <vector>

class QTcpSocket;

namespace quorix::sim {

struct SimFetch {
    QByteArray request;  // as sent
    QByteArray response; // as received, until the server closed or the body was complete
    bool finished = false;
    bool connected = false;

    int status() const;
    QByteArray header(const QByteArray& name) const;
    QByteArray body() const;
};

class SimFileFetcher : public QObject {
public:
    static constexpr quint16 kSenderFilePort = 56000;

    explicit SimFileFetcher(QObject* parent = nullptr) : QObject(parent) {}

    // The receiver's own address, from which its fetches come.
    void setLocalAddress(const QHostAddress& address) { local_ = address; }
    // Whether announced files are fetched (default yes).
    void setAutoFetch(bool on) { autoFetch_ = on; }

    // The sender at `sender` announced "Open <path> <mime>": fetch it (when auto-fetching).
    void fileAnnounced(const QHostAddress& sender, const QString& argumentLine);
    // Sends `request` to the sender's file server from `from` (default: the local address); returns
    // the index of the fetch.
    size_t send(const QHostAddress& sender, const QByteArray& request, const QHostAddress& from = QHostAddress(),
                quint16 port = kSenderFilePort);
    // "<method> <target> HTTP/1.1" with Host, the extra header lines and "Connection: close".
    static QByteArray requestFor(const QByteArray& method, const QByteArray& target, const QByteArray& extraHeaders = {});

    // Records each fetch from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }

    const std::vector<SimFetch>& fetches() const { return fetches_; }
    // The announced paths and MIME types, in order.
    const std::vector<std::pair<QByteArray, QByteArray>>& announcements() const { return announcements_; }

private:
    QHostAddress local_;
    bool autoFetch_ = true;
    std::vector<SimFetch> fetches_;
    std::vector<std::pair<QByteArray, QByteArray>> announcements_;
    SimWireTranscript* wire_ = nullptr;
};

} // namespace quorix::sim
