// The SPS reader on sets a peer may send: every value out of its range (scaling-list deltas, sizes,
// crop offsets, counts) makes the set unreadable, never a wrong size or an overflow.
#include "media/H264ParameterSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix {
namespace {

// Writes an SPS bit by bit, with emulation-prevention bytes.
class SpsWriter {
public:
    // Appends the low bits of v, highest first, one element per bit.
    void u(int bits, uint64_t v)
    {
        for (int i = bits - 1; i >= 0; --i)
            bits_.push_back(int((v >> i) & 1));
    }
    // Unsigned exp-Golomb: as many zeros as v + 1 has bits after its first, then v + 1 itself. For
    // 4, v + 1 is 101 in binary, so len is 2 and the bits are 00101. Working in 64 bits keeps v +
    // 1 from wrapping at the largest 32-bit values.
    void ue(uint64_t v)
    {
        int len = 0;
        while ((v + 1) >> (len + 1))
            ++len;
        u(len, 0);
        u(len + 1, v + 1);
    }
    // Signed values alternate onto the unsigned ones: 1 becomes 1, -1 becomes 2, 128 becomes 255
    // and -128 becomes 256.
    void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    std::vector<uint8_t> nal()
    {
        // The stop bit and the zeros up to a full byte are added to bits_ itself, so a writer
        // gives its unit once.
        u(1, 1);
        while (bits_.size() % 8)
            bits_.push_back(0);
        std::vector<uint8_t> out{0x67};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k)
                b = uint8_t(b << 1 | bits_[i + k]);
            // After two zero bytes a value of 0 to 3 could be read as a start code, so a 3 goes in
            // between: 00 00 01 becomes 00 00 03 01. The count then starts again, and the byte
            // itself may be its first zero.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits_;
};

// The fields of one SPS, by default a readable one: (119 + 1) * 16 = 1920 wide, (67 + 1) * 16 =
// 1088 high, less 4 crop units of 2 rows, which is 1080. Each case changes only what it tests.
struct Sps {
    int profile = 66;
    std::vector<int64_t> scalingDeltas; // high profile: the first list's deltas
    uint64_t pocCycle = 0;              // picture order type 1 with this many offsets when set
    uint64_t widthMbsMinus1 = 119;      // 1920
    uint64_t heightMbsMinus1 = 67;      // 1088
    // Left, right, top and bottom, in units of two pixels.
    std::optional<std::array<uint64_t, 4>> crop = std::array<uint64_t, 4>{0, 0, 0, 4}; // 1080

    std::vector<uint8_t> nal() const
    {
        SpsWriter w;
        w.u(8, uint64_t(profile));
        w.u(8, 0);
        w.u(8, 40);
        w.ue(0); // id
        if (profile == 100) {
            w.ue(1); // 4:2:0
            w.ue(0);
            w.ue(0);
            w.u(1, 0);
            w.u(1, scalingDeltas.empty() ? 0 : 1);
            if (!scalingDeltas.empty()) {
                // Eight flags, one per scaling list. Only the first list is present, and being a 4
                // x 4 list it takes 16 deltas.
                for (int i = 0; i < 8; ++i) {
                    w.u(1, i == 0 ? 1 : 0);
                    if (i == 0)
                        for (const int64_t d : scalingDeltas)
                            w.se(d);
                }
            }
        }
        w.ue(0); // log2_max_frame_num - 4
        if (pocCycle) {
            w.ue(1);
            w.u(1, 0);
            w.se(0);
            w.se(0);
            w.ue(pocCycle);
            // A huge count would not write a huge set, yet 255 and 256 both get all their offsets,
            // so 256 is refused for its value and not for missing data.
            for (uint64_t i = 0; i < std::min<uint64_t>(pocCycle, 300); ++i)
                w.se(1);
        } else {
            w.ue(2);
        }
        w.ue(1); // reference frames
        w.u(1, 0);
        w.ue(widthMbsMinus1);
        w.ue(heightMbsMinus1);
        w.u(1, 1); // frame_mbs_only
        w.u(1, 1);
        w.u(1, crop ? 1 : 0);
        if (crop)
            for (const uint64_t c : *crop)
                w.ue(c);
        w.u(1, 0); // no VUI
        return w.nal();
    }
};

// 16 deltas that take the list from 8 up and back within -128..127.
std::vector<int64_t> deltas(int64_t first, int64_t last)
{
    // The running scale must not reach 0, where reading deltas stops and the last one would go
    // unseen. With -128 and 127 it goes from 8 to 136 modulo 256, by ones to 150, then to 21.
    std::vector<int64_t> d(16, 1);
    d.front() = first;
    d.back() = last;
    return d;
}

Sps high(std::vector<int64_t> scalingDeltas)
{
    Sps s;
    s.profile = 100;
    s.scalingDeltas = std::move(scalingDeltas);
    return s;
}

Sps cycle(uint64_t offsets)
{
    Sps s;
    s.pocCycle = offsets;
    return s;
}

Sps uncropped(uint64_t widthMbsMinus1, uint64_t heightMbsMinus1)
{
    Sps s;
    s.widthMbsMinus1 = widthMbsMinus1;
    s.heightMbsMinus1 = heightMbsMinus1;
    s.crop.reset();
    return s;
}

Sps cropped(std::array<uint64_t, 4> crop)
{
    Sps s;
    s.crop = crop;
    return s;
}

TEST(H264Sps, ValuesOutOfTheirRangeMakeTheSetUnreadable)
{
    const uint64_t big = 0xFFFFFFFEu; // the largest exp-Golomb value the reader takes
    // The limits in numbers: 511 gives 512 * 16 = 8192 and 512 gives 8208; 8192 x 4320 is
    // 35,389,440 pixels, while 287 gives 4608 rows and 37,748,736. Two offsets of 0x80000000 add
    // up to 0 in 32 bits and would pass for no crop. Offsets of 480 and 480 remove 960 * 2 = 1920
    // pixels, leaving no width.
    const struct {
        const char* name;
        Sps sps;
        int width; // 0: unreadable
        int height;
    } cases[] = {
        {"1080p baseline", Sps{}, 1920, 1080},
        {"high profile, deltas at both ends of the range", high(deltas(-128, 127)), 1920, 1080},
        {"delta 128", high(deltas(128, 0)), 0, 0},
        {"delta -129", high(deltas(1, -129)), 0, 0},
        {"delta 2^31-1", high(deltas(2147483647, 0)), 0, 0},
        {"delta -2^31+1", high(deltas(-2147483647, 0)), 0, 0},
        {"255 offsets per cycle", cycle(255), 1920, 1080},
        {"256 offsets per cycle", cycle(256), 0, 0},
        {"8192 x 4320", uncropped(511, 269), 8192, 4320},
        {"wider than 8192", uncropped(512, 10), 0, 0},
        {"over 36 megapixels", uncropped(511, 287), 0, 0},
        {"width from the largest value", uncropped(big, 67), 0, 0},
        {"crop offsets whose 32-bit sum wraps", cropped({0x80000000u, 0x80000000u, 0, 4}), 0, 0},
        {"crop of the whole width", cropped({480, 480, 0, 4}), 0, 0},
        {"crop of the largest values", cropped({big, big, big, big}), 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> nal = c.sps.nal();
        const std::optional<H264SpsInfo> info = readH264Sps(nal.data(), nal.size());
        if (c.width == 0) {
            EXPECT_FALSE(info) << c.name;
            continue;
        }
        // Ends the test here, because the lines below read through the optional.
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->width, c.width) << c.name;
        EXPECT_EQ(info->height, c.height) << c.name;
    }
}

} // namespace
} // namespace quorix
