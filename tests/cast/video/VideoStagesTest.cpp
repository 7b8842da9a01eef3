// The stages of the screen stream on their own: the frame gate, the unit packer and the fan-out to
// the receivers' sinks.
#include "cast/video/EncodedSample.h"
#include "cast/video/FrameGate.h"
#include "cast/video/H264EncoderSession.h"
#include "cast/video/MediaUnitPacker.h"
#include "cast/video/VideoFanOut.h"

#include "protocol/VideoPacketHeader.h"

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Stands in for the receivers when a gate asks about demand, and counts how often it was asked for
// a key frame.
struct Demand : FrameDemand {
    bool holdBack = false;
    int requests = 0;
    int asked = 0;
    bool holdsBackFrames() override { return holdBack; }
    bool takeKeyFrameRequest() override
    {
        ++asked;
        // The decrement runs only for a positive count: with requests at 1 the first call gives
        // true and leaves 0, and later calls give false without going below zero.
        return requests > 0 && requests-- > 0;
    }
};

// A receiver under the test's control. It returns true for a unit it refuses and stores only the
// units it accepts.
struct Sink : VideoUnitSink {
    std::vector<VideoUnit> units;
    bool full = false;
    bool holdBack = false;
    bool wantsKeyFrame = false;
    int asked = 0;
    int stops = 0;
    bool pushVideoUnit(const VideoUnit& unit) override
    {
        if (!full)
            units.push_back(unit);
        return full;
    }
    bool holdsBackFrames() const override { return holdBack; }
    bool takeKeyFrameRequest() override
    {
        ++asked;
        // Reading and clearing in one step makes a request count once.
        return std::exchange(wantsKeyFrame, false);
    }
    void videoSourceDidStop() override { ++stops; }
};

// Puts a four-byte big-endian length before each unit, the form in which a sample carries its NAL
// units.
QByteArray lengthPrefixed(std::initializer_list<QByteArray> nals)
{
    QByteArray out;
    for (const QByteArray& n : nals) {
        const auto len = std::uint32_t(n.size());
        out.append(char(len >> 24)).append(char(len >> 16)).append(char(len >> 8)).append(char(len));
        out.append(n);
    }
    return out;
}

// One picture with a single slice. The slice size includes the NAL header byte, so it must be at
// least 1, and the default of 40 gives 44 bytes with the length. The low five bits of 0x65 are 5,
// a key picture, and those of 0x41 are 1, an ordinary one.
EncodedSample sample(bool key, int sliceBytes = 40)
{
    EncodedSample s;
    s.nalUnits = lengthPrefixed({QByteArray(1, key ? '\x65' : '\x41') + QByteArray(sliceBytes - 1, '\x5a')});
    s.sps = QByteArray::fromHex("6742c01e");
    s.pps = QByteArray::fromHex("68ce3c80");
    s.keyFrame = key;
    return s;
}

} // namespace

TEST(FrameGate, DecidesEncodeAndKeyFrames)
{
    struct Case {
        const char* what;
        bool holdBack, paused, restarted, forcesUntilConfigured, recover;
        int sinkRequests;
        bool encode, force;
    };
    // The second row turns on every reason for a key frame at once and still expects neither an
    // encode nor a forced frame, so holding back comes before all of them.
    const Case cases[] = {
        {"plain frame", false, false, false, true, false, 0, true, false},
        {"a sink holds back", true, false, true, true, true, 1, false, false},
        {"paused", false, true, false, true, false, 0, false, false},
        {"after a start, forcing kind", false, false, true, true, false, 0, true, true},
        {"after a start, non-forcing kind", false, false, true, false, false, 0, true, false},
        {"after a dropped output, non-forcing kind", false, false, false, false, true, 0, true, true},
        {"a sink asks for a key frame", false, false, false, false, false, 1, true, true},
    };
    for (const Case& c : cases) {
        // A new gate for each case, because pending restarts and recoveries live in the gate and
        // would leak into the next row.
        FrameGate gate;
        Demand demand;
        demand.holdBack = c.holdBack;
        demand.requests = c.sinkRequests;
        gate.setPaused(c.paused);
        if (c.restarted)
            gate.restart();
        if (c.recover)
            gate.recoverWithKeyFrame();
        const FrameGate::Decision d = gate.admit(demand, c.forcesUntilConfigured);
        EXPECT_EQ(d.encode, c.encode) << c.what;
        EXPECT_EQ(d.forceKeyFrame, c.force) << c.what;
        // A request taken for a frame that is then dropped would be lost, and the receiver would
        // go on waiting for its key frame.
        if (!c.encode) {
            EXPECT_EQ(demand.asked, 0) << c.what << ": a request is not spent on a dropped frame";
        }
    }
}

