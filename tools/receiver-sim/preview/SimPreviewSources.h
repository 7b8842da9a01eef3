#pragma once
// The receiver's screen as the simulated receiver sends it to a client's preview:
// - SimReverseCastSource: TCP 51035, the stream a client pulls across networks: a configuration
//   block, then frames at the encoder's rate, each behind the 128-byte media header.
// - snapshotDatagrams: a JPEG of the screen cut into the receiver's snapshot datagrams (44-byte
//   header, big-endian fields) that answer a "getScreenCap" request on UDP 48689.
#include "SimPatternEncoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include "SimWireTranscript.h"

#include <memory>
#include <vector>

namespace quorix::sim {

QByteArray mediaUnit(uint16_t type, const QByteArray& payload);

std::vector<QByteArray> snapshotDatagrams(const QByteArray& jpeg, uint32_t rotation = 0, int maxPayload = 60000);
// The test pattern as a JPEG picture.
QByteArray patternJpeg(int width = 640, int height = 360);

// The receiver's snapshot port (UDP 48689 on its own address): answers every well-formed
// "getScreenCap" request (command 26) with the pattern as snapshot datagrams. Where the discovery
// side already holds UDP 48689, it hands its requests to `answer` instead of a socket of its own.
class SimSnapshotServer : public QObject {
public:
    static constexpr quint16 kPort = 48689;

    SimSnapshotServer();
    bool listen(const QHostAddress& address, quint16 port = kPort);
    // The datagrams answering one request (none for anything but a snapshot request).
    std::vector<QByteArray> answer(const QByteArray& request);
    int requests() const { return requests_; }
    // Records the datagrams of its own socket from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }

private:
    QUdpSocket socket_;
    QByteArray jpeg_;
    int requests_ = 0;
    SimWireTranscript* wire_ = nullptr;
    int wireLink_ = -1;
};

class SimReverseCastSource : public QObject {
public:
    static constexpr quint16 kPort = 51035;

    explicit SimReverseCastSource(SimPatternEncoder::Options options = {.width = 640, .height = 360, .fps = 30, .keyint = 30});
    bool listen(const QHostAddress& address, quint16 port = kPort);
    void stop();
    int connections() const { return connections_; }
    int framesSent() const { return frames_; }
    quint16 port() const { return server_.serverPort(); }
    // Records each pull from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }

private:
    void sendFrame();
    void write(const QByteArray& unit);

    SimPatternEncoder::Options options_;
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    std::unique_ptr<SimPatternEncoder> encoder_;
    QTimer timer_;
    int connections_ = 0;
    int frames_ = 0;
    SimWireTranscript* wire_ = nullptr;
    int wireLink_ = -1;
};

} // namespace quorix::sim
