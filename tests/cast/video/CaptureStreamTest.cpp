// The three capture streams over synthetic screens: sizes, first units, repeats, pause, the gate,
// the scramble, the unit limit, restarts and the starting phase.
#include "VideoTestSupport.h"

#include "cast/video/ARMVideoStream.h"
#include "cast/video/INTELVideoStream.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "cast/video/SCKVideoStream.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "protocol/VideoPacketHeader.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

namespace {

// Picks which stream class a test builds. Most tests run the same steps over all three kinds and
// branch only where the streams are meant to differ, such as repeats, tags and size rounding.
enum class Kind { Sck, Arm, Intel };
const char* nameOf(Kind k) { return k == Kind::Sck ? "SCK" : k == Kind::Arm ? "ARM" : "INTEL"; }

// One stream wired to a fake screen at one end and a collector at the other. Tests steer the
// screen through screens->state, steer the sink through the collector's fields, and read the
// result from the collected units.
struct Rig {
    std::shared_ptr<FakeScreenProvider> screens;
    std::shared_ptr<VideoCaptureStream> stream;
    std::shared_ptr<UnitCollector> collector = std::make_shared<UnitCollector>();
    // Refers to the collector's own counter, so setting it changes what the stream sees as waiting
    // writes. It must stay declared after collector, since members are initialised in the order of
    // declaration.
    std::atomic<std::size_t>& queued = collector->queued;

    Rig(Kind kind, QSize screen, VideoCaptureStream::Environment env = {}, QXVirtualDisplayManager* manager = nullptr,
        bool isVirtual = false)
        : screens(std::make_shared<FakeScreenProvider>(screen))
    {
        // The environment is the rig's own copy. Its screens are replaced here, whatever the
        // caller passed, while settings such as the scramble or the unit limit stay as given.
        env.screens = screens;
        switch (kind) {
        case Kind::Sck: stream = SCKVideoStream::create(manager, isVirtual, env); break;
        case Kind::Arm: stream = ARMVideoStream::create(manager, isVirtual, env); break;
        case Kind::Intel: stream = INTELVideoStream::create(manager, isVirtual, env); break;
        }
        stream->addSink(collector);
        stream->deliverToSinks(true);
    }
    // A failed ASSERT returns from the test early; stopping here ends the capture on that path
    // too.
    ~Rig() { stream->stopScreenCapture(true); }

    std::vector<CollectedUnit>& units() { return collector->units; }
    // Returns as soon as n units are there, or false after ms. More than n may have arrived by
    // then, so callers must not take n as the exact count.
    bool waitForUnits(std::size_t n, int ms = 15000)
    {
        return waitUntil([&] { return units().size() >= n; }, ms);
    }
    // Lets the event loop run for a while.
    static void settle(int ms) { waitUntil([] { return false; }, ms); }
    // The payloads in order of arrival, the configuration block included, because the decoder
    // needs that block before the first picture.
    std::vector<QByteArray> payloads() const
    {
        std::vector<QByteArray> out;
        for (const auto& u : collector->units)
            out.push_back(u.payload());
        return out;
    }
};

} // namespace

TEST(CaptureStreams, StreamSizeFollowsTheScreen)
{
    struct Case {
        Kind kind;
        QSize screen;
        QSize stream;
    };
    // The shorter side is brought down to 1080 and never up: 2880x1800 gives 2880 * 1080 / 1800 =
    // 1728 wide, while 1440x900 stays. For 3024x1964 the width works out at 1662.9, which SCK and
    // INTEL cut to 1662. ARM goes to a multiple of 8 instead: 1664 here, and 900 becomes 904.
    const Case cases[] = {
        {Kind::Sck, {2880, 1800}, {1728, 1080}}, {Kind::Sck, {1920, 1080}, {1920, 1080}},
        {Kind::Sck, {3024, 1964}, {1662, 1080}}, {Kind::Sck, {1600, 1600}, {1080, 1080}},
        {Kind::Sck, {2048, 2732}, {1080, 1440}}, {Kind::Sck, {1440, 900}, {1440, 900}},
        {Kind::Sck, {1921, 1081}, {1920, 1080}}, {Kind::Intel, {2880, 1800}, {1728, 1080}},
        {Kind::Intel, {3024, 1964}, {1662, 1080}}, {Kind::Intel, {1080, 1920}, {1080, 1920}},
        {Kind::Arm, {1440, 900}, {1440, 904}},   {Kind::Arm, {1366, 768}, {1368, 768}},
        {Kind::Arm, {3024, 1964}, {1664, 1080}}, {Kind::Arm, {2880, 1800}, {1728, 1080}},
        {Kind::Arm, {1920, 1080}, {1920, 1080}}, {Kind::Arm, {1600, 1600}, {1080, 1080}},
    };
    for (const auto& c : cases) {
        Rig rig(c.kind, c.screen);
        EXPECT_EQ(rig.stream->screenWidth(), c.stream.width()) << nameOf(c.kind) << " " << c.screen.width();
        EXPECT_EQ(rig.stream->screenHeight(), c.stream.height()) << nameOf(c.kind) << " " << c.screen.width();
        EXPECT_EQ(rig.stream->fps(), 20);
    }
}

