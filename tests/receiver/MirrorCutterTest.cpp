// Cutting a mirror stream into units: whole or in pieces, empty units, bad lengths, random input.
#include "AirPlayTestSender.h"
#include "receiver/airplay_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace quorix::airplay;
using namespace quorix::airplay::test;

namespace {

// Holds one callback's arguments with its own copy of the payload, so it stays valid after the
// callback returns. The defaulted comparison lets whole vectors of units be compared by address,
// type and bytes.
struct Unit {
    std::string ip;
    int type;
    Bytes payload;
    bool operator==(const Unit&) const = default;
};

// The video callback has no context argument, so it reaches the running test's vector through this
// pointer. SetUp sets it and TearDown clears it.
std::vector<Unit>* g_units = nullptr;

void record(const char* ip, const unsigned char* data, int length, int type)
{
    g_units->push_back({ ip, type, Bytes(data, data + length) });
}

class MirrorCutter : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_units = &units;
        callbacks.video_process_data = record;
        // Created after the callback is filled in, because the handler is given the address of
        // this structure.
        handler.reset(airplay_handler_create(&callbacks));
    }
    void TearDown() override { g_units = nullptr; }

    // Passes the bytes on in pieces of at most the given size, which must be above zero or the
    // loop would not advance. Returns -1 at the first negative result and sends nothing after it,
    // as a server would after closing the connection.
    int feed(const Bytes& bytes, std::size_t piece)
    {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            if (airplay_handler_data(handler.get(), "192.168.1.20", bytes.data() + at, int(n)) < 0)
                return -1;
        }
        return 0;
    }

    struct HandlerDeleter {
        void operator()(airplay_handler_s* h) const { airplay_handler_destroy(h); }
    };
    // Declared before the handler, so it is destroyed after it; the handler was created with a
    // pointer to this structure.
    raop_callbacks_s callbacks;
    std::unique_ptr<airplay_handler_s, HandlerDeleter> handler;
    std::vector<Unit> units;
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST_F(MirrorCutter, WholeAndSevenBytePiecesGiveTheSameUnits)
{
    const Bytes config = { 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce };
    // The 70000-byte payload needs more than 16 bits for its length, and the types cover both the
    // 0x1xx and the 0x2xx range.
    const Bytes stream = concat({ mirrorUnit(0x100, config), mirrorUnit(0x101, patternBytes(5000, 1)),
                                  mirrorUnit(0x200, config), mirrorUnit(0x201, patternBytes(70000, 2)),
                                  mirrorUnit(0x103, patternBytes(300, 3)) });
    const std::vector<Unit> expected = {
        { "192.168.1.20", 0x100, config },
        { "192.168.1.20", 0x101, patternBytes(5000, 1) },
        { "192.168.1.20", 0x200, config },
        { "192.168.1.20", 0x201, patternBytes(70000, 2) },
        { "192.168.1.20", 0x103, patternBytes(300, 3) },
    };
    // One piece puts several units into a single call, single bytes split each header at every
    // offset, and seven does not divide the 128 bytes ahead of a payload, so the pieces drift
    // against the unit borders.
    for (std::size_t piece : { stream.size(), std::size_t(7), std::size_t(1), std::size_t(1024) }) {
        units.clear();
        // A new handler for each piece size keeps bytes or state of the previous pass out of the
        // next.
        handler.reset(airplay_handler_create(&callbacks));
        ASSERT_EQ(feed(stream, piece), 0);
        EXPECT_EQ(units, expected) << "piece " << piece;
    }
}

TEST_F(MirrorCutter, EmptyUnitIsSkippedOnceTheNextByteArrives)
{
    // A header that announces zero payload bytes. Nothing is handed on for it, either now or
    // later: after the next unit has arrived byte by byte, that unit is the only one recorded.
    ASSERT_EQ(feed(mirrorHeader(0, 0x101), 128), 0);
    EXPECT_TRUE(units.empty());
    ASSERT_EQ(feed(mirrorUnit(0x101, { 1, 2, 3 }), 1), 0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].payload, (Bytes { 1, 2, 3 }));
}

TEST_F(MirrorCutter, LargestUnitFitsAndALargerOrNegativeLengthClosesTheConnection)
{
    // The handler's buffer holds the 128 bytes ahead of the payload as well, so the largest
    // payload is the buffer size less 128.
    const std::uint32_t largest = DATA_MEMORY_LEN - 128;
    ASSERT_EQ(feed(mirrorUnit(0x101, Bytes(largest, 0x5a)), 65536), 0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].payload.size(), largest);

    // The first value is one byte too long. Read as signed 32-bit numbers the other two are the
    // lowest negative value and -1, which would slip past a check that looked only for lengths
    // above the maximum.
    for (std::uint32_t bad : { largest + 1, 0x80000000u, 0xFFFFFFFFu }) {
        handler.reset(airplay_handler_create(&callbacks));
        units.clear();
        // Only 64 bytes follow the header, so the refusal has to come from the announced length
        // and not from a payload that has arrived in full.
        EXPECT_EQ(feed(concat({ mirrorHeader(bad, 0x101), Bytes(64, 1) }), 1024), -1) << bad;
        EXPECT_TRUE(units.empty());
    }
}

TEST_F(MirrorCutter, TypeIsPassedSignExtended)
{
    ASSERT_EQ(feed(mirrorUnit(0x8001, { 9 }), 200), 0);
    ASSERT_EQ(units.size(), 1u);
    // 0x8001 is 32769; taken as a signed 16-bit number it is 32769 - 65536 = -32767.
    EXPECT_EQ(units[0].type, -32767);
}

// Bounded random streams: valid units interleaved with random bytes in random pieces. Nothing
// crashes, every handed-on unit has a payload within bounds, and valid prefixes come out intact.
TEST_F(MirrorCutter, FuzzedStreamsStayWithinBounds)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        handler.reset(airplay_handler_create(&callbacks));
        units.clear();
        Bytes stream;
        std::vector<Bytes> prefix;
        const int good = int(rng() % 4);
        for (int i = 0; i < good; ++i) {
            // Payloads are 1 to 3000 bytes long, never empty, so each valid unit must produce
            // exactly one record.
            prefix.push_back(patternBytes(1 + rng() % 3000, std::uint8_t(rng())));
            const Bytes u = mirrorUnit(0x101, prefix.back());
            stream.insert(stream.end(), u.begin(), u.end());
        }
        const std::size_t noise = rng() % 4096;
        for (std::size_t i = 0; i < noise; ++i)
            stream.push_back(std::uint8_t(rng() % 4 == 0 ? rng() : 0)); // mostly zeros: small lengths
        std::size_t at = 0;
        bool closed = false;
        // Stops as soon as the handler reports an error, since a closed connection delivers no
        // more data.
        while (at < stream.size() && !closed) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 700, stream.size() - at);
            closed = airplay_handler_data(handler.get(), "10.0.0.1", stream.data() + at, int(n)) < 0;
            at += n;
        }
        // More units than the valid ones are allowed, because the noise can happen to form units
        // of its own. The valid ones come first in the stream, so they keep the first indexes.
        ASSERT_GE(units.size(), prefix.size());
        for (std::size_t i = 0; i < prefix.size(); ++i)
            EXPECT_EQ(units[i].payload, prefix[i]);
        for (const auto& u : units)
            EXPECT_LE(u.payload.size(), DATA_MEMORY_LEN - 128);
        // Looks into the handler itself: the number of bytes it holds must also fit its buffer,
        // whatever lengths the noise announced.
        EXPECT_LE(handler->data_length, DATA_MEMORY_LEN);
    }
}
