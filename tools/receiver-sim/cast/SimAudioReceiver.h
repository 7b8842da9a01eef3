#pragma once
// The simulated receiver's audio data port (UDP): takes the sender's RTP packets, checks their
// 12-byte header, decodes the AAC-ELD access units (44,100 Hz, stereo, 480 samples a frame) and
// keeps what it heard: packet and frame counts, sequence gaps, and the loudness of the sound.
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include "SimWireTranscript.h"

#include <memory>

namespace quorix::sim {

struct AudioStats {
    int packets = 0;
    int headerErrors = 0;
    int decodedFrames = 0;
    int decodeErrors = 0;
    int sequenceGaps = 0;
    int firstSequence = -1;
    int lastSequence = -1;
    qint64 samples = 0;    // per channel
    double peak = 0;       // of the decoded sound, 0..1
    qint64 lastPacketMs = -1;
};

class SimAudioReceiver : public QObject {
public:
    explicit SimAudioReceiver(QObject* parent = nullptr);
    ~SimAudioReceiver() override;

    // Binds the data port (0 = any free one); `port()` then names it.
    bool listen(const QHostAddress& address, quint16 port = 0);
    void close();
    quint16 port() const { return socket_.localPort(); }
    // Writes the decoded sound as 16-bit stereo PCM (raw, 44,100 Hz) to this file.
    bool writePcmTo(const QString& path);

    // Records every datagram from now on in `transcript` (none: records nothing).
    void recordWire(SimWireTranscript* transcript) { wire_ = transcript; }

    const AudioStats& stats() const { return stats_; }
    qint64 sinceLastPacketMs() const { return stats_.lastPacketMs < 0 ? -1 : clock_.elapsed() - stats_.lastPacketMs; }

private:
    struct Decoder;
    void readPending();
    void take(const QByteArray& packet);

    QUdpSocket socket_;
    QElapsedTimer clock_;
    std::unique_ptr<Decoder> decoder_;
    AudioStats stats_;
    QFile pcm_;
    SimWireTranscript* wire_ = nullptr;
    int wireLink_ = -1;
};

} // namespace quorix::sim