TEST(CaptureStreams, DisplayStreamPresetFollowsTheHeight)
{
    // The step lies just above 1080: a height of 1081 already gets the larger preset, with twice
    // the rates.
    EXPECT_EQ(INTELVideoStream::presetForHeight(1080).averageBitRate, 3355443);
    EXPECT_EQ(INTELVideoStream::presetForHeight(1080).dataRateBytesPerSecond, 1048576);
    EXPECT_EQ(INTELVideoStream::presetForHeight(1920).averageBitRate, 6710886);
    EXPECT_EQ(INTELVideoStream::presetForHeight(1081).dataRateBytesPerSecond, 2097152);
}

TEST(CaptureStreams, RepeatTickComesFromTheThirdTick)
{
    // The frame time is 1000 / fps in whole milliseconds, so 30 fps gives 33. Each call adds one
    // frame time to since: at 20 fps the ticks reach 50, 100 and 150, and the third is the first
    // to repeat. A repeat does not reset the sum, so five ticks end at 250.
    for (const auto& [fps, frameTime] : {std::pair {20, 50}, std::pair {30, 33}}) {
        std::int64_t since = 0;
        std::vector<bool> repeats;
        for (int i = 0; i < 5; ++i)
            repeats.push_back(INTELVideoStream::repeatTick(since, fps, true));
        EXPECT_EQ(repeats, (std::vector<bool> {false, false, true, true, true})) << fps;
        EXPECT_EQ(since, 5 * frameTime);
        std::int64_t none = 1000;
        EXPECT_FALSE(INTELVideoStream::repeatTick(none, fps, false)); // nothing held, nothing repeated
    }
}

TEST(CaptureStreams, EncoderRequestsRestartAtTheFittedSize)
{
    struct Case {
        Kind kind;
        QSize screen;
        QVariantMap request;
        QSize expected;
        std::int64_t fps;
        bool restarts;
    };
    // An invalid f leaves the fps key out altogether, which makes a request that is incomplete
    // rather than one with a bad number.
    auto req = [](QVariant w, QVariant h, QVariant f) {
        QVariantMap m {{"encoder_width", w}, {"encoder_height", h}};
        if (f.isValid())
            m.insert("encoder_fps", f);
        return m;
    };
    // The picture is fitted inside the requested box with its shape kept: 2880x1800 into 1280x720
    // scales by 720 / 1800 = 0.4 to 1152x720. For a portrait screen the box is turned, so
    // 1080x1920 gives 720x1280. A box larger than the screen does not enlarge it, and with the fps
    // unchanged too there is nothing to restart. A request with one missing or bad value is
    // ignored whole, its good values included.
    const Case cases[] = {
        {Kind::Sck, {2880, 1800}, req("1280", "720", "30"), {1152, 720}, 30, true},
        {Kind::Sck, {1440, 900}, req("1920", "1080", "20"), {1440, 900}, 20, false},
        {Kind::Sck, {2880, 1800}, req("1280", "720", QVariant()), {1728, 1080}, 20, false},
        {Kind::Sck, {1080, 1920}, req("1280", "720", "20"), {720, 1280}, 20, true},
        {Kind::Arm, {3024, 1964}, req("1280", "720", "20"), {1108, 720}, 20, true},
        {Kind::Intel, {2880, 1800}, req("1280", "720", "30"), {1152, 720}, 30, true},
        // Numbers a receiver must not be trusted with.
        {Kind::Sck, {2880, 1800}, req("-1280", "720", "30"), {1728, 1080}, 20, false},
        {Kind::Sck, {2880, 1800}, req("100000", "100000", "30"), {1728, 1080}, 20, false},
        {Kind::Sck, {2880, 1800}, req("1280", "720", "0"), {1728, 1080}, 20, false},
        {Kind::Sck, {2880, 1800}, req("wide", "720", "30"), {1728, 1080}, 20, false},
    };
    for (const auto& c : cases) {
        Rig rig(c.kind, c.screen);
        rig.stream->startScreenCapture();
        ASSERT_TRUE(waitUntil([&] { return rig.stream->isCapturing(); })) << nameOf(c.kind);
        const int opensBefore = rig.screens->state->opens;
        // The new size and fps are checked straight after this call without running the event
        // loop, so the stream has to handle the notification before post returns.
        NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, c.request);
        EXPECT_EQ(QSize(int(rig.stream->screenWidth()), int(rig.stream->screenHeight())), c.expected) << nameOf(c.kind);
        EXPECT_EQ(rig.stream->fps(), c.fps);
        if (c.restarts) {
            EXPECT_FALSE(rig.stream->isCapturing()) << "stopped at once";
            // The restart needs the event loop to run. Both conditions are awaited because a
            // raised open count alone does not say that the capture is running again.
            EXPECT_TRUE(waitUntil([&] { return rig.screens->state->opens > opensBefore && rig.stream->isCapturing(); }));
            // The same request again changes nothing.
            const int opens = rig.screens->state->opens;
            NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, c.request);
            // A restart that must not happen can only be ruled out by giving it time to show up.
            Rig::settle(150);
            EXPECT_EQ(rig.screens->state->opens, opens);
        } else {
            EXPECT_TRUE(rig.stream->isCapturing());
            EXPECT_EQ(rig.screens->state->opens, opensBefore);
        }
    }
}

