#pragma once
// The simulated receiver's video port (TCP 51030): cuts the sender's stream into media units
// (128-byte header, then the payload), checks every header, remembers what came, and writes the
// H.264 elementary stream (configuration blocks and frames in order) to a file for ffprobe.
#include "SimCastPort.h"

#include <QFile>

#include <functional>
#include <optional>
#include <vector>

namespace quorix::sim {

struct ReceivedUnit {
    quint16 type = 0;
    quint32 payloadLength = 0;
    bool keyFrame = false;      // a frame holding an IDR slice
    int spsWidth = 0;           // for a configuration block: the size its SPS announces
    int spsHeight = 0;
    qint64 receivedMs = 0;
    QByteArray payload;         // kept only when asked for (keepPayloads)
};

class SimVideoServer : public SimCastPort {
public:
    static constexpr quint16 kDefaultPort = 51030;

    explicit SimVideoServer(QObject* parent = nullptr) : SimCastPort(kDefaultPort, parent) {}

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort) { return SimTcpServer::listen(address, port); }
    // Stops listening, drops every open connection and closes the stream file.
    void close();
    // Appends the Annex-B stream to this file (configuration blocks and frames).
    bool writeStreamTo(const QString& path);
    // Keeps each unit's payload in units() (tests that decode what came).
    void keepPayloads(bool on) { keepPayloads_ = on; }

    const std::vector<ReceivedUnit>& units() const { return units_; }
    // Headers that broke the format (reserved bytes set, unknown type, oversized unit).
    int headerErrors() const { return headerErrors_; }
    qint64 bytesReceived() const { return bytes_; }

    std::function<void(const ReceivedUnit&)> onUnit;

private:
    void readFrom(Client& client) override;
    void take(quint16 type, const QByteArray& payload);

    std::vector<ReceivedUnit> units_;
    int headerErrors_ = 0;
    qint64 bytes_ = 0;
    bool keepPayloads_ = false;
    QFile stream_;
};

} // namespace quorix::sim
