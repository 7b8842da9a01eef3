/*
 * Takes PCM datagrams from a local UDP listener, converts them to 16-bit, encodes them and sends
 * each frame as RTP, without a thread of its own. create() opens the listener, but datagrams get
 * no further than the converter until start() makes the encoder. stop() finishes the encoder and
 * closes the listener, which start() does not open again.
 */
#include "dormant/cast/audio/QXAudioSession.h"

#include "cast/audio/AudioStream.h"
#include "dormant/cast/audio/RtpAudioPacket.h"

#include "base/Log.h"
#include "model/Device.h"
#include "platform/api/SocketFactory.h"

namespace quorix {

std::shared_ptr<QXAudioSession> QXAudioSession::create(std::shared_ptr<Device> device, qint64 dataPort, quint16 pcmPort)
{
    std::shared_ptr<QXAudioSession> session(new QXAudioSession(std::move(device), dataPort));
    // Not done in the constructor, because weak_from_this() is empty until a shared_ptr owns the
    // session.
    session->listen(pcmPort);
    return session;
}

QXAudioSession::QXAudioSession(std::shared_ptr<Device> device, qint64 dataPort)
    : mDevice_(std::move(device)), hostIp_(mDevice_ ? mDevice_->mHostIp() : QString()), dataPort_(dataPort)
{
    audioSocket_ = net::SocketFactory::main().createUdpSocket(this);
    // Rate and channels stay the same, so only the sample type changes: one stereo frame goes from
    // 8 bytes to 4.
    dazaZavazResampleHandle_.initWithInputSampleRate(44100, 2, 32, QXAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                                     QXAudioResampleHandle::kFormatInteger);
}

QXAudioSession::~QXAudioSession()
{
    stop();
    if (audioSocket_)
        audioSocket_->close();
}

void QXAudioSession::listen(quint16 pcmPort)
{
    audioUdpServer_ = std::make_unique<QXAudioUdpServer>();
    net::SocketError error;
    // On failure the session is still handed out, but no PCM reaches it from the listener.
    if (!audioUdpServer_->start(pcmPort, &error)) {
        QX_LOGE("Failed to start QXAudioUdpServer : {}", error.description());
        return;
    }
    QX_LOGI("QXAudioUdpServer started on port {}", audioUdpServer_->localPort());
    const std::weak_ptr<QXAudioSession> weak = weak_from_this();
    // The session owns the listener, so a strong reference here would keep both alive for good.
    audioUdpServer_->setOnDataReceived([weak](const QByteArray& data, const QString&) {
        if (auto self = weak.lock())
            self->handlePcmDatagram(data);
    });
}

void QXAudioSession::start() { fdkEncoder_ = std::make_unique<FdkAACEncoder>(weak_from_this()); }

void QXAudioSession::stop()
{
    if (fdkEncoder_)
        fdkEncoder_->finish();
    if (audioSocket_)
        audioSocket_->setDelegate(nullptr);
    if (audioUdpServer_)
        audioUdpServer_->stopAudioUdpServer();
}

void QXAudioSession::handlePcmDatagram(const QByteArray& pcm)
{
    // Conversion comes before the pause check, so the converter sees the datagrams that arrive
    // during a pause too.
    const auto converted = dazaZavazResampleHandle_.resamplePCMData3(pcm);
    if (!converted || pauseCast_ || !fdkEncoder_)
        return;
    fdkEncoder_->encode(*converted);
}

void QXAudioSession::gotAACEncodedData(const QByteArray& data) { RTPPackAndSend(data.constData(), int(data.size())); }

void QXAudioSession::RTPPackAndSend(const char* bytes, int len)
{
    // Paused sound never gets this far, so a pause leaves no gap in the numbers.
    const quint16 seq = seqno_++;
    const auto packet = rtp_audio::pack(seq, AudioStream::rtpTimestamp(), bytes, len);
    if (!packet) {
        QX_LOGW("audio frame of {} bytes is over {}, dropped (seq {})", len, rtp_audio::kMaxFrameBytes, seq);
        return;
    }
    if (audioSocket_)
        audioSocket_->sendData(*packet, hostIp_, quint16(dataPort_), net::AsyncUdpSocket::kNoTimeout, 0);
}

} // namespace quorix
