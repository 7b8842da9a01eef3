#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// A sound sender that records the virtual audio device itself instead of taking the driver's UDP
// link: the monitor of the "DazaZavaz" sink, as 16-bit stereo PCM at 44,100 Hz, encoded to AAC-ELD
// and sent as RTP to the receiver's data port. While paused, sound is dropped: nothing is sent.
//
// Threads: recording, encoding and packing run on the thread "com.quorix.audio"; each packet is
// copied and sent from the main queue. start, stop and the pause mark are the main thread's.
#include "cast/audio/FdkAACEncoder.h"

#include "platform/api/AsyncUdpSocket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace quorix {

class Device;

class AudioSession : public FdkAACEncoderDelegate,
                     public net::AsyncUdpSocketDelegate,
                     public std::enable_shared_from_this<AudioSession> {
public:
    // The sound server's source of the virtual audio device.
    static constexpr const char* kDeviceSource = "DazaZavaz.monitor";
    // 10 ms of 16-bit stereo at 44,100 Hz.
    static constexpr int kReadBytes = 441 * 4;

    static std::shared_ptr<AudioSession> create(std::shared_ptr<Device> device, qint64 dataPort);
    ~AudioSession() override;
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // The source to record, when the sound server has it.
    std::optional<QByteArray> getRecordingAudioDevice() const;
    // Tests record another source.
    void setDeviceSource(QByteArray source) { source_ = std::move(source); }

    void start();
    void stop();
    bool isRunning() const { return thread_.joinable(); }
    void setPauseResumeMark(bool paused) { pauseCast_.store(paused); }
    void setPauseCast(bool paused) { pauseCast_.store(paused); }

    // One buffer of recorded PCM (on the recording thread).
    void captureOutput(const QByteArray& pcm);
    // FdkAACEncoderDelegate (on the recording thread).
    void gotAACEncodedData(const QByteArray& data) override;
    void RTPPackAndSend(const char* bytes, int len);

    quint16 seqno() const { return seqno_.load(); }

private:
    AudioSession(std::shared_ptr<Device> device, qint64 dataPort);

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    qint64 dataPort_;
    QByteArray source_ = kDeviceSource;
    std::atomic<quint16> seqno_ {0};
    std::shared_ptr<net::AsyncUdpSocket> audioSocket_;
    std::unique_ptr<FdkAACEncoder> fdkEncoder_;
    std::atomic<bool> pauseCast_ {false};
    std::atomic<bool> running_ {false};
    std::thread thread_;
};

} // namespace quorix
