#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The RTP packet of one encoded sound frame as the receivers take it: 0x80, payload type 0x60, the
// sequence number and a millisecond time stamp (both big-endian), the bytes 01 00 00 00, then the
// frame. A frame longer than kMaxFrameBytes is never packed.
#include <QByteArray>

#include <cstdint>
#include <optional>

namespace quorix::rtp_audio {

inline constexpr int kHeaderBytes = 12;
inline constexpr int kMaxFrameBytes = 2036;
inline constexpr std::uint8_t kPayloadType = 0x60;

// None when the frame is empty-handed (negative length) or too long.
std::optional<QByteArray> pack(std::uint16_t seq, std::uint32_t timestampMs, const char* frame, int length);

} // namespace quorix::rtp_audio
