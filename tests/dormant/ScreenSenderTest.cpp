// The single-receiver screen senders over a synthetic screen: the stream size they start with and
// the size a receiver's encoder request gives, the key-frame interval rule and the encoder presets.
#include "video/VideoTestSupport.h"

#include "dormant/cast/video/VideoDisplaySession.h"
#include "dormant/cast/video/VideoSession.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "platform/testing/FakeTiming.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

namespace {

enum class Kind { Session, Display };

// The screen is a FakeScreenProvider of the given size and the clock comes from the caller's
// FakeTiming, so a case depends on neither the machine's display nor real time. Callers declare
// the FakeTiming before the sender, so it is destroyed after it.
std::shared_ptr<ScreenSender> makeSender(Kind kind, QSize screen, FakeTiming& timing)
{
    ScreenSender::Environment env;
    env.screens = std::make_shared<FakeScreenProvider>(screen);
    env.timing = timing.timing();
    auto device = std::make_shared<Device>();
    device->setMHostIp(QStringLiteral("127.0.0.1"));
    if (kind == Kind::Session)
        return VideoSession::create(device, env);
    return VideoDisplaySession::create(device, env);
}

const char* nameOf(Kind kind) { return kind == Kind::Session ? "VideoSession" : "VideoDisplaySession"; }

// The cast source type is global to the process, so it is reset when the scope ends, also when a
// check leaves the test early. It goes back to 0, not to the value found, so guards do not nest.
struct CastSourceGuard {
    explicit CastSourceGuard(int64_t type) { QuorixGlobal::setCastSourceType(type); }
    ~CastSourceGuard() { QuorixGlobal::setCastSourceType(0); }
};

} // namespace

TEST(ScreenSender, StreamSizes)
{
    struct Case {
        Kind kind;
        QSize screen;
        bool extended;
        std::optional<QSize> request; // an encoder request after creation
        QSize expected;
    };
    // In the rows without a request the height comes down to 1080 and the screen's shape is kept:
    // 2560 x 1600 shrinks by 1080/1600 = 0.675, and 2560 * 0.675 = 1728. A screen of 1440 x 900 is
    // not scaled down, but the two senders differ there: Session ends at 904, the next multiple of
    // 8 above 900, while Display keeps 900.
    const std::vector<Case> cases = {
        {Kind::Session, {2560, 1600}, false, {}, {1728, 1080}},
        {Kind::Display, {2560, 1600}, false, {}, {1728, 1080}},
        {Kind::Session, {2880, 1800}, false, {}, {1728, 1080}},
        {Kind::Display, {3840, 2160}, false, {}, {1920, 1080}},
        {Kind::Session, {1920, 1080}, false, {}, {1920, 1080}},
        {Kind::Session, {1440, 900}, false, {}, {1440, 904}},
        {Kind::Display, {1440, 900}, false, {}, {1440, 900}},
        // The extended display counts as 2560 x 1600 whatever the main screen is.
        {Kind::Session, {1440, 900}, true, {}, {1728, 1080}},
        {Kind::Display, {1440, 900}, true, {}, {1728, 1080}},
        // Requests: scaled by area within the screen, rounded to even sides, never above the screen.
        {Kind::Session, {2880, 1800}, false, QSize(1280, 720), {1152, 720}},
        {Kind::Display, {2880, 1800}, false, QSize(1280, 720), {1152, 720}},
        {Kind::Display, {2880, 1800}, false, QSize(3840, 2160), {2880, 1800}},
        {Kind::Session, {2880, 1800}, false, QSize(1920, 1200), {1920, 1200}},
        // Sizes the encoder cannot make are refused: the sender keeps the size it has.
        {Kind::Session, {2880, 1800}, false, QSize(3, 3), {1728, 1080}},
        {Kind::Display, {1920, 1080}, false, QSize(17, 17), {1920, 1080}},
        {Kind::Display, {2880, 1800}, false, QSize(1, 720), {1728, 1080}},
    };
    for (const Case& c : cases) {
        FakeTiming timing;
        CastSourceGuard source(c.extended ? 1 : 0);
        auto sender = makeSender(c.kind, c.screen, timing);
        EXPECT_EQ(sender->isCastSourceExtendDisplay(), c.extended);
        if (c.request) {
            // Calling the sender directly works alike for both kinds, without the notification
            // name each listens to. 1280 x 720 on 2880 x 1800 gives the factor 720/1800 = 0.4 and
            // so 1152 x 720: the screen's shape wins over the request's.
            sender->changeEncoderAttributeRelated({{"encoder_width", QString::number(c.request->width())},
                                                   {"encoder_height", QString::number(c.request->height())},
                                                   {"encoder_fps", "20"}});
        }
        EXPECT_EQ(QSize(int(sender->screenWidth()), int(sender->screenHeight())), c.expected)
            << nameOf(c.kind) << " on " << c.screen.width() << "x" << c.screen.height()
            << (c.extended ? " extended" : "") << (c.request ? " with a request" : "");
    }
}