TEST(FrameGate, ForcesUntilTheBlockWentOutAndARecoveryOnlyOnce)
{
    FrameGate gate;
    Demand demand;
    gate.restart();
    EXPECT_TRUE(gate.admit(demand, true).forcedForConfiguration);
    EXPECT_TRUE(gate.admit(demand, true).forceKeyFrame) << "still due while the first output is on its way";
    // Only the report that the block went out ends the forcing. Admitting a frame does not, as the
    // two calls above show.
    gate.configurationSent();
    EXPECT_FALSE(gate.admit(demand, true).forceKeyFrame);

    gate.recoverWithKeyFrame();
    // A recovery makes the block due again, even though it had already gone out once.
    EXPECT_TRUE(gate.configurationDue());
    // Passing false leaves out the forcing that lasts until the block is sent, so what remains is
    // the single frame owed to the recovery.
    EXPECT_TRUE(gate.admit(demand, false).forceKeyFrame);
    EXPECT_FALSE(gate.admit(demand, false).forceKeyFrame) << "one forced frame per recovery";
}

TEST(MediaUnitPacker, BlockFirstThenTheFramePlainOrScrambled)
{
    const MediaUnitPacker plain(std::nullopt, 1 << 20);
    // The second argument asks for the configuration block in front of the picture.
    const auto first = plain.pack(sample(true), true);
    ASSERT_EQ(first.payloads.size(), 2u);
    EXPECT_EQ(first.payloads[0].type, VideoPacketHeader::ScreenConfiguration);
    EXPECT_EQ(first.payloads[0].kind, VideoUnit::Kind::Configuration);
    // Two start codes and two parameter sets of four bytes each, 16 bytes in all.
    EXPECT_EQ(first.payloads[0].payload(), QByteArray::fromHex("000000016742c01e0000000168ce3c80"));
    EXPECT_EQ(first.payloads[1].type, VideoPacketHeader::ScreenFrame);
    EXPECT_EQ(first.payloads[1].kind, VideoUnit::Kind::KeyFrame);
    // The size of 5 is given because the text starts with zero bytes.
    EXPECT_TRUE(first.payloads[1].payload().startsWith(QByteArray("\x00\x00\x00\x01\x65", 5)));

    // Each payload goes out as one unit: the header says its type and length.
    for (const auto& payload : first.payloads) {
        const auto header = VideoPacketHeader::decode(reinterpret_cast<const std::uint8_t*>(payload.unit.constData()),
                                                      std::size_t(payload.unit.size()));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->type, payload.type);
        // The length field counts the payload alone, without the header in front of it.
        EXPECT_EQ(qsizetype(header->payloadLength), payload.unit.size() - qsizetype(VideoPacketHeader::kSize));
    }
    // Several NAL units: every length becomes a start code.
    EncodedSample two = sample(false);
    // Units of 3 and 2 bytes: the lengths 00000003 and 00000002 are each replaced in place by
    // 00000001, so the payload stays at 13 bytes.
    two.nalUnits = lengthPrefixed({QByteArray("\x06\x05\x01", 3), QByteArray("\x41\x9a", 2)});
    EXPECT_EQ(plain.pack(two, false).payloads[0].payload(), QByteArray::fromHex("0000000106050100000001419a"));

    const auto later = plain.pack(sample(false), false);
    ASSERT_EQ(later.payloads.size(), 1u);
    EXPECT_EQ(later.payloads[0].kind, VideoUnit::Kind::Frame);

    const FrameHeadScramble tables = FrameHeadScramble::builtIn();
    const MediaUnitPacker scrambled(tables, 1 << 20);
    const auto s = scrambled.pack(sample(true), true);
    ASSERT_EQ(s.payloads.size(), 2u);
    EXPECT_EQ(s.payloads[0].payload(), first.payloads[0].payload()) << "the block stays plain";
    // The separate type is how a receiver can tell that it has to undo the scrambling.
    EXPECT_EQ(s.payloads[1].type, VideoPacketHeader::ScreenFrameScrambled);
    QByteArray undone = s.payloads[1].payload();
    // The tables work in place on the payload without the header, so the result can be compared
    // directly with what the plain packer gave for the same sample.
    tables.unscrambleFrameHead(reinterpret_cast<std::uint8_t*>(undone.data()), std::size_t(undone.size()));
    EXPECT_EQ(undone, first.payloads[1].payload());
}

