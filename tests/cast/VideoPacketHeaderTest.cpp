/*
 * Pins down the 128-byte header sent ahead of each video payload: its time field, byte order,
 * zeroed reserve and payload limit. Headers are encoded to bytes and decoded again, and
 * makeMediaUnit is checked to put the same header directly before its payload.
 */
#include "protocol/MediaUnit.h"
#include "protocol/VideoPacketHeader.h"

#include <gtest/gtest.h>

#include <array>

using quorix::VideoPacketHeader;

TEST(VideoPacketHeader, TimeFieldFromUptime)
{
    struct Case {
        std::int32_t ms;
        std::uint32_t seconds;
        std::uint32_t fraction;
    };
    // Whole seconds go in the high 32 bits and the rest, in units of 1/2^32 second, in the low
    // ones, rounded down: 1234 ms gives 1 and 0.234 * 2^32 = 1005022347.
    const Case cases[] = {
        {1234, 1, 1005022347u}, {999, 0, 4290672328u}, {1000, 1, 0}, {1, 0, 4294967u}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::uint64_t t = VideoPacketHeader::timestampFromUptimeMs(c.ms);
        EXPECT_EQ(std::uint32_t(t >> 32), c.seconds) << c.ms;
        EXPECT_EQ(std::uint32_t(t), c.fraction) << c.ms;
    }
    // Past 2^31 ms the count is read unsigned: the field keeps growing.
    EXPECT_GT(VideoPacketHeader::timestampFromUptimeMs(std::int32_t(0x80000000u)),
              VideoPacketHeader::timestampFromUptimeMs(0x7fffffff));
}

TEST(VideoPacketHeader, EncodesLittleEndianWithReservedZero)
{
    VideoPacketHeader h;
    h.payloadLength = 0x01020304;
    h.type = VideoPacketHeader::ScreenFrame;
    h.timestamp = VideoPacketHeader::timestampFromUptimeMs(1234);
    std::array<std::uint8_t, 128> bytes;
    // Filled with junk first, so the reserved bytes are zero only if encode writes them.
    bytes.fill(0xee);
    h.encode(bytes.data());
    // The last eight bytes are the time, low byte first: fraction 0x3BE76C8B, then second 1.
    const std::array<std::uint8_t, 16> head = {0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0, 0,
                                                0x8B, 0x6C, 0xE7, 0x3B, 0x01, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_TRUE(VideoPacketHeader::reservedBytesZero(bytes.data()));

    const auto back = VideoPacketHeader::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payloadLength, h.payloadLength);
    EXPECT_EQ(back->type, h.type);
    EXPECT_EQ(back->timestamp, h.timestamp);
    EXPECT_EQ(back->seconds(), 1u);
    // One byte short of a header is refused.
    EXPECT_FALSE(VideoPacketHeader::decode(bytes.data(), 127));
}

TEST(VideoPacketHeader, LimitsAndUnits)
{
    VideoPacketHeader h;
    h.payloadLength = VideoPacketHeader::kMaxPayloadLength;
    EXPECT_TRUE(h.payloadFits());
    h.payloadLength += 1;
    EXPECT_FALSE(h.payloadFits());

    const QByteArray unit = quorix::makeMediaUnit(VideoPacketHeader::ScreenConfiguration, QByteArray("\0\0\0\1g", 5));
    // 128 header bytes plus 5 of payload.
    ASSERT_EQ(unit.size(), 133);
    const auto* p = reinterpret_cast<const std::uint8_t*>(unit.constData());
    const auto parsed = VideoPacketHeader::decode(p, size_t(unit.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->payloadLength, 5u);
    EXPECT_EQ(parsed->type, 0x100);
    EXPECT_TRUE(VideoPacketHeader::reservedBytesZero(p));
    EXPECT_EQ(unit.mid(128), QByteArray("\0\0\0\1g", 5));

    // An empty payload still makes a unit, of the header alone.
    const QByteArray empty = quorix::makeMediaUnit(VideoPacketHeader::ScreenConfiguration, QByteArray());
    EXPECT_EQ(empty.size(), 128);
}
