/*
 * Records PCM on a thread of its own, encodes it there and sends each encoded frame as one RTP
 * packet from the main queue. Each read passes through captureOutput() to the encoder, whose
 * frames come back through gotAACEncodedData(). The thread uses the session by plain pointer, so
 * stop() has to join it before any member goes away; the destructor calls stop() for that reason.
 */
#include "dormant/cast/audio/AudioSession.h"

#include "cast/audio/AudioStream.h"
#include "dormant/cast/audio/RtpAudioPacket.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "model/Device.h"
#include "dormant/platform/api/PcmCapture.h"
#include "platform/api/SocketFactory.h"

#include <pthread.h>

namespace quorix {

namespace {
platform::PcmFormat captureFormat() { return platform::PcmFormat {44100, 2, 16}; }
} // namespace

std::shared_ptr<AudioSession> AudioSession::create(std::shared_ptr<Device> device, qint64 dataPort)
{
    return std::shared_ptr<AudioSession>(new AudioSession(std::move(device), dataPort));
}

AudioSession::AudioSession(std::shared_ptr<Device> device, qint64 dataPort)
    : mDevice_(std::move(device)), hostIp_(mDevice_ ? mDevice_->mHostIp() : QString()), dataPort_(dataPort)
{
    audioSocket_ = net::SocketFactory::main().createUdpSocket(this);
}

AudioSession::~AudioSession()
{
    stop();
    if (audioSocket_)
        audioSocket_->close();
}

std::optional<QByteArray> AudioSession::getRecordingAudioDevice() const
{
    QString error;
    // The opened capture is dropped at once; this only tests that the source can be recorded.
    if (!platform::PcmCapture::open(source_, captureFormat(), "QuorixAudioProbe", kReadBytes, &error))
        return std::nullopt;
    return source_;
}

void AudioSession::start()
{
    // A thread that ended on a read error stays joinable, so stop() must come before another
    // start().
    if (thread_.joinable())
        return;
    QString error;
    std::shared_ptr<platform::PcmCapture> capture =
        platform::PcmCapture::open(source_, captureFormat(), "QuorixAudio", kReadBytes, &error);
    if (!capture) {
        QX_LOGE("ERROR:can not find QuorixAdudio device! ({}: {})", source_, error);
        return;
    }
    // The encoder and the running mark are set before the thread exists, because its loop reads
    // both from the first pass.
    fdkEncoder_ = std::make_unique<FdkAACEncoder>(weak_from_this());
    running_.store(true);
    thread_ = std::thread([this, capture] {
        // Linux takes at most 15 characters for a thread name, and this one has exactly 15.
        pthread_setname_np(pthread_self(), "com.quorix.audi");
        QByteArray buffer(kReadBytes, Qt::Uninitialized);
        while (running_.load()) {
            if (!capture->read(buffer.data(), std::size_t(buffer.size()))) {
                QX_LOGE("AudioSession: recording of {} failed", source_);
                break;
            }
            captureOutput(buffer);
        }
    });
}

void AudioSession::stop()
{
    // The loop sees this only after its current read returns. The encoder is finished after the
    // join, when nothing can be feeding it.
    running_.store(false);
    if (thread_.joinable())
        thread_.join();
    if (fdkEncoder_)
        fdkEncoder_->finish();
    if (audioSocket_)
        audioSocket_->setDelegate(nullptr);
}

void AudioSession::captureOutput(const QByteArray& pcm)
{
    if (pauseCast_.load() || !fdkEncoder_)
        return;
    fdkEncoder_->encode(pcm);
}

void AudioSession::gotAACEncodedData(const QByteArray& data) { RTPPackAndSend(data.constData(), int(data.size())); }

void AudioSession::RTPPackAndSend(const char* bytes, int len)
{
    // Taken before packing, so a dropped frame leaves a gap in the numbers; 65535 is followed by
    // 0.
    const quint16 seq = seqno_.fetch_add(1);
    const auto packet = rtp_audio::pack(seq, AudioStream::rtpTimestamp(), bytes, len);
    if (!packet) {
        QX_LOGW("audio frame of {} bytes is over {}, dropped (seq {})", len, rtp_audio::kMaxFrameBytes, seq);
        return;
    }
    // Held weakly, so a packet still queued when the session has gone is dropped.
    const std::weak_ptr<net::AsyncUdpSocket> weak = audioSocket_;
    dispatchMain([weak, packet = *packet, host = hostIp_, port = quint16(dataPort_)] {
        if (auto sock = weak.lock())
            sock->sendData(packet, host, port, net::AsyncUdpSocket::kNoTimeout, 0);
    });
}

} // namespace quorix
