#pragma once
// The simulated receiver's video port (TCP 51030): cuts the sender's stream into media units
// (128-byte header, then the payload), checks every header, remembers what came, and writes the
// H.264 elementary stream (configuration blocks and frames in order) to a file for ffprobe.
#include "SimCastEvents.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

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
};

class SimVideoServer : public QObject {
public:
    static constexpr quint16 kDefaultPort = 51030;

    explicit SimVideoServer(QObject* parent = nullptr);
    ~SimVideoServer() override;

    bool listen(const QHostAddress& address, quint16 port = kDefaultPort);
    void close();
    // Closes every video connection from the receiver's side.
    void dropConnections();
    // Appends the Annex-B stream to this file (configuration blocks and frames).
    bool writeStreamTo(const QString& path);

    const std::vector<ReceivedUnit>& units() const { return units_; }
    // Headers that broke the format (reserved bytes set, unknown type, oversized unit).
    int headerErrors() const { return headerErrors_; }
    int openConnections() const { return int(clients_.size()); }
    qint64 bytesReceived() const { return bytes_; }

    std::function<void(const ReceivedUnit&)> onUnit;
    std::function<void(const LinkEvent&)> onLink;

private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
    };
    void accept();
    void readFrom(QTcpSocket* socket);
    void take(quint16 type, const QByteArray& payload);

    QTcpServer server_;
    QElapsedTimer clock_;
    std::vector<Client> clients_;
    std::vector<ReceivedUnit> units_;
    int headerErrors_ = 0;
    qint64 bytes_ = 0;
    QFile stream_;
};

} // namespace quorix::sim
