// The reorder buffer: sequence order across the wrap, silence for gaps, late and duplicate
// packets dropped, jumps, flushes, raw payload bounds and AAC-ELD decoding (and its absence).
#include "AirPlayTestSender.h"
#include "LogCapture.h"
#include "base/FdkAac.h"
#include "receiver/raop_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quorix::airplay;
using namespace quorix::airplay::test;

namespace {

struct BufferDeleter {
    void operator()(raop_buffer_s* b) const { raop_buffer_destroy(b); }
};
using Buffer = std::unique_ptr<raop_buffer_s, BufferDeleter>;

// Each chunk as "seq:<first payload byte>" or "silence:<length>".
std::vector<std::string> drain(raop_buffer_s* b)
{
    std::vector<std::string> out;
    int length = 0;
    while (const void* pcm = raop_buffer_dequeue(b, &length, 1)) {
        const auto* bytes = static_cast<const unsigned char*>(pcm);
        bool silent = true;
        for (int i = 0; i < length; ++i)
            silent = silent && bytes[i] == 0;
        out.push_back(silent ? "silence:" + std::to_string(length) : std::to_string(bytes[0]) + ":" + std::to_string(length));
    }
    return out;
}

int queue(raop_buffer_s* b, std::uint16_t seq, std::size_t payload = 4)
{
    const Bytes p = rtpPacket(seq, Bytes(payload, std::uint8_t(seq % 250 + 1)));
    return raop_buffer_queue(b, p.data(), int(p.size()), 1);
}

using Chunks = std::vector<std::string>;

} // namespace

TEST(RaopBuffer, HandsOnInOrderAcrossTheWrap)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    for (std::uint16_t seq : { 65534, 65535, 0, 1 }) {
        ASSERT_EQ(queue(b.get(), seq), 1);
        const Chunks got = drain(b.get());
        ASSERT_EQ(got.size(), 1u) << seq;
        EXPECT_EQ(got[0], std::to_string(seq % 250 + 1) + ":4");
    }
}

TEST(RaopBuffer, GapBecomesSilenceAndTheLatePacketIsDropped)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    queue(b.get(), 10);
    EXPECT_EQ(drain(b.get()), (Chunks { "11:4" }));
    queue(b.get(), 12);
    EXPECT_EQ(drain(b.get()), (Chunks { "silence:2048", "13:4" }));
    EXPECT_EQ(queue(b.get(), 11), 0);
    EXPECT_EQ(drain(b.get()), Chunks {});
    EXPECT_EQ(queue(b.get(), 13), 1);
    EXPECT_EQ(queue(b.get(), 13), 0) << "a duplicate of a held packet is dropped";
}

TEST(RaopBuffer, OutOfOrderWithinTheWindowIsReordered)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    queue(b.get(), 100);
    drain(b.get());
    // 102 arrives before 101: dequeuing stops at nothing since gaps are skipped at once, so hold
    // both before draining, as a burst would.
    queue(b.get(), 102);
    queue(b.get(), 101);
    EXPECT_EQ(drain(b.get()), (Chunks { "102:4", "103:4" }));
}

TEST(RaopBuffer, JumpOfThirtyTwoOrMoreStartsAfresh)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    queue(b.get(), 5);
    drain(b.get());
    queue(b.get(), 7); // held, gap at 6
    EXPECT_EQ(queue(b.get(), 46), 1);
    EXPECT_EQ(drain(b.get()), (Chunks { "47:4" }));
}

TEST(RaopBuffer, FlushSetsTheNextSequenceOrEmpties)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    queue(b.get(), 90);
    drain(b.get());
    raop_buffer_flush(b.get(), 100);
    EXPECT_EQ(queue(b.get(), 98), 0);
    EXPECT_EQ(queue(b.get(), 100), 1);
    EXPECT_EQ(drain(b.get()), (Chunks { "101:4" }));

    raop_buffer_flush(b.get(), -1);
    EXPECT_EQ(drain(b.get()), Chunks {});
    EXPECT_EQ(queue(b.get(), 7), 1) << "after an empty flush any number starts the stream";
    EXPECT_EQ(drain(b.get()), (Chunks { "8:4" }));
}