TEST(CaptureStreams, EncoderRequestsTheEncoderCannotMakeLeaveTheVideoFlowing)
{
    // Each request is one the encoder cannot make once fitted to the screen (or a number out of
    // range): the stream goes on at the size it has, with the encoder it has.
    struct Case {
        Kind kind;
        const char* width;
        const char* height;
    };
    // Small boxes fail after fitting, not just as numbers: 17x17 on a 1920x1080 screen leaves a
    // height of 17 * 1080 / 1920, about 9.6 rows.
    const Case cases[] = {
        {Kind::Sck, "0", "0"},         {Kind::Intel, "1", "1"},       {Kind::Arm, "3", "3"},
        {Kind::Sck, "17", "17"},       {Kind::Intel, "1", "720"},     {Kind::Sck, "100000", "100000"},
        {Kind::Arm, "16385", "16385"}, {Kind::Sck, "-1280", "-720"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(nameOf(c.kind)) + " " + c.width + "x" + c.height;
        Rig rig(c.kind, {1920, 1080});
        rig.stream->startScreenCapture();
        // Units must already be flowing, so that the request meets a working encoder and not one
        // still being set up.
        ASSERT_TRUE(rig.waitForUnits(3)) << name;
        const int opensBefore = rig.screens->state->opens;
        const QVariantMap request {{"encoder_width", c.width}, {"encoder_height", c.height}, {"encoder_fps", "30"}};
        NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, request);
        NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, request); // repeated
        EXPECT_EQ(QSize(int(rig.stream->screenWidth()), int(rig.stream->screenHeight())), QSize(1920, 1080)) << name;
        EXPECT_EQ(rig.stream->fps(), 20) << name;
        // Counting from here proves that new units are still produced after the refused requests,
        // not just that old ones were collected.
        const std::size_t before = rig.units().size();
        ASSERT_TRUE(rig.waitForUnits(before + 5)) << name << ": the video stopped";
        EXPECT_TRUE(rig.stream->isCapturing()) << name;
        EXPECT_EQ(rig.screens->state->opens, opensBefore) << name << ": the capture was restarted";
        EXPECT_EQ(rig.collector->stops, 0) << name;
        // Decodes everything from the first unit on, across both requests, so a break in the
        // stream or a change of size would show.
        const DecodeResult decoded = decodeH264(rig.payloads());
        EXPECT_EQ(decoded.errors, 0) << name;
        EXPECT_EQ(QSize(decoded.width, decoded.height), QSize(1920, 1080)) << name;
    }
}

TEST(CaptureStreams, AnEncoderThatCannotBeMadeEndsTheCast)
{
    // A screen too small for the encoder: the stream tells its receivers' connections that it will
    // send nothing (each then closes and reports the drop) instead of running on without pictures.
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {10, 8});
        rig.stream->startScreenCapture();
        // Checked with no wait in between: the failure must reach the sinks before
        // startScreenCapture returns, and exactly once.
        EXPECT_EQ(rig.collector->stops, 1) << nameOf(kind);
        EXPECT_FALSE(rig.stream->isCapturing()) << nameOf(kind);
        // Leaves time for a late output, which would show that the stream ran on after reporting
        // its end.
        Rig::settle(100);
        EXPECT_TRUE(rig.units().empty()) << nameOf(kind);
    }
}