TEST(MediaUnitPacker, PictureOverTheLimitGivesNothing)
{
    const MediaUnitPacker packer(std::nullopt, 100);
    // The start code counts towards the size, and a picture of exactly 100 bytes still fits. One
    // more byte of slice gives the 101 reported below.
    const auto fits = packer.pack(sample(false, 96), true); // 4 + 96 bytes of Annex-B
    EXPECT_FALSE(fits.oversized);
    const auto over = packer.pack(sample(false, 97), true);
    EXPECT_TRUE(over.oversized);
    EXPECT_EQ(over.frameSize, 101u);
    EXPECT_TRUE(over.payloads.empty()) << "not even the block";
    // The limit never exceeds what a unit can carry.
    const MediaUnitPacker huge(std::nullopt, std::size_t(1) << 30);
    // A slice of the maximum minus 3 plus a start code of 4 is one byte more than a unit can
    // carry, although the limit asked for is far higher.
    EXPECT_TRUE(huge.pack(sample(false, int(VideoPacketHeader::kMaxPayloadLength) - 3), false).oversized);
}

TEST(VideoFanOut, TagsAndHandsEachUnitToEverySinkInOrder)
{
    for (const auto tagging : {VideoFanOut::Tagging::Counting, VideoFanOut::Tagging::Zero}) {
        VideoFanOut fanOut(tagging);
        auto a = std::make_shared<Sink>(), b = std::make_shared<Sink>();
        fanOut.addSink(a);
        fanOut.addSink(b);
        // Adding a sink twice must not give it each unit twice, which the size of 1 below
        // confirms.
        fanOut.addSink(a); // already there: stays first
        fanOut.push({QByteArray("x"), 99, VideoUnit::Kind::Frame});
        EXPECT_TRUE(a->units.empty()) << "nothing before delivery is switched on";
        fanOut.setDelivering(true);
        // The tag passed in is replaced. When counting, the undelivered unit above took 1, so this
        // one arrives with 2 although it was pushed with 0.
        fanOut.push({QByteArray("y"), 0, VideoUnit::Kind::KeyFrame});
        ASSERT_EQ(a->units.size(), 1u);
        ASSERT_EQ(b->units.size(), 1u);
        const std::int64_t expected = tagging == VideoFanOut::Tagging::Counting ? 2 : 0;
        EXPECT_EQ(a->units[0].tag, expected) << "tags count whether or not a unit was delivered";
        EXPECT_EQ(b->units[0].bytes, QByteArray("y"));
        EXPECT_TRUE(b->units[0].isKeyFrame());

        b->full = true;
        EXPECT_TRUE(fanOut.push({QByteArray("z"), 0, VideoUnit::Kind::Frame})) << "a full sink is reported";
        EXPECT_EQ(a->units.size(), 2u) << "the others still get the unit";
        // This drops the last strong reference. The fan-out must not hold one of its own, and with
        // the full sink gone the next push reports no refusal.
        b.reset();
        EXPECT_EQ(fanOut.sinkCount(), 1u) << "a sink that went away is not kept alive";
        EXPECT_FALSE(fanOut.push({QByteArray("w"), 0, VideoUnit::Kind::Frame}));
    }
}

TEST(VideoFanOut, AsksEverySinkForBackPressureAndKeyFrames)
{
    VideoFanOut fanOut(VideoFanOut::Tagging::Counting);
    auto a = std::make_shared<Sink>(), b = std::make_shared<Sink>();
    fanOut.addSink(a);
    fanOut.addSink(b);
    a->holdBack = true;
    a->wantsKeyFrame = b->wantsKeyFrame = true;
    EXPECT_FALSE(fanOut.holdsBackFrames()) << "not delivering: no sink counts";
    fanOut.setDelivering(true);
    // One sink that holds back is enough, even though b does not.
    EXPECT_TRUE(fanOut.holdsBackFrames());
    a->holdBack = false;
    EXPECT_FALSE(fanOut.holdsBackFrames());
    EXPECT_TRUE(fanOut.takeKeyFrameRequest());
    // Both are asked although the first already said yes. If the search stopped there, b would ask
    // again later and cause a second key frame for nothing.
    EXPECT_EQ(a->asked + b->asked, 2) << "each waiting sink takes the coming key frame as its own";
    EXPECT_FALSE(a->wantsKeyFrame || b->wantsKeyFrame);
    EXPECT_FALSE(fanOut.takeKeyFrameRequest());
    fanOut.sourceDidStop();
    EXPECT_EQ(a->stops + b->stops, 2);
}

// Converting only the rows that changed gives the encoder the very picture a whole conversion would:
// the stream is the same byte for byte (one encoder thread, so that x264 itself is deterministic),
// whatever rows the bands start and end on.
TEST(H264EncoderSession, ConvertingOnlyTheChangedRowsGivesTheSameStream)
{
    constexpr int kWidth = 96, kHeight = 64;
    // Rows run from top up to but not including bottom. Several bands have odd edges because two
    // picture rows share one chroma row: a band starting at 5 also changes the chroma that belongs
    // to row 4. The last band is empty, so nothing changes there.
    struct Step {
        platform::RowSpan rows;
        std::uint8_t shade;
    };
    const Step steps[] = {{{0, 64}, 40}, {{5, 17}, 200}, {{30, 31}, 90}, {{63, 64}, 250}, {{0, 1}, 10}, {{20, 48}, 120}, {{10, 10}, 0}};
    auto encodeAll = [&](bool onlyChanged) {
        std::vector<QByteArray> out;
        auto session = H264EncoderSession::create(kWidth, kHeight);
        session->setThreads(1);
        session->setAverageBitRate(6710886);
        // Tasks are run on the spot, so each output goes straight into the list without an event
        // loop.
        session->setOutputHandler([&](EncodedSample s) { out.push_back(s.nalUnits); }, [](std::function<void()> task) { task(); });
        EXPECT_TRUE(session->prepare());
        // One frame serves all steps, so rows outside a band keep what earlier steps painted. The
        // first step covers the whole height and leaves no row unset.
        auto frame = platform::CapturedFrame::allocate(kWidth, kHeight);
        for (const Step& step : steps) {
            // A band of this shade, with a gradient so that chroma differs from row to row.
            for (int y = step.rows.top; y < step.rows.bottom; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // Rows are stride bytes apart, which may be more than the width times four.
                    std::uint8_t* p = frame->mutablePixels() + std::size_t(y) * std::size_t(frame->stride) + std::size_t(x) * 4;
                    p[0] = step.shade;
                    // The sum wraps on purpose-free grounds of size alone: shade 250 in row 63
                    // gives 439, stored as 183.
                    p[1] = std::uint8_t(step.shade + y * 3);
                    p[2] = std::uint8_t(x * 2 + y);
                }
            session->encode(*frame, false, onlyChanged ? std::optional(step.rows) : std::nullopt);
        }
        session->finish();
        return out;
    };
    const auto whole = encodeAll(false);
    // Seven steps must give seven outputs, the empty band included. Checking the count first also
    // keeps two empty lists from passing as equal.
    ASSERT_EQ(whole.size(), std::size(steps));
    EXPECT_EQ(encodeAll(true), whole);
}