TEST(ScreenSender, EncoderRequestsEachSenderHearsItsOwnName)
{
    FakeTiming timing;
    auto session = makeSender(Kind::Session, {2880, 1800}, timing);
    auto display = makeSender(Kind::Display, {2880, 1800}, timing);
    const QVariantMap request {{"encoder_width", "1280"}, {"encoder_height", "720"}, {"encoder_fps", "30"},
                               {"encoder_bitrate", "4000000"}, {"encoder_req_idr", "1"}, {"encoder_i_interval", "2000"}};
    NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelatedForM1, request);
    EXPECT_EQ(session->screenWidth(), 1152);
    EXPECT_EQ(session->fps(), 30);
    EXPECT_EQ(session->bitrate(), 4000000);
    EXPECT_EQ(session->idrReq(), 1);
    EXPECT_EQ(session->idrInterval(), 2000);
    EXPECT_EQ(display->screenWidth(), 1728); // not its name

    NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated, request);
    EXPECT_EQ(display->screenWidth(), 1152);

    // Numbers out of range change nothing.
    display->changeEncoderAttributeRelated({{"encoder_width", "-5"}, {"encoder_height", "720"}, {"encoder_fps", "20"},
                                            {"encoder_i_interval", "-1"}});
    // The valid height does not make up for the negative width beside it: the width stays at the
    // 1152 of the request before, and the interval at its 2000.
    EXPECT_EQ(display->screenWidth(), 1152);
    EXPECT_EQ(display->idrInterval(), 2000);
}

TEST(ScreenSender, KeyFrameIntervalRule)
{
    // The arguments are the interval, the time of the last key frame and the time now. An interval
    // of 0 turns the rule off however much time has passed; otherwise the bound is inclusive:
    // 11999 - 10000 = 1999 is too early, 12000 - 10000 = 2000 is due.
    EXPECT_FALSE(ScreenSender::intervalKeyFrameDue(0, 0, 100000));
    EXPECT_FALSE(ScreenSender::intervalKeyFrameDue(2000, 10000, 11999));
    EXPECT_TRUE(ScreenSender::intervalKeyFrameDue(2000, 10000, 12000));
}

TEST(ScreenSender, DisplaySessionPresets)
{
    const auto intelSmall = VideoDisplaySession::presetFor(false, false, 1080, 0);
    // The average is in bits and the data rate in bytes per second: 1048576 * 8 = 8388608 bits,
    // 2.5 times the average of 3355443. From height 1080 to 1200 both numbers double, so that
    // ratio stays.
    EXPECT_EQ(intelSmall.averageBitRate, 3355443);
    EXPECT_EQ(intelSmall.dataRateBytesPerSecond, 1048576);
    const auto intelLarge = VideoDisplaySession::presetFor(false, false, 1200, 0);
    EXPECT_EQ(intelLarge.averageBitRate, 6710886);
    EXPECT_EQ(intelLarge.dataRateBytesPerSecond, 2097152);
    // A bit rate other than 0 in the last argument replaces the preset's own average.
    EXPECT_EQ(VideoDisplaySession::presetFor(false, false, 720, 4000000).averageBitRate, 4000000);
    EXPECT_EQ(VideoDisplaySession::presetFor(true, true, 720, 0).averageBitRate, 8388608);
    // The second argument alone separates this call from the next: true leaves the key-frame
    // interval without a maximum, false sets it to 4.
    EXPECT_FALSE(VideoDisplaySession::presetFor(true, true, 720, 0).maxKeyFrameInterval);
    EXPECT_EQ(VideoDisplaySession::presetFor(true, false, 720, 0).maxKeyFrameInterval, 4);
}

TEST(ScreenSender, AnEncoderThatCannotBeMadeEndsTheCast)
{
    // A screen too small for the encoder: the connection closes as a drop instead of staying up
    // without pictures.
    for (Kind kind : {Kind::Session, Kind::Display}) {
        FakeTiming timing;
        // A live port to connect to, so that the close under test comes from the encoder and not
        // from a refused connection.
        UnitSink receiver;
        auto sender = makeSender(kind, {10, 8}, timing);
        std::vector<int32_t> codes;
        // The codes are collected in a list so that the comparison below also fails on a second or
        // a different code.
        sender->setMonitorCallback([&](int32_t code) { codes.push_back(code); });
        sender->setPort(receiver.port());
        sender->startMrror();
        ASSERT_TRUE(waitUntil([&] { return !codes.empty(); })) << nameOf(kind);
        EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CLOSE_BY_ERROR}) << nameOf(kind);
        EXPECT_FALSE(sender->isCapturing()) << nameOf(kind);
        EXPECT_FALSE(sender->isBusy()) << nameOf(kind);
    }
}