TEST(CaptureStreams, ExtendedDisplayOfUnknownSizeCountsAs2560By1600)
{
    // A platform on which no virtual display can be made and no mode size is known, so the manager
    // has no real size to offer.
    class NoDisplays : public platform::VirtualDisplayPlatform {
    public:
        int registerReconfigurationCallback(ReconfigurationCallback) override { return 1; }
        void unregisterReconfigurationCallback(int) override {}
        std::unique_ptr<platform::VirtualDisplay> createDisplay(const platform::VirtualDisplayDescriptor&, QString*) override { return nullptr; }
        QSizeF currentModeSize(std::uint32_t) override { return {}; }
    };
    QXVirtualDisplayManager manager(std::make_shared<NoDisplays>());
    // The fake screen's own 1440x900 would have stayed 1440x900, so the expected size can only
    // come from the assumed one: 2560 * 1080 / 1600 = 1728. The manager is declared before the rig
    // and so outlives the stream that was given its address.
    Rig rig(Kind::Sck, {1440, 900}, {}, &manager, true);
    EXPECT_EQ(rig.stream->screenWidth(), 1728);
    EXPECT_EQ(rig.stream->screenHeight(), 1080);
}

TEST(CaptureStreams, FirstUnitsAreTheConfigurationBlockThenAKeyFrame)
{
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {2880, 1800});
        rig.stream->startScreenCapture();
        ASSERT_TRUE(rig.waitForUnits(5)) << nameOf(kind);
        // The capture is stopped first, because units refers to the live collection and the counts
        // below have to agree with the payloads decoded later.
        rig.stream->stopScreenCapture(false);
        const auto& units = rig.units();
        EXPECT_EQ(units[0].type(), VideoPacketHeader::ScreenConfiguration) << nameOf(kind);
        // A four-byte start code followed by 0x67, the header byte of an H.264 sequence parameter
        // set. The length is passed because the literal begins with zero bytes, at which a plain C
        // string would end.
        EXPECT_TRUE(units[0].payload().startsWith(QByteArray("\x00\x00\x00\x01\x67", 5))) << nameOf(kind);
        EXPECT_EQ(units[1].type(), VideoPacketHeader::ScreenFrame);
        EXPECT_TRUE(holdsIdr(units[1].payload())) << nameOf(kind);
        // Key frames only when forced: the screen input never forces; the others force until the
        // first output is back, so a busy machine may see a few at the start, never later.
        int configs = 0, idrs = 0;
        // Key frames may only form an unbroken run at the start. Key, key, plain passes; key,
        // plain, key sets keyFrameLater, since the plain frame in between has already set
        // pastKeyFrames.
        bool pastKeyFrames = false, keyFrameLater = false;
        for (std::size_t i = 1; i < units.size(); ++i) {
            configs += units[i].type() == VideoPacketHeader::ScreenConfiguration;
            const bool idr = holdsIdr(units[i].payload());
            idrs += idr;
            keyFrameLater |= idr && pastKeyFrames;
            pastKeyFrames |= !idr;
        }
        EXPECT_EQ(configs, 0) << nameOf(kind);
        EXPECT_FALSE(keyFrameLater) << nameOf(kind);
        if (kind == Kind::Arm) {
            EXPECT_EQ(idrs, 1);
        }
        EXPECT_TRUE(headersWellFormed(units)) << nameOf(kind);
        const DecodeResult decoded = decodeH264(rig.payloads());
        EXPECT_EQ(decoded.errors, 0) << nameOf(kind);
        // Each unit gives one picture, except the configuration block at the front.
        EXPECT_EQ(decoded.frames, int(units.size()) - 1) << nameOf(kind);
        EXPECT_EQ(decoded.width, 1728);
        EXPECT_EQ(decoded.height, 1080);
        // Tags: counted from 1 by the SCK and display streams, always 0 from the screen input.
        for (std::size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(units[i].tag, kind == Kind::Arm ? 0 : std::int64_t(i + 1)) << nameOf(kind) << " unit " << i;
    }
}

TEST(CaptureStreams, StandingScreenGivesRepeatsOnlyFromTheDisplayStream)
{
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {640, 480});
        // The picture never changes after the first grab, so any unit beyond the block and the key
        // frame has to be a repeat.
        rig.screens->state->moving = false;
        rig.stream->startScreenCapture();
        ASSERT_TRUE(rig.waitForUnits(2)) << nameOf(kind);
        if (kind == Kind::Intel) {
            EXPECT_TRUE(rig.waitForUnits(6)) << "repeats of the standing picture";
            EXPECT_EQ(decodeH264(rig.payloads()).errors, 0);
        } else {
            Rig::settle(600); // 12 frame times at 20 fps
            EXPECT_EQ(rig.units().size(), 2u) << nameOf(kind) << ": the block and the key frame, nothing more";
        }
    }
}

