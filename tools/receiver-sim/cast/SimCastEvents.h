#pragma once
// What the simulated receiver's cast side saw, in the order it saw it. Tests read these; the
// executable prints them as JSON lines.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <utility>
#include <vector>

namespace quorix::sim {

// One request on the control port (TCP 51040), as received.
struct RtspRequest {
    QByteArray method;
    QByteArray uri;
    QByteArray version;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // in wire order
    QByteArray body;
    qint64 receivedMs = 0; // on the simulator's monotonic clock

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
    int cseq() const { return header("CSeq").toInt(); }
};

// Connection events of the four ports: "open"/"close" with the port.
struct LinkEvent {
    quint16 port = 0;
    bool open = false;
    qint64 atMs = 0;
};

} // namespace quorix::sim
