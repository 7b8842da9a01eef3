#pragma once
// The room microphone to the virtual audio driver: each PCM chunk the receiver sends (audio kind 4)
// is converted for the control generation in use and sent as one datagram to 127.0.0.1:51065,
// where the driver (on Linux the quorix-dazazavaz stand-in) plays it. Every microphone session
// starts with a fresh converter; a session that overlaps another never has its converter freed
// under it. Chunks before the first session, or after a failed conversion, are dropped.
#include "camera/CameraBridgeParts.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix::camera {

// Sends datagrams to the driver's local port (loopback only).
class BYOMAudioUdpClient {
public:
    static constexpr uint16_t kDriverPort = 51065;

    explicit BYOMAudioUdpClient(const QString& host = QStringLiteral("127.0.0.1"), uint16_t port = kDriverPort);
    ~BYOMAudioUdpClient();
    BYOMAudioUdpClient(const BYOMAudioUdpClient&) = delete;
    BYOMAudioUdpClient& operator=(const BYOMAudioUdpClient&) = delete;

    // One datagram; nothing for an empty buffer. Lost silently when nobody listens.
    void sendData(const QByteArray& bytes);

private:
    int fd_ = -1;
    QString host_;
    uint16_t port_;
};

class BYOMAudioManager final : public MicrophoneSink {
public:
    static constexpr int kChunkLogEvery = 500;

    explicit BYOMAudioManager(PcmConverterFactory makeConverter,
                              std::unique_ptr<BYOMAudioUdpClient> sender = std::make_unique<BYOMAudioUdpClient>());

    void reInitResampleHandle(int64_t controlType) override;
    void sendAudioDataToDriver(const QByteArray& pcm) override;
    int64_t currentControlType() const;

private:
    struct Session {
        std::mutex lock; // one conversion at a time
        std::unique_ptr<PcmConverter> converter;
    };

    PcmConverterFactory makeConverter_;
    std::unique_ptr<BYOMAudioUdpClient> sender_;
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    int64_t currentControlType_ = 0;
    int chunkCount_ = 0;
};

} // namespace quorix::camera
