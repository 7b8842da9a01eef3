/*
 * Carries each PCM datagram through to RTP packets in one synchronous call chain: the converter
 * makes 16-bit samples, the encoder cuts them into frames and calls back, and each frame gets a
 * header and goes to the forwarder. start() builds the chain and needs the stream to be owned by a
 * shared_ptr already, because the encoder and the listener refer back to it weakly.
 */
#include "cast/audio/AudioStream.h"

#include "base/Log.h"
#include "model/QuorixGlobal.h"

#include <time.h>

#include <cstring>

namespace quorix {

AudioStream::~AudioStream()
{
    // A stream dropped without stop() still lets go of its port and its encoder.
    if (isListening() || (fdkEncoder_ && fdkEncoder_->isOpen()))
        stop();
}

void AudioStream::start()
{
    fdkEncoder_ = std::make_unique<FdkAACEncoder>(weak_from_this());

    dazaZavazResampleHandle_ = std::make_unique<QXAudioResampleHandle>();
    dazaZavazResampleHandle_->initWithInputSampleRate(44100, 2, 32, QXAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                                      QXAudioResampleHandle::kFormatInteger);

    audioUdpServer_ = std::make_unique<QXAudioUdpServer>();
    net::SocketError error;
    if (!audioUdpServer_->start(listenPort_, &error)) {
        QX_LOGE("audio udp server start on port {} failed: {}; casting without sound", listenPort_, error.description());
        return;
    }
    // The stream owns the listener, which holds this callback; a strong pointer here would be a
    // cycle that keeps the stream alive for good.
    std::weak_ptr<AudioStream> weak = weak_from_this();
    audioUdpServer_->setOnDataReceived([weak](const QByteArray& data, const QString&) {
        if (auto self = weak.lock())
            self->handlePcmDatagram(data);
    });
}

void AudioStream::stop()
{
    // Once closed, the encoder ignores PCM, so nothing more is sent even before the listener has
    // stopped.
    if (fdkEncoder_)
        fdkEncoder_->finish();
    if (audioUdpServer_)
        audioUdpServer_->stopAudioUdpServer();
}

void AudioStream::handlePcmDatagram(const QByteArray& pcm)
{
    if (!fdkEncoder_ || !dazaZavazResampleHandle_)
        return;
    const auto converted = dazaZavazResampleHandle_->resamplePCMData3(pcm);
    if (!converted)
        return;
    if (QuorixGlobal::getIsPauseCast()) {
        // The zero buffer only grows and is reused, with the length passed separately. A datagram
        // of 3,840 float bytes converts to 1,920, so 1,920 zero bytes are encoded and the frame
        // rate holds.
        if (silence_.size() < converted->size())
            silence_ = QByteArray(converted->size(), '\0');
        fdkEncoder_->encode(silence_.constData(), int(converted->size()));
    } else {
        fdkEncoder_->encode(*converted);
    }
}

void AudioStream::gotAACEncodedData(const QByteArray& data) { RTPPackAndSend(data.constData(), int(data.size())); }

uint32_t AudioStream::rtpTimestamp()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cut to 32 bits makes the value wrap to 0 after about 49.7 days of clock time.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void AudioStream::RTPPackAndSend(const char* data, int len)
{
    // The number is taken before the length check, so a dropped frame leaves a gap in the
    // sequence. It wraps from 65535 to 0.
    const quint16 seq = seqno_++;
    const uint32_t timestamp = rtpTimestamp();
    if (len > kMaxFrameBytes || len < 0) {
        QX_LOGW("audio frame of {} bytes is over {}, dropped (seq {})", len, kMaxFrameBytes, seq);
        return;
    }
    QByteArray packet(kRtpHeaderBytes + len, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    // Version 2 with no padding, extension or contributing sources; the marker bit in the next
    // byte stays clear. Multi-byte fields go high byte first: sequence 0x1234 is written as 0x12,
    // 0x34. Bytes 8 to 11 are the source identifier, the same for each packet.
    p[0] = 0x80;
    p[1] = kPayloadType;
    p[2] = uchar(seq >> 8);
    p[3] = uchar(seq);
    p[4] = uchar(timestamp >> 24);
    p[5] = uchar(timestamp >> 16);
    p[6] = uchar(timestamp >> 8);
    p[7] = uchar(timestamp);
    p[8] = 0x01;
    p[9] = p[10] = p[11] = 0x00;
    if (len > 0)
        std::memcpy(p + kRtpHeaderBytes, data, size_t(len));
    if (auto forwarder = delegate_.lock())
        forwarder->invoke(&AudioStreamOperator::sendData, packet, 0L);
}

} // namespace quorix
