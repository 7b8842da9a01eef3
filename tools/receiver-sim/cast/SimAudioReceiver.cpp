/*
 * Turns RTP datagrams from a UDP socket into AAC-ELD sound and running statistics. The socket's
 * readyRead signal leads to readPending(), which empties the socket, copies each datagram to the
 * transcript if one is set, and passes it to take(). There the header is checked, the sequence
 * number followed and the payload decoded; a packet that fails the header check or decoding is
 * counted and goes no further. PCM is written only while the file is open.
 */
#include "SimAudioReceiver.h"

#include <QNetworkDatagram>

#include <fdk-aac/aacdecoder_lib.h>

#include <cmath>
#include <cstdlib>

namespace quorix::sim {

namespace {
constexpr int kRtpHeader = 12;
constexpr int kMaxPacket = 2048;
// AudioSpecificConfig of AAC-ELD, 44,100 Hz, 2 channels, 480-sample frames.
const UCHAR kAsc[] = {0xF8, 0xE8, 0x50, 0x00};
} // namespace

// Owns the decoder handle. A null handle means that opening or configuring failed; take() then
// counts packets with a good header as decode errors instead of calling the library.
struct SimAudioReceiver::Decoder {
    HANDLE_AACDECODER handle = nullptr;
    Decoder()
    {
        handle = aacDecoder_Open(TT_MP4_RAW, 1);
        UCHAR asc[sizeof kAsc];
        std::copy(std::begin(kAsc), std::end(kAsc), asc);
        UCHAR* conf[] = {asc};
        UINT confLength[] = {UINT(sizeof asc)};
        if (handle && aacDecoder_ConfigRaw(handle, conf, confLength) != AAC_DEC_OK) {
            aacDecoder_Close(handle);
            handle = nullptr;
        }
    }
    ~Decoder()
    {
        if (handle)
            aacDecoder_Close(handle);
    }
};

SimAudioReceiver::SimAudioReceiver(QObject* parent) : QObject(parent), decoder_(std::make_unique<Decoder>())
{
    clock_.start();
    connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
}

SimAudioReceiver::~SimAudioReceiver() { close(); }

bool SimAudioReceiver::listen(const QHostAddress& address, quint16 port) { return socket_.bind(address, port); }

void SimAudioReceiver::close()
{
    socket_.close();
    pcm_.close();
}

bool SimAudioReceiver::writePcmTo(const QString& path)
{
    pcm_.setFileName(path);
    return pcm_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void SimAudioReceiver::readPending()
{
    while (socket_.hasPendingDatagrams()) {
        // The extra byte exposes oversized datagrams: one of 3000 bytes is cut to 2049, which
        // take() still rejects, while a cut to 2048 would pass its size check.
        const QByteArray datagram = socket_.receiveDatagram(kMaxPacket + 1).data();
        if (wire_) {
            if (wireLink_ < 0)
                wireLink_ = wire_->open(QStringLiteral("audio data (UDP)"), WireFraming::Rtp, WireFraming::Datagrams);
            wire_->fromSender(wireLink_, datagram);
        }
        take(datagram);
    }
}

void SimAudioReceiver::take(const QByteArray& p)
{
    ++stats_.packets;
    stats_.lastPacketMs = clock_.elapsed();
    const auto* b = reinterpret_cast<const uint8_t*>(p.constData());
    // The size test comes first, so the bytes indexed after it exist. Accepted is RTP version 2
    // without padding, extension or contributing sources, payload type 96 with the marker clear,
    // and source identifier 0x01000000.
    if (p.size() <= kRtpHeader || p.size() > kMaxPacket || b[0] != 0x80 || b[1] != 0x60 || b[8] != 1 || b[9] != 0 ||
        b[10] != 0 || b[11] != 0) {
        ++stats_.headerErrors;
        return;
    }
    const int seq = b[2] << 8 | b[3];
    // The first packet only sets the starting point. After that, 0 may follow 65535 without a gap,
    // and a jump from 10 to 14 adds one gap, not three; a repeated packet adds one too.
    if (stats_.firstSequence < 0)
        stats_.firstSequence = seq;
    else if (seq != ((stats_.lastSequence + 1) & 0xffff))
        ++stats_.sequenceGaps;
    stats_.lastSequence = seq;

    if (!decoder_->handle) {
        ++stats_.decodeErrors;
        return;
    }
    UCHAR* in = const_cast<UCHAR*>(b + kRtpHeader);
    UINT size = UINT(p.size() - kRtpHeader);
    UINT valid = size;
    if (aacDecoder_Fill(decoder_->handle, &in, &size, &valid) != AAC_DEC_OK) {
        ++stats_.decodeErrors;
        return;
    }
    INT_PCM pcm[2048 * 2];
    const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(decoder_->handle, pcm, int(std::size(pcm)), 0);
    if (err != AAC_DEC_OK) {
        ++stats_.decodeErrors;
        return;
    }
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder_->handle);
    if (!info || info->frameSize <= 0 || info->numChannels <= 0) {
        ++stats_.decodeErrors;
        return;
    }
    ++stats_.decodedFrames;
    // Samples are interleaved: a stereo frame of 480 gives a count of 960, while the per-channel
    // total grows by 480.
    const int count = info->frameSize * info->numChannels;
    stats_.samples += info->frameSize;
    for (int i = 0; i < count; ++i)
        stats_.peak = std::max(stats_.peak, std::abs(double(pcm[i])) / 32768.0);
    if (pcm_.isOpen())
        pcm_.write(reinterpret_cast<const char*>(pcm), qint64(count) * qint64(sizeof(INT_PCM)));
}

} // namespace quorix::sim