TEST(CaptureStreams, PausedSendsNothingAndResumesWithoutANewBlock)
{
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {640, 480});
        rig.stream->startScreenCapture();
        ASSERT_TRUE(rig.waitForUnits(3)) << nameOf(kind);
        rig.stream->setPauseResumeMark(true);
        Rig::settle(300); // outputs already on their way arrive
        // Taken only after the wait, because frames handed to the encoder before the pause may
        // still come out after the mark is set.
        const std::size_t atPause = rig.units().size();
        Rig::settle(400);
        EXPECT_EQ(rig.units().size(), atPause) << nameOf(kind) << ": no unit while paused";
        rig.stream->setPauseResumeMark(false);
        ASSERT_TRUE(rig.waitForUnits(atPause + 3)) << nameOf(kind);
        for (std::size_t i = atPause; i < rig.units().size(); ++i) {
            EXPECT_EQ(rig.units()[i].type(), VideoPacketHeader::ScreenFrame) << nameOf(kind);
            EXPECT_FALSE(holdsIdr(rig.units()[i].payload())) << nameOf(kind) << ": resuming forces no key frame";
        }
        // Resuming sends no key frame, so the later units build on pictures from before the pause.
        // Decoding without errors shows that none of those went missing.
        EXPECT_EQ(decodeH264(rig.payloads()).errors, 0);
    }
}

TEST(CaptureStreams, QueuedWritesHoldFramesBack)
{
    Rig rig(Kind::Sck, {640, 480});
    // Set before the start, so that even the very first frame meets a waiting write.
    rig.queued = 1;
    rig.stream->startScreenCapture();
    // Waiting for grabs first proves that the capture is running; otherwise an empty collection
    // could simply mean that nothing had started.
    ASSERT_TRUE(waitUntil([&] { return rig.screens->state->grabs >= 4; }));
    Rig::settle(100);
    EXPECT_TRUE(rig.units().empty()) << "nothing is encoded while a write waits";
    rig.queued = 0;
    EXPECT_TRUE(rig.waitForUnits(2));
}

TEST(CaptureStreams, AReceiverThatAsksForAKeyFrameGetsOne)
{
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {640, 480});
        rig.stream->startScreenCapture();
        ASSERT_TRUE(rig.waitForUnits(4)) << nameOf(kind);
        // Marks where the answer to the request may begin. Units before this index include the key
        // frame of the start, which must not be counted.
        const std::size_t asked = rig.units().size();
        rig.collector->keyFrameRequests = 1;
        ASSERT_TRUE(rig.waitForUnits(asked + 6)) << nameOf(kind);
        rig.stream->stopScreenCapture(false);
        int later = 0;
        for (std::size_t i = asked; i < rig.units().size(); ++i) {
            const bool idr = holdsIdr(rig.units()[i].payload());
            later += idr;
            // kinds runs parallel to units, so the same index compares what the stream said about
            // a unit with what its payload holds.
            EXPECT_EQ(idr, rig.collector->kinds[i] == VideoUnit::Kind::KeyFrame) << nameOf(kind) << ": the unit says what it holds";
            EXPECT_EQ(rig.units()[i].type(), VideoPacketHeader::ScreenFrame) << nameOf(kind) << ": no new block";
        }
        // One request gives exactly one key frame: it has to be used up when served, or the frames
        // after it would be forced as well.
        EXPECT_EQ(later, 1) << nameOf(kind);
        EXPECT_EQ(decodeH264(rig.payloads()).errors, 0) << nameOf(kind);
    }
}

TEST(CaptureStreams, ScrambledFramesUndoToADecodableStream)
{
    // The same settings go to all three streams, and the test undoes the scramble with the one it
    // gave them.
    VideoCaptureStream::Environment env;
    env.varsenSafetyVer = true;
    env.scramble = FrameHeadScramble::builtIn();
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        Rig rig(kind, {640, 480}, env);
        rig.stream->startScreenCapture();
        ASSERT_TRUE(rig.waitForUnits(5)) << nameOf(kind);
        rig.stream->stopScreenCapture(false);
        auto units = rig.units();
        EXPECT_EQ(units[0].type(), VideoPacketHeader::ScreenConfiguration);
        EXPECT_TRUE(units[0].payload().startsWith(QByteArray("\x00\x00\x00\x01\x67", 5))) << "the block stays plain";
        // The block is taken over as it came, because only the frames after it are scrambled.
        std::vector<QByteArray> plain {units[0].payload()};
        for (std::size_t i = 1; i < units.size(); ++i) {
            EXPECT_EQ(units[i].type(), VideoPacketHeader::ScreenFrameScrambled) << nameOf(kind);
            QByteArray p = units[i].payload();
            EXPECT_FALSE(p.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
            // Works in place on p, the test's own copy, and leaves the collected unit as it was
            // received.
            env.scramble->unscrambleFrameHead(reinterpret_cast<std::uint8_t*>(p.data()), std::size_t(p.size()));
            plain.push_back(p);
        }
        const DecodeResult decoded = decodeH264(plain);
        EXPECT_EQ(decoded.errors, 0) << nameOf(kind);
        EXPECT_EQ(decoded.frames, int(units.size()) - 1) << nameOf(kind);
    }
}

