// The Annex-B splitter: which packets come out of configuration blocks and frames, in which order.
#include "media/H264DecoderBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix {
namespace {

using Bytes = std::vector<uint8_t>;

// Equality covers the bytes, the type and, through the vector around it, the order, so one
// EXPECT_EQ checks a whole run of deliveries.
struct Delivery {
    Bytes packet;
    int type;
    bool operator==(const Delivery&) const = default;
};

struct Recorder : H264DecoderBufferDelegate {
    void decoderBuffer(H264DecoderBuffer&, const uint8_t* p, size_t n, int type) override
    {
        // The bytes are copied during the callback, so the later comparison does not depend on how
        // long the buffer keeps them.
        got.push_back({Bytes(p, p + n), type});
    }
    std::vector<Delivery> got;
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes sc4{0, 0, 0, 1};
const Bytes sc3{0, 0, 1};
// The low five bits of a unit's first byte are its type: 0x67 & 0x1f is 7 (SPS), 0x68 gives 8
// (PPS), 0x65 gives 5 (IDR slice), 0x41 gives 1 (other slice) and 0x06 gives 6 (SEI). The expected
// types below follow from these bytes.
const Bytes sps{0x67, 0x42, 0xc0, 0x1e, 0xda};
const Bytes pps{0x68, 0xce, 0x3c, 0x80};
const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x21, 0xff};
const Bytes sliceA{0x41, 0x9a, 0x02, 0x03};
const Bytes sliceB{0x41, 0x9b, 0x12, 0x13, 0x14};
const Bytes sei{0x06, 0x05, 0x01, 0x80};

// Builds the packet form the splitter delivers: each start code gives way to the unit's length as
// four big-endian bytes. The five-byte sps becomes 00 00 00 05 67 42 c0 1e da, and several units
// simply follow one another in one packet.
Bytes prefixed(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units) {
        const auto n = uint32_t(u.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

struct FrameCase {
    // Becomes part of the test's name, so it holds only letters and digits and differs from the
    // others in its suite.
    const char* name;
    Bytes data;
    std::vector<Delivery> expected;
};

class FrameData : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameData, DeliversTheUnitsAsTheyArePacked)
{
    H264DecoderBuffer buffer;
    Recorder recorder;
    buffer.setDelegate(&recorder);
    buffer.pushNotFirstFrameData(GetParam().data.data(), GetParam().data.size());
    EXPECT_EQ(recorder.got, GetParam().expected);
    // A slice still held back after the call would be counted here, even if the deliveries so far
    // were right.
    EXPECT_EQ(buffer.pendingPictureBytes(), 0u);
}

// Parameter sets and SEI travel alone, while the slices of one call are joined. An IDR slice (6
// bytes) with sliceB (5 bytes) gives 00 00 00 06, the first, 00 00 00 05, the second, all under
// type 1. Two start codes in a row enclose an empty unit, and the IDR slice after it is not
// delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameData,
    ::testing::Values(
        FrameCase{"ParameterSetsAndAnIdrSliceComeOneByOne",
                  cat({sc4, sps, sc4, pps, sc3, idr}),
                  {{prefixed({sps}), 7}, {prefixed({pps}), 8}, {prefixed({idr}), 5}}},
        FrameCase{"TwoSlicesMakeOnePacketWithTheTypeOfTheLast",
                  cat({sc4, idr, sc3, sliceB}),
                  {{prefixed({idr, sliceB}), 1}}},
        // The slices go with their own frame, after the SEI, never glued to the next frame's.
        FrameCase{"ATrailingSeiGoesAloneAndTheSlicesWithTheirFrame",
                  cat({sc4, sliceA, sc3, sliceB, sc3, sei}),
                  {{prefixed({sei}), 6}, {prefixed({sliceA, sliceB}), 1}}},
        FrameCase{"DataWithoutAStartCodeGivesNothing", Bytes{0x65, 0x88, 0x84, 0x00, 0x21}, {}},
        FrameCase{"DataShorterThanAStartCodeAndAByteGivesNothing", Bytes{0, 0, 1}, {}},
        FrameCase{"AnEmptyUnitEndsTheCall", cat({sc3, sc3, idr}), {}},
        FrameCase{"BytesBeforeTheFirstStartCodeAreIgnored",
                  cat({Bytes{0x12, 0x34}, sc4, idr}),
                  {{prefixed({idr}), 5}}},
        // A unit's last three bytes always belong to it, even when they look like a start code.
        FrameCase{"TheLastThreeBytesStayWithTheLastUnit",
                  cat({sc4, Bytes{0x65, 0x11, 0x00, 0x00, 0x01}}),
                  {{prefixed({Bytes{0x65, 0x11, 0x00, 0x00, 0x01}}), 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both calls go to one buffer: if sliceA were kept after the first, it would come out in a single
// packet with sliceB.
TEST(H264DecoderBuffer, SlicesOfOneFrameNeverJoinTheNextFrame)
{
    H264DecoderBuffer buffer;
    Recorder recorder;
    buffer.setDelegate(&recorder);
    const Bytes first = cat({sc4, sliceA, sc3, sei});
    const Bytes second = cat({sc4, sliceB});
    buffer.pushNotFirstFrameData(first.data(), first.size());
    buffer.pushNotFirstFrameData(second.data(), second.size());
    const std::vector<Delivery> expected{{prefixed({sei}), 6}, {prefixed({sliceA}), 1}, {prefixed({sliceB}), 1}};
    EXPECT_EQ(recorder.got, expected);
}

struct ConfigCase {
    const char* name;
    Bytes block;
    // Offsets of the two start codes in the block; both are 0 when none is found. Two four-byte
    // codes around the five-byte sps give 0 and 9. With any other mix the three-byte form is what
    // matches, so a leading 00 00 00 01 is found at offset 1.
    int spsIndex, ppsIndex;
    std::vector<Delivery> expected;
};

class ConfigurationBlock : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigurationBlock, IsCutAtItsSecondStartCode)
{
    H264DecoderBuffer buffer;
    Recorder recorder;
    buffer.setDelegate(&recorder);
    buffer.pushFirstFrameData(GetParam().block.data(), GetParam().block.size());
    EXPECT_EQ(buffer.spsIndex(), GetParam().spsIndex);
    EXPECT_EQ(buffer.ppsIndex(), GetParam().ppsIndex);
    EXPECT_EQ(recorder.got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationBlock,
    ::testing::Values(
        ConfigCase{"FourByteStartCodes", cat({sc4, sps, sc4, pps}), 0, int(4 + sps.size()),
                   {{prefixed({sps}), 7}, {prefixed({pps}), 8}}},
        ConfigCase{"ThreeByteStartCodes", cat({sc3, sps, sc3, pps}), 0, int(3 + sps.size()),
                   {{prefixed({sps}), 7}, {prefixed({pps}), 8}}},
        ConfigCase{"AFourByteThenAThreeByteStartCode", cat({sc4, sps, sc3, pps}), 1, int(4 + sps.size()),
                   {{prefixed({sps}), 7}, {prefixed({pps}), 8}}},
        // One start code: everything after it is one unit of its first byte's type.
        ConfigCase{"ASingleStartCodeIsDeliveredWhole", cat({sc4, sps, pps}), 1, 0,
                   {{prefixed({cat({sps, pps})}), 7}}},
        ConfigCase{"ABlockWithoutAStartCodeGivesNothing", cat({sps, pps}), 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorix
