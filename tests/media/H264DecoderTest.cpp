// The screen decoder over libavcodec: pictures from the current sender only, the pictures dropped
// after each configuration block, the first-configuration watchdog on a fake clock, and destroy
// racing a feeding thread.
#include "media/H264Decoder.h"

#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <thread>
#include <vector>

namespace quorix {
namespace {

using namespace std::chrono_literals;

// The one address the fixture's acceptSender lets through, and the default sender of feed().
constexpr const char* kReceiver = "10.77.0.10";

struct Recorder : H264DecoderDelegate {
    void h264Decoder(const DecodedPicture& picture) override { pictures.push_back(picture); }
    void detectFirstFrameResult(int result) override { results.push_back(result); }
    void exitPreview() override { ++exits; }
    std::vector<DecodedPicture> pictures;
    std::vector<int> results;
    int exits = 0;
};

class H264DecoderTest : public ::testing::Test {
protected:
    H264DecoderTest()
    {
        // Some tests feed units without calling feedStream(), so an encoder must exist from the
        // start.
        restartStream();
        H264Decoder::Options options;
        options.acceptSender = [](std::string_view ip) { return ip == kReceiver; };
        // Reads the member at each call rather than copying it now, so a test can change the
        // interval after construction, as Watchdog does before it starts the detection.
        options.watchdogInterval = [this] { return interval; };
        decoder = std::make_unique<H264Decoder>(options, timing.timing());
        decoder->setDelegate(&recorder);
    }

    // Flag 0 marks a configuration block and flag 1 picture data. The sender goes along with every
    // unit, because the decoder judges each one by it.
    void feed(const QByteArray& unit, int flag, const char* from = kReceiver)
    {
        decoder->decodeFrameData(reinterpret_cast<const uint8_t*>(unit.constData()), int32_t(unit.size()), flag, from);
    }
    // A new stream: a configuration block, then an IDR picture and what follows it.
    void restartStream() { encoder = std::make_unique<sim::SimPatternEncoder>(sim::SimPatternEncoder::Options{.width = 320, .height = 240, .fps = 30, .keyint = 30}); }
    // The main runner keeps up with the stream: it runs after every unit.
    void feedStream(int frames, const char* from = kReceiver)
    {
        // A fresh encoder makes the frames after the configuration block start with an IDR
        // picture, which needs no earlier picture to decode.
        restartStream();
        feed(encoder->configuration(), 0, from);
        for (int i = 0; i < frames; ++i) {
            feed(encoder->nextFrame(), 1, from);
            // Without this run a waiting picture would be replaced by the next one, and the
            // recorder would see fewer pictures than passed the drop.
            timing.runUntilIdle();
        }
        timing.runUntilIdle();
    }

