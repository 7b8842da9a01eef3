#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The sound sender of a single-receiver cast: in one object what AudioStream and one
// AudioConnection do together. It takes the PCM that the virtual audio driver sends to
// UDP 127.0.0.1:51066 (32-bit float stereo, 44,100 Hz), makes it 16-bit, encodes it to AAC-ELD and
// sends each frame as RTP to the receiver's data port. The listener starts with the sender; sound
// reaches the encoder only after start(). While paused, sound is dropped: nothing is sent.
//
// It owns the listener on 51066, so it cannot run beside the live AudioStream. Main thread only.
#include "cast/audio/FdkAACEncoder.h"
#include "cast/audio/QXAudioResampleHandle.h"
#include "cast/audio/QXAudioUdpServer.h"

#include "platform/api/AsyncUdpSocket.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace quorix {

class Device;

class QXAudioSession : public FdkAACEncoderDelegate,
                       public net::AsyncUdpSocketDelegate,
                       public std::enable_shared_from_this<QXAudioSession> {
public:
    static constexpr quint16 kPcmPort = 51066;

    // `pcmPort`: where the driver's PCM is taken (tests use 0, any free port).
    static std::shared_ptr<QXAudioSession> create(std::shared_ptr<Device> device, qint64 dataPort,
                                                  quint16 pcmPort = kPcmPort);
    ~QXAudioSession() override;
    QXAudioSession(const QXAudioSession&) = delete;
    QXAudioSession& operator=(const QXAudioSession&) = delete;

    void start();
    void stop();
    void setPauseResumeMark(bool paused) { pauseCast_ = paused; }
    void setPauseCast(bool paused) { pauseCast_ = paused; }
    bool pauseCast() const { return pauseCast_; }

    // FdkAACEncoderDelegate
    void gotAACEncodedData(const QByteArray& data) override;
    // Packs one frame and sends it; a frame over 2036 bytes is not sent (its number is used all the same).
    void RTPPackAndSend(const char* bytes, int len);

    // One PCM datagram as the listener hands it on.
    void handlePcmDatagram(const QByteArray& pcm);

    quint16 seqno() const { return seqno_; }
    const QXAudioUdpServer* audioUdpServer() const { return audioUdpServer_.get(); }
    quint16 dataPort() const { return quint16(dataPort_); }

private:
    QXAudioSession(std::shared_ptr<Device> device, qint64 dataPort);
    void listen(quint16 pcmPort);

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    qint64 dataPort_;
    quint16 seqno_ = 0;
    std::shared_ptr<net::AsyncUdpSocket> audioSocket_;
    std::unique_ptr<FdkAACEncoder> fdkEncoder_;
    std::unique_ptr<QXAudioUdpServer> audioUdpServer_;
    QXAudioResampleHandle dazaZavazResampleHandle_;
    bool pauseCast_ = false;
};

} // namespace quorix
