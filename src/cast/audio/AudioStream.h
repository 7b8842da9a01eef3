#pragma once
// The cast's sound: PCM datagrams from the virtual audio driver (32-bit float stereo, 44,100 Hz, on
// UDP 127.0.0.1:51066) become 16-bit PCM, AAC-ELD frames and RTP packets, and each packet goes to
// every receiver's audio connection through the stream's forwarder.
//
//   auto stream = AudioStream::create();
//   stream->setDelegate(stream->multiDelegate());
//   stream->start();
//   stream->addMultiDelegate(std::make_shared<AudioConnection>(hostIp, dataPort, stream));
//
// While the cast is paused (QuorixGlobal's paused flag) the stream keeps sending frames at the
// normal rate, made from silence. Everything runs on the main queue.
#include "cast/audio/FdkAACEncoder.h"
#include "cast/audio/QXAudioResampleHandle.h"
#include "cast/audio/QXAudioUdpServer.h"

#include "base/MultiDelegate.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace quorix {

// One audio connection per receiver adopts it.
class AudioStreamOperator {
public:
    virtual ~AudioStreamOperator() = default;
    // One RTP packet.
    virtual void sendData(const QByteArray& data, long tag) = 0;
};

class AudioStream : public FdkAACEncoderDelegate,
                    public MultiDelegateOwner<AudioStreamOperator>,
                    public std::enable_shared_from_this<AudioStream> {
public:
    using Forwarder = MultiDelegateOC<AudioStreamOperator>;

    static constexpr quint16 kPcmPort = 51066;
    static constexpr int kRtpHeaderBytes = 12;
    static constexpr int kMaxFrameBytes = 2036;
    static constexpr quint8 kPayloadType = 96;

    static std::shared_ptr<AudioStream> create() { return std::shared_ptr<AudioStream>(new AudioStream()); }
    ~AudioStream() override;

    // Makes the encoder, the converter and the listener, and starts listening. A listener that
    // cannot start is logged: the cast goes on without sound.
    void start();
    // Closes the encoder and stops the listener.
    void stop();

    void setPauseResumeMark(bool pause) { pauseCast_ = pause; }
    bool getPauseMark() const { return pauseCast_; }

    // Where packets go: the coordinator sets the stream's own forwarder. Held weakly.
    void setDelegate(std::weak_ptr<Forwarder> delegate) { delegate_ = std::move(delegate); }

    // FdkAACEncoderDelegate: packs one frame and sends it.
    void gotAACEncodedData(const QByteArray& data) override;
    void RTPPackAndSend(const char* data, int len);

    // One PCM datagram as the listener hands it on.
    void handlePcmDatagram(const QByteArray& pcm);

    // The listener's port: 51066 unless a test moves it (0 picks a free one). Set before start().
    void setListenPort(quint16 port) { listenPort_ = port; }
    bool isListening() const { return audioUdpServer_ && audioUdpServer_->isRunning(); }
    const QXAudioUdpServer* audioUdpServer() const { return audioUdpServer_.get(); }
    const FdkAACEncoder* fdkEncoder() const { return fdkEncoder_.get(); }
    quint16 seqno() const { return seqno_; }

    // The RTP time stamp: the monotonic clock (sleep not counted) in milliseconds, cut to 32 bits.
    static uint32_t rtpTimestamp();

private:
    AudioStream() = default;

    bool pauseCast_ = false;
    quint16 seqno_ = 0;
    quint16 listenPort_ = kPcmPort;
    std::weak_ptr<Forwarder> delegate_;
    std::unique_ptr<FdkAACEncoder> fdkEncoder_;
    std::unique_ptr<QXAudioUdpServer> audioUdpServer_;
    std::unique_ptr<QXAudioResampleHandle> dazaZavazResampleHandle_;
    QByteArray silence_;
};

} // namespace quorix