TEST(CaptureStreams, OversizedFrameIsDroppedAndTheNextIsAKeyFrameAfterTheBlock)
{
    for (Kind kind : {Kind::Sck, Kind::Arm}) {
        VideoCaptureStream::Environment env;
        env.maxUnitPayload = 4000; // stands in for the 2 MiB limit
        Rig rig(kind, {256, 256}, env);
        // With a standing screen the oversized picture is not followed by others, so the test
        // alone decides when the next one comes.
        rig.screens->state->moving = false;
        rig.screens->state->noise = true; // the first picture: far over the limit
        rig.stream->startScreenCapture();
        ASSERT_TRUE(waitUntil([&] { return rig.screens->state->grabs >= 1; }));
        Rig::settle(150);
        EXPECT_TRUE(rig.units().empty()) << nameOf(kind) << ": oversized frame dropped, block held back with it";
        rig.screens->state->noise = false; // a plain picture: small
        // The still screen needs a new picture number to count as changed. The noise is switched
        // off first, so that a grab set off by the new number finds the plain picture.
        ++rig.screens->state->picture;
        ASSERT_TRUE(rig.waitForUnits(2)) << nameOf(kind);
        EXPECT_EQ(rig.units()[0].type(), VideoPacketHeader::ScreenConfiguration) << nameOf(kind);
        EXPECT_TRUE(holdsIdr(rig.units()[1].payload())) << nameOf(kind) << ": forced key frame";
        EXPECT_EQ(decodeH264(rig.payloads()).errors, 0);
    }
}

TEST(CaptureStreams, StartAndStopDuringTheStartingPhaseAreHonoured)
{
    {
        SCOPED_TRACE("stop while starting: the set-up is abandoned");
        Rig rig(Kind::Sck, {640, 480});
        // Holds the stream in its starting phase until releaseLookup is called, so the stop below
        // is sure to arrive in the middle of it.
        rig.screens->state->holdLookup = true;
        rig.stream->startScreenCapture();
        rig.stream->stopScreenCapture(false);
        // The lookup finishes only after the stop; its late answer must not bring the capture to
        // life.
        rig.screens->state->releaseLookup();
        Rig::settle(300);
        EXPECT_FALSE(rig.stream->isCapturing());
        EXPECT_TRUE(rig.units().empty());
    }
    {
        SCOPED_TRACE("a second start while starting: one capture");
        Rig rig(Kind::Sck, {640, 480});
        rig.screens->state->holdLookup = true;
        rig.stream->startScreenCapture();
        rig.stream->startScreenCapture();
        rig.screens->state->releaseLookup();
        ASSERT_TRUE(rig.waitForUnits(3));
        // Two starts that each went through would open the screen twice. The unit types below
        // check the same from the other end: one block, then a frame, not a second block.
        EXPECT_EQ(rig.screens->state->opens, 1);
        EXPECT_EQ(rig.units()[0].type(), VideoPacketHeader::ScreenConfiguration);
        EXPECT_EQ(rig.units()[1].type(), VideoPacketHeader::ScreenFrame);
    }
}

TEST(CaptureStreams, RestartSendsANewBlockAndKeepsCountingTags)
{
    Rig rig(Kind::Sck, {640, 480});
    rig.stream->startScreenCapture();
    rig.stream->startScreenCapture(); // while capturing: nothing
    ASSERT_TRUE(rig.waitForUnits(3));
    rig.stream->stopScreenCapture(false);
    // Lets outputs of the first run arrive before the count is taken, so that index before is the
    // first unit of the second run.
    Rig::settle(100);
    const std::size_t before = rig.units().size();
    rig.stream->startScreenCapture();
    ASSERT_TRUE(rig.waitForUnits(before + 2));
    EXPECT_EQ(rig.units()[before].type(), VideoPacketHeader::ScreenConfiguration);
    EXPECT_TRUE(holdsIdr(rig.units()[before + 1].payload()));
    // Tags run on across the restart: if five units came before, the new block is at index 5 and
    // carries tag 6.
    EXPECT_EQ(rig.units()[before].tag, std::int64_t(before + 1));
}