    // Members are destroyed in reverse order, so the decoder goes first, while the timing and the
    // recorder it was given still exist. Keep it declared after both.
    test::FakeTiming timing;
    std::unique_ptr<sim::SimPatternEncoder> encoder;
    std::chrono::milliseconds interval = 4000ms;
    Recorder recorder;
    std::unique_ptr<H264Decoder> decoder;
};

TEST_F(H264DecoderTest, ShowsTheSixthPictureAfterAConfigurationBlockWithItsColours)
{
    ASSERT_TRUE(encoder->isValid());
    feedStream(5);
    EXPECT_TRUE(recorder.pictures.empty()) << "the first five pictures after a configuration block are dropped";
    // The two calls feed seven pictures in all. If the count did not start again at the
    // configuration block, the last two would be shown here.
    feedStream(2);
    EXPECT_TRUE(recorder.pictures.empty()) << "a new configuration block drops five more";

    feedStream(10);
    // Ten pictures less the five dropped.
    ASSERT_EQ(recorder.pictures.size(), 5u);
    const DecodedPicture& picture = recorder.pictures.back();
    ASSERT_EQ(picture.width(), 320);
    ASSERT_EQ(picture.height(), 240);

    std::vector<uint8_t> bgra(size_t(320 * 240 * 4));
    BgraConverter converter;
    ASSERT_TRUE(converter.convert(picture, bgra.data(), 320 * 4, 320, 240));
    // Centres of the four 160 x 120 quadrants, as x and y, far from the edges where compression
    // blends colours. The first, (80, 60), lies at byte (60 * 320 + 80) * 4 = 77120.
    const int centres[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
    for (int q = 0; q < 4; ++q) {
        const uint8_t* px = bgra.data() + (centres[q][1] * 320 + centres[q][0]) * 4;
        const auto want = sim::SimPatternEncoder::kQuadrants[size_t(q)];
        // The bytes run blue, green, red, alpha, so red is at index 2. The margin of 8 allows for
        // lossy coding and the conversion from YUV.
        EXPECT_NEAR(px[2], want.r, 8) << "quadrant " << q;
        EXPECT_NEAR(px[1], want.g, 8) << "quadrant " << q;
        EXPECT_NEAR(px[0], want.b, 8) << "quadrant " << q;
    }
}

TEST_F(H264DecoderTest, APictureNotYetShownGivesWayToANewerOne)
{
    feed(encoder->configuration(), 0);
    for (int i = 0; i < 12; ++i)
        feed(encoder->nextFrame(), 1); // the main runner is busy meanwhile
    // The decoder's count includes the five pictures that are decoded but dropped.
    EXPECT_EQ(decoder->decodedPictures(), 12u);
    EXPECT_EQ(timing.runner().pendingCount(), 1u) << "one task waits for the runner, not one per picture";
    timing.runUntilIdle();
    ASSERT_EQ(recorder.pictures.size(), 1u) << "only the latest of the 7 pictures after the dropped five";
    // Pictures 6 to 12 are candidates: the sixth takes the empty place, and each of the six after
    // it replaces the one waiting.
    EXPECT_EQ(decoder->replacedPictures(), 6u);
    EXPECT_EQ(recorder.pictures[0].width(), 320);

    // The run emptied the waiting place, so this picture must post a task of its own; a flag left
    // set from the first task would keep it from being shown.
    feed(encoder->nextFrame(), 1);
    timing.runUntilIdle();
    EXPECT_EQ(recorder.pictures.size(), 2u) << "the next picture is shown again";
}

TEST_F(H264DecoderTest, UnitsFromAnotherSenderChangeNothing)
{
    // The watchdog starts before the foreign stream, so that stream's configuration block falls
    // inside its window. Had it counted, the tick would report 0 instead of 1.
    decoder->startDetectFirstFrame();
    feedStream(10, "10.77.0.11");
    EXPECT_TRUE(recorder.pictures.empty());
    EXPECT_FALSE(decoder->hasSession());
    timing.advance(4000ms);
    EXPECT_EQ(recorder.results, std::vector<int>{1}) << "a foreign configuration block is no first frame";
}

TEST_F(H264DecoderTest, FramesBeforeAnyConfigurationGiveNothing)
{
    sim::SimPatternEncoder other({.width = 320, .height = 240});
    other.configuration();
    // Ten frames are more than the five a configuration block would drop, so an empty recorder
    // cannot be put down to that drop.
    for (int i = 0; i < 10; ++i)
        feed(other.nextFrame(), 1);
    timing.runUntilIdle();
    EXPECT_TRUE(recorder.pictures.empty());
    EXPECT_FALSE(decoder->hasSession());
}

TEST_F(H264DecoderTest, RejectedParameterSetsShowNothingUntilAGoodBlockArrives)
{
    // Proper start codes and unit types 7 and 8, but contents that make no usable parameter sets.
    // The eight good frames that follow must not open a session by themselves.
    feed(QByteArray::fromHex("00000001" "67ffffff" "00000001" "68ff"), 0);
    for (int i = 0; i < 8; ++i)
        feed(encoder->nextFrame(), 1);
    timing.runUntilIdle();
    EXPECT_TRUE(recorder.pictures.empty());
    EXPECT_FALSE(decoder->hasSession());

    // The same decoder recovers: eight frames after a good block leave three past the drop.
    feedStream(8);
    EXPECT_FALSE(recorder.pictures.empty());
}

struct WatchdogCase {
    const char* name;
    std::chrono::milliseconds interval;
};

class Watchdog : public H264DecoderTest, public ::testing::WithParamInterface<WatchdogCase> {};

// With the 4000 ms interval the reports come at 4000 (1), 8000 (2) and 12000 (-1), and the last
// ends the detection.
TEST_P(Watchdog, Reports1Then2ThenMinus1AtItsTicksAndStops)
{
    interval = GetParam().interval;
    decoder->startDetectFirstFrame();
    // Stopping one millisecond short shows that the first tick comes neither at once nor early.
    timing.advance(interval - 1ms);
    EXPECT_TRUE(recorder.results.empty());
    timing.advance(1ms);
    EXPECT_EQ(recorder.results, (std::vector<int>{1}));
    timing.advance(interval);
    EXPECT_EQ(recorder.results, (std::vector<int>{1, 2}));
    timing.advance(interval);
    EXPECT_EQ(recorder.results, (std::vector<int>{1, 2, -1}));
    EXPECT_FALSE(decoder->isDetectingFirstFrame());
    // Time for three more ticks; a timer still armed would add a fourth result.
    timing.advance(interval * 3);
    EXPECT_EQ(recorder.results.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Intervals, Watchdog,
                         ::testing::Values(WatchdogCase{"Ordinary", 4000ms}, WatchdogCase{"Protected", 6000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// The block arrives after the tick at 4000 ms, which has already reported 1. The tick at 8000 ms
// sees it, reports 0 and ends the detection without going on to 2 and -1.
TEST_F(H264DecoderTest, AConfigurationBlockBetweenTwoTicksMakesTheNextReport0)
{
    decoder->startDetectFirstFrame();
    timing.advance(4000ms);
    feed(encoder->configuration(), 0);
    timing.advance(4000ms);
    EXPECT_EQ(recorder.results, (std::vector<int>{1, 0}));
    EXPECT_FALSE(decoder->isDetectingFirstFrame());

    decoder->startDetectFirstFrame(); // a new window waits afresh
    // Stopping cancels the new window before its first tick, so 20 seconds, enough for five ticks,
    // add nothing.
    decoder->stopDetectFirstFrame();
    timing.advance(20000ms);
    EXPECT_EQ(recorder.results.size(), 2u);
}

TEST_F(H264DecoderTest, DestroyEndsTheSessionOnceAndTheNextBlockMakesANewOne)
{
    decoder->destroy(); // no session: nothing
    feedStream(7);
    EXPECT_TRUE(decoder->hasSession());
    decoder->destroy();
    // The second call finds no session and must be harmless.
    decoder->destroy();
    EXPECT_FALSE(decoder->hasSession());
    const size_t shown = recorder.pictures.size();
    // A frame alone does not bring the session back; that takes a configuration block, which
    // feedStream() sends below.
    feed(encoder->nextFrame(), 1);
    timing.runUntilIdle();
    EXPECT_EQ(recorder.pictures.size(), shown);
    feedStream(7);
    EXPECT_TRUE(decoder->hasSession());
    EXPECT_GT(recorder.pictures.size(), shown);
}

TEST_F(H264DecoderTest, AnAbnormalEndReachesTheDelegateOnTheRunner)
{
    std::thread([&] { decoder->exitPreviewForAbnormalBySelf(); }).join();
    // The other thread has already been joined, so a count of 0 means the call was posted and not
    // made on that thread. Only running the runner delivers it.
    EXPECT_EQ(recorder.exits, 0);
    timing.runUntilIdle();
    EXPECT_EQ(recorder.exits, 1);
}

// Destroy on one thread while another feeds: the lock keeps them apart (run under ThreadSanitizer too).
TEST(H264DecoderThreads, DestroyNeverOverlapsADecode)
{
    // The frames are encoded before the threads start, so the feeder spends its time decoding,
    // with 5 rounds of 60 frames to overlap the destroys.
    sim::SimPatternEncoder encoder({.width = 320, .height = 240, .fps = 30, .keyint = 10, .moving = true});
    std::vector<QByteArray> frames;
    for (int i = 0; i < 60; ++i)
        frames.push_back(encoder.nextFrame());
    test::FakeTiming timing; // pictures stay queued on the fake runner; nobody runs them
    H264Decoder decoder({}, timing.timing());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int round = 0; round < 5; ++round) {
            const QByteArray config = encoder.configuration();
            // A destroy ends the session, and frames then give nothing until the next block.
            // Sending one each round opens it again, so there is something to destroy throughout
            // the run.
            decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(config.constData()), int32_t(config.size()), 0, "x");
            for (const QByteArray& f : frames)
                decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(f.constData()), int32_t(f.size()), 1, "x");
        }
        done = true;
    });
    int destroys = 0;
    while (!done) {
        decoder.destroy();
        ++destroys;
        std::this_thread::yield();
    }
    // The feeder uses these locals by reference, so it must finish before they go out of scope.
    feeder.join();
    // How many pictures get decoded depends on where the destroys fall, so no exact number can be
    // expected.
    EXPECT_GT(decoder.decodedPictures(), 0u);
    EXPECT_GT(destroys, 0);
}

} // namespace
} // namespace quorix
