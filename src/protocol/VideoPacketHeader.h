#pragma once
// The 128-byte header in front of every unit on a media TCP stream (our screen to a receiver, a
// receiver's screen, camera and sound to us). Header-only on purpose: the receiver side includes it
// without linking the cast library.
//
//   offset  size  field
//        0     4  payloadLength   bytes of payload after the header (little-endian)
//        4     2  type            unit type (below)
//        6     2  reserved, 0
//        8     8  timestamp       NTP form: bytes 8-11 fraction (2^-32 s), bytes 12-15 whole seconds
//       16   112  reserved, 0
//
// A unit (header + payload) is at most 2 MiB; nothing else frames it.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorix {

struct VideoPacketHeader {
    static constexpr std::size_t kSize = 128;
    static constexpr std::uint32_t kMaxUnitSize = 2097152;
    static constexpr std::uint32_t kMaxPayloadLength = kMaxUnitSize - kSize;
    // Codec-configuration payloads are shorter than this.
    static constexpr std::uint32_t kMaxConfigurationLength = 1024;

    enum Type : std::uint16_t {
        ScreenConfiguration = 0x100, // 00 00 00 01 SPS 00 00 00 01 PPS
        ScreenFrame = 0x101,         // one Annex-B picture
        ScreenFrameScrambled = 0x103, // one Annex-B picture, first 16 bytes scrambled
        CameraConfiguration = 0x200,
        CameraFrame = 0x201,
        ReceiverAudio = 0x202, // raw PCM of the receiver's sound
    };

    std::uint32_t payloadLength = 0;
    std::uint16_t type = 0;
    std::uint64_t timestamp = 0; // low word fraction, high word seconds

    std::uint32_t seconds() const { return std::uint32_t(timestamp >> 32); }
    std::uint32_t fraction() const { return std::uint32_t(timestamp & 0xffffffffu); }

    // Writes all 128 bytes (reserved ones zero) to `out`.
    void encode(std::uint8_t* out) const
    {
        std::memset(out, 0, kSize);
        putLE(out, payloadLength, 4);
        putLE(out + 4, type, 2);
        putLE(out + 8, timestamp, 8);
    }

    // Reads a header from at least kSize bytes; nullopt when fewer are given. The fields are taken as
    // they are: whether the length and type are acceptable is the reader's call (see payloadFits).
    static std::optional<VideoPacketHeader> decode(const std::uint8_t* in, std::size_t available)
    {
        if (in == nullptr || available < kSize)
            return std::nullopt;
        VideoPacketHeader h;
        h.payloadLength = std::uint32_t(getLE(in, 4));
        h.type = std::uint16_t(getLE(in + 4, 2));
        h.timestamp = getLE(in + 8, 8);
        return h;
    }

    // True when the unit keeps within the 2 MiB limit.
    bool payloadFits() const { return payloadLength <= kMaxPayloadLength; }

    // True when bytes 6-7 and 16-127 of an encoded header are all zero.
    static bool reservedBytesZero(const std::uint8_t* in)
    {
        if (in[6] != 0 || in[7] != 0)
            return false;
        for (std::size_t i = 16; i < kSize; ++i)
            if (in[i] != 0)
                return false;
        return true;
    }

    // The time field for an uptime in milliseconds truncated to signed 32 bits. While that count is
    // negative (uptime between 2^31 and 2^32 ms) it is read as the unsigned count, which keeps the
    // field a valid, ever-increasing NTP time within that span.
    static std::uint64_t timestampFromUptimeMs(std::int32_t ms)
    {
        const std::uint32_t count = std::uint32_t(ms);
        const std::uint32_t secs = count / 1000u;
        const double fraction = double((count % 1000u) * 1000u) * 4294967296.0 * 0.000001;
        return (std::uint64_t(secs) << 32) | std::uint64_t(std::uint32_t(fraction));
    }

    // The host's uptime in milliseconds, truncated to signed 32 bits. CLOCK_MONOTONIC does not
    // advance while the machine sleeps.
    static std::int32_t uptimeMs()
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
        return std::int32_t(std::uint32_t(ms));
    }

    // A header for a payload about to be sent now.
    static VideoPacketHeader forPayload(std::uint16_t type, std::uint32_t payloadLength)
    {
        VideoPacketHeader h;
        h.type = type;
        h.payloadLength = payloadLength;
        h.timestamp = timestampFromUptimeMs(uptimeMs());
        return h;
    }

private:
    static void putLE(std::uint8_t* out, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out[i] = std::uint8_t(v >> (8 * i));
    }
    static std::uint64_t getLE(const std::uint8_t* in, int bytes)
    {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | in[i];
        return v;
    }
};

} // namespace quorix