TEST(CaptureStreams, DisplayGoneStopsTheSckStreamAndTellsItsConnections)
{
    Rig rig(Kind::Sck, {640, 480});
    rig.stream->startScreenCapture();
    ASSERT_TRUE(rig.waitForUnits(2));
    rig.screens->state->alive = false;
    // The loss of the display is noticed while the event loop runs, so it has to be waited for,
    // unlike an encoder that cannot be made.
    ASSERT_TRUE(waitUntil([&] { return rig.collector->stops == 1; }));
    EXPECT_FALSE(rig.stream->isCapturing());
}

namespace {

// A screen that shows a new picture only when told, and says which rows it drew: grey at first,
// then each step paints one more white band and reports only that band.
struct BandedScreen : platform::ScreenSource, platform::ScreenSourceProvider {
    static constexpr int kWidth = 320, kHeight = 240;
    std::atomic<int> step {0};
    std::atomic<int> grabs {0};
    // Starts at a value step never takes, so the grey picture of step 0 counts as a change and is
    // grabbed once.
    int shown = -1;
    // Entry n - 1 is painted at step n, so the list must hold an entry for each step a test goes
    // to.
    std::vector<platform::RowSpan> bands;
    std::shared_ptr<std::vector<std::uint8_t>> pixels =
        std::make_shared<std::vector<std::uint8_t>>(std::size_t(kWidth) * kHeight * 4, std::uint8_t(128));

    QSize size() const override { return {kWidth, kHeight}; }
    bool hasChanged() override { return step != shown; }
    bool isAlive() const override { return true; }
    std::shared_ptr<platform::CapturedFrame> grab() override
    {
        // Only the band of the current step is painted below. Moving two steps between grabs would
        // leave a band out, so a test has to wait for a grab before it steps on.
        shown = step;
        auto frame = std::make_shared<platform::CapturedFrame>();
        if (shown > 0) {
            const platform::RowSpan band = bands[std::size_t(shown - 1)];
            // A row is 320 * 4 = 1280 bytes and bottom is exclusive, so the band {0, 40} fills
            // 51200 bytes. Bands painted earlier stay, because the buffer is kept between grabs.
            std::memset(pixels->data() + std::size_t(band.top) * kWidth * 4, 255, std::size_t(band.bottom - band.top) * kWidth * 4);
            // Names the newest band alone, even though the pixels show the earlier ones too. A
            // stream that skipped a frame has to remember that frame's rows itself.
            frame->changedRows = band;
        }
        frame->pixels = pixels->data();
        frame->width = kWidth;
        frame->height = kHeight;
        frame->stride = kWidth * 4;
        frame->captureUs = platform::monotonicUs();
        // Keeps the pixels alive as long as the frame. All frames share this one buffer, so a
        // frame still held shows bands painted after it was grabbed.
        frame->owner = pixels;
        // Raised last, so a test that sees the new count knows that the band is painted and the
        // step taken.
        ++grabs;
        return frame;
    }
    std::uint32_t mainDisplayId() override { return 1; }
    QSize displaySize(std::uint32_t) override { return size(); }
    std::vector<std::uint32_t> displays() override { return {1}; }
    std::unique_ptr<platform::ScreenSource> open(std::uint32_t, bool, QString*) override
    {
        // The caller of open owns what it gets, while the test must keep the screen to step it. So
        // a thin view is handed out that passes each call on; the screen must outlive it.
        struct View : platform::ScreenSource {
            BandedScreen* screen;
            explicit View(BandedScreen* s) : screen(s) {}
            QSize size() const override { return screen->size(); }
            bool hasChanged() override { return screen->hasChanged(); }
            bool isAlive() const override { return true; }
            std::shared_ptr<platform::CapturedFrame> grab() override { return screen->grab(); }
        };
        return std::make_unique<View>(this);
    }
};

} // namespace