TEST(RaopBuffer, RawPayloadsPassUnchangedAndNeverOverrunTheSlot)
{
    Buffer b(raop_buffer_init(nullptr, 4));
    const Bytes payload = patternBytes(1024, 3);
    Bytes packet = rtpPacket(1, payload);
    ASSERT_EQ(packet.size(), 1036u);
    raop_buffer_queue(b.get(), packet.data(), int(packet.size()), 1);
    int length = 0;
    const auto* pcm = static_cast<const unsigned char*>(raop_buffer_dequeue(b.get(), &length, 1));
    ASSERT_EQ(length, 1024);
    EXPECT_EQ(Bytes(pcm, pcm + length), payload);

    // A payload larger than a slot is cut to the slot; the neighbouring slot stays untouched.
    queue(b.get(), 3);
    packet = rtpPacket(2, patternBytes(5000, 9));
    raop_buffer_queue(b.get(), packet.data(), int(packet.size()), 1);
    pcm = static_cast<const unsigned char*>(raop_buffer_dequeue(b.get(), &length, 1));
    EXPECT_EQ(length, RAOP_PCM_CAPACITY);
    Bytes expected = patternBytes(5000, 9);
    expected.resize(RAOP_PCM_CAPACITY);
    EXPECT_EQ(Bytes(pcm, pcm + length), expected);
    EXPECT_EQ(drain(b.get()), (Chunks { "4:4" }));

    EXPECT_EQ(raop_buffer_queue(b.get(), packet.data(), 11, 1), -1);
    EXPECT_EQ(raop_buffer_queue(b.get(), packet.data(), RAOP_PACKET_MAX + 1, 1), -1);
}

TEST(RaopBuffer, AacEldPacketsDecodeTo1920Bytes)
{
    const auto packets = encodeAacEld(6);
    ASSERT_EQ(packets.size(), 6u);
    Buffer b(raop_buffer_init(nullptr, 2));
    ASSERT_NE(b, nullptr);
    std::vector<int> lengths;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes p = rtpPacket(std::uint16_t(200 + i), packets[i]);
        raop_buffer_queue(b.get(), p.data(), int(p.size()), 1);
        int length = 0;
        while (raop_buffer_dequeue(b.get(), &length, 1))
            lengths.push_back(length);
    }
    EXPECT_EQ(lengths, std::vector<int>(6, 1920));

    // Garbage does not decode: the slot yields an empty chunk.
    const Bytes junk = rtpPacket(206, Bytes(3, 0xFF));
    raop_buffer_queue(b.get(), junk.data(), int(junk.size()), 1);
    int length = -1;
    EXPECT_NE(raop_buffer_dequeue(b.get(), &length, 1), nullptr);
    EXPECT_LE(length, 1920);
}

// Without fdk-aac the stream still runs: each packet is a slot of silence (never its coded bytes
// passed on as sound), and the missing library is logged once for the stream, not per packet.
TEST(RaopBuffer, WithoutTheAacLibraryAacEldPacketsGiveNoSound)
{
    const auto packets = encodeAacEld(6);
    ASSERT_EQ(packets.size(), 6u);
    quorix::test::LogCapture log;
    ::setenv(quorix::FdkAac::kOverrideVariable, "/nonexistent/libfdk-aac.so.2", 1);
    Buffer b(raop_buffer_init(nullptr, 2));
    ::unsetenv(quorix::FdkAac::kOverrideVariable);
    ASSERT_NE(b, nullptr);
    std::vector<int> lengths;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes p = rtpPacket(std::uint16_t(300 + i), packets[i]);
        EXPECT_EQ(raop_buffer_queue(b.get(), p.data(), int(p.size()), 1), 1);
        int length = -1;
        while (raop_buffer_dequeue(b.get(), &length, 1))
            lengths.push_back(length);
    }
    EXPECT_EQ(lengths, std::vector<int>(6, 0));
    EXPECT_EQ(log->count(QStringLiteral("this stream plays no sound")), 1);
}
