/*
 * Builds one RTP packet by writing a fixed 12-byte header and copying the frame behind it.
 */
#include "dormant/cast/audio/RtpAudioPacket.h"

#include <cstring>

namespace quorix::rtp_audio {

std::optional<QByteArray> pack(std::uint16_t seq, std::uint32_t timestampMs, const char* frame, int length)
{
    if (length < 0 || length > kMaxFrameBytes)
        return std::nullopt;
    // The bytes start out undefined, so each header byte must be written below. A zero length
    // gives a bare header and never reads `frame`.
    QByteArray packet(kHeaderBytes + length, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    p[0] = 0x80;
    p[1] = kPayloadType;
    p[2] = std::uint8_t(seq >> 8);
    p[3] = std::uint8_t(seq);
    p[4] = std::uint8_t(timestampMs >> 24);
    p[5] = std::uint8_t(timestampMs >> 16);
    p[6] = std::uint8_t(timestampMs >> 8);
    p[7] = std::uint8_t(timestampMs);
    p[8] = 0x01;
    p[9] = p[10] = p[11] = 0x00;
    if (length > 0)
        std::memcpy(p + kHeaderBytes, frame, std::size_t(length));
    return packet;
}

} // namespace quorix::rtp_audio