TEST(CaptureStreams, RowsChangedWhileFramesWereHeldBackReachTheNextPicture)
{
    auto screen = std::make_shared<BandedScreen>();
    screen->bands = {{0, 40}, {160, 200}};
    VideoCaptureStream::Environment env;
    env.screens = screen;
    auto stream = SCKVideoStream::create(nullptr, false, env);
    auto collector = std::make_shared<UnitCollector>();
    stream->addSink(collector);
    stream->deliverToSinks(true);
    stream->startScreenCapture();
    ASSERT_TRUE(waitUntil([&] { return collector->units.size() >= 2; })) << "the grey picture";

    // The first band is drawn while a write waits: that frame is never encoded.
    collector->queued = 1;
    // Read before the step changes, so that a grab made right after the change cannot be missed.
    const int before = screen->grabs;
    screen->step = 1;
    ASSERT_TRUE(waitUntil([&] { return screen->grabs > before; }));
    Rig::settle(100);
    // Still just the block and the grey key frame: the first band was grabbed but never encoded,
    // so its rows are known only from the skipped frame.
    ASSERT_EQ(collector->units.size(), 2u);
    // The next frame reports only the second band, yet shows both.
    collector->queued = 0;
    screen->step = 2;
    ASSERT_TRUE(waitUntil([&] { return collector->units.size() >= 3; }));
    stream->stopScreenCapture(true);

    std::vector<QByteArray> payloads;
    for (const auto& u : collector->units)
        payloads.push_back(u.payload());
    const DecodeResult decoded = decodeH264(payloads);
    ASSERT_EQ(decoded.errors, 0);
    ASSERT_FALSE(decoded.picture.isNull());
    // Reads the low byte of a pixel in the middle column. One channel is enough, since the picture
    // holds nothing but grey and white.
    auto luma = [&](int y) { return int(decoded.picture.at(BandedScreen::kWidth / 2, y) & 0xff); };
    // Rows 20 and 180 lie in the middle of the two bands, and row 100 between them. White is 255
    // and grey 128, so the limits 220 and 160 leave room for losses in coding.
    EXPECT_GT(luma(20), 220) << "the band of the frame held back";
    EXPECT_GT(luma(180), 220) << "the band of this frame";
    EXPECT_LT(luma(100), 160) << "the rest stays grey";
}

// A change captured while a write waits, and then a still screen: no later frame carries the
// change, so the picture held back goes out once the writes are out (the display stream's repeats
// would send it anyway; the other two send nothing more on a still screen).
TEST(CaptureStreams, AChangeHeldBackGoesOutOnceTheWritesAreOutThoughTheScreenStandsStill)
{
    for (Kind kind : {Kind::Sck, Kind::Arm, Kind::Intel}) {
        // Each kind gets a fresh screen, because a band once painted stays in the buffer and would
        // already be in the next stream's first picture.
        auto screen = std::make_shared<BandedScreen>();
        screen->bands = {{0, 40}};
        VideoCaptureStream::Environment env;
        env.screens = screen;
        std::shared_ptr<VideoCaptureStream> stream;
        switch (kind) {
        case Kind::Sck: stream = SCKVideoStream::create(nullptr, false, env); break;
        case Kind::Arm: stream = ARMVideoStream::create(nullptr, false, env); break;
        case Kind::Intel: stream = INTELVideoStream::create(nullptr, false, env); break;
        }
        auto collector = std::make_shared<UnitCollector>();
        stream->addSink(collector);
        stream->deliverToSinks(true);
        stream->startScreenCapture();
        ASSERT_TRUE(waitUntil([&] { return collector->units.size() >= 2; })) << nameOf(kind) << ": the grey picture";

        collector->queued = 1;
        const int before = screen->grabs;
        screen->step = 1;
        ASSERT_TRUE(waitUntil([&] { return screen->grabs > before; })) << nameOf(kind);
        Rig::settle(100);
        // Counted here instead of taken as 2, since the display stream may have repeated the grey
        // picture before the write began to wait.
        const std::size_t held = collector->units.size();
        collector->queued = 0;
        // The step is not touched again, so whatever arrives now was set off by the writes being
        // out and not by a new change on the screen.
        EXPECT_TRUE(waitUntil([&] { return collector->units.size() > held; }, 2000))
            << nameOf(kind) << ": the change never went out";
        stream->stopScreenCapture(true);

        std::vector<QByteArray> payloads;
        for (const auto& u : collector->units)
            payloads.push_back(u.payload());
        const DecodeResult decoded = decodeH264(payloads);
        ASSERT_EQ(decoded.errors, 0) << nameOf(kind);
        ASSERT_FALSE(decoded.picture.isNull()) << nameOf(kind);
        // A raised unit count alone could be a repeat of the old grey picture; the white band
        // shows that the change itself was sent.
        EXPECT_GT(int(decoded.picture.at(BandedScreen::kWidth / 2, 20) & 0xff), 220) << nameOf(kind) << ": the band";
        EXPECT_LT(int(decoded.picture.at(BandedScreen::kWidth / 2, 100) & 0xff), 160) << nameOf(kind) << ": the rest";
    }
}
