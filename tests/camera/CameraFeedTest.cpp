// The room camera's road to the virtual camera: the decoder, the extension feed over a device,
// the null device, the pictures written to a v4l2 device, and the installers' view of the device.
#include "camera/ActivationStandIn.h"
#include "camera/BYOMCameraDecoder.h"
#include "camera/Installers.h"
#include "camera/QXCamExModel.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/QuorixGlobal.h"
#include "platform/linux/V4l2Feed.h"
#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quorix;
using namespace quorix::camera;

namespace {

// Two separate switches drive the tests: present decides whether startSink succeeds, while usable
// is what the activation service asks about. The model test turns the first, the installer test
// the second. Calls are counted and pictures kept so that a test can tell what reached the device
// from what was stopped before it.
class FakeDevice final : public platform::VirtualCameraDevice {
public:
    bool present = true;
    bool usable = true;
    int starts = 0, stops = 0;
    std::vector<platform::CameraPicture> placed;
    // Filled by a start that succeeds and left in place by stopSink, so a test can still call it
    // after a teardown, as a late callback would.
    QueueAltered altered;

    bool isUsable() const override { return usable; }
    QString unusableReason() const override { return QStringLiteral("load the module"); }
    bool startSink(QueueAltered a) override
    {
        // Counted before the presence check, so a failed start counts as well.
        ++starts;
        if (!present)
            return false;
        altered = std::move(a);
        return true;
    }
    void stopSink() override { ++stops; }
    bool enqueue(const platform::CameraPicture& picture) override
    {
        // Nothing is refused here, so a false from sendSampleBuffer is the model's own decision.
        placed.push_back(picture);
        return true;
    }
};

platform::CameraPicture picture(int64_t n)
{
    // Two pixels of 4 bytes make the stride of 8, and two rows make 16 bytes. The pictures differ
    // in ptsValue alone, which is how a test knows which one arrived.
    platform::CameraPicture p;
    p.width = 2;
    p.height = 2;
    p.stride = 8;
    p.bgra = QByteArray(16, 'x');
    p.ptsValue = n;
    return p;
}

TEST(QXCamExModel, PlacesOnePictureAtATimeAndDropsWhileOffOrWithoutDevice)
{
    auto device = std::make_shared<FakeDevice>();
    QXCamExModel model(device);
    EXPECT_FALSE(model.sendSampleBuffer(picture(1))); // not set up

    // A failed start must leave the model not set up, or the second call below would not try the
    // device again.
    device->present = false;
    model.setupCamExModel();
    EXPECT_FALSE(model.isAlreadySetupModel());
    device->present = true;
    model.setupCamExModel();
    model.setupCamExModel(); // set up already: nothing
    // One failed start and one that succeeded; the third setup call must not reach the device.
    EXPECT_EQ(device->starts, 2);

    EXPECT_TRUE(model.sendSampleBuffer(picture(1)));
    EXPECT_FALSE(model.sendSampleBuffer(picture(2))); // the first is not taken yet
    // Calling this by hand plays the device taking its picture, which frees the model for the next
    // one.
    device->altered();
    EXPECT_TRUE(model.sendSampleBuffer(picture(3)));
    ASSERT_EQ(device->placed.size(), 2u);
    // Number 3 directly follows number 1, so picture 2 was dropped and not queued for later.
    EXPECT_EQ(device->placed[1].ptsValue, 3);

    model.teardownCamExModel();
    model.teardownCamExModel();
    // The second teardown finds the model already off and must not stop the device again.
    EXPECT_EQ(device->stops, 1);
    // A callback that comes after the teardown must not open the way again: being set up is a
    // condition of its own, apart from the free place.
    device->altered();
    EXPECT_FALSE(model.sendSampleBuffer(picture(4)));
}

struct DecoderTest : ::testing::Test {
    // The decoder under test has to be built with this object's timing(), because feed runs the
    // work queued there and nowhere else.
    test::FakeTiming timing;
    void feed(BYOMCameraDecoder& decoder, sim::SimPatternEncoder& encoder, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            const QByteArray frame = encoder.nextFrame();
            // The encoder can return nothing for a call, so the frames argument counts calls to
            // the encoder, not pictures decoded.
            if (!frame.isEmpty())
                decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(frame.constData()), int32_t(frame.size()), 1,
                                        QStringLiteral("10.77.0.99"));
            // The main thread keeps up, as it does at a camera's pace: one picture waits at most, and a
            // newer one would take its place.
            timing.runUntilIdle();
        }
    }
};

TEST_F(DecoderTest, TheNullDeviceGetsEveryPictureAsBgraOfTheStreamsSizeNumberedAcrossRestarts)
{
    // What the null device has seen is static and shared by its instances, so pictures from an
    // earlier test would be counted without this.
    platform::NullVirtualCamera::resetSeen();
    sim::SimPatternEncoder encoder({1280, 720, 30, 60, false, 0});
    ASSERT_TRUE(encoder.isValid());
    auto device = std::make_shared<platform::NullVirtualCamera>();
    BYOMCameraDecoder decoder(std::make_unique<QXCamExModel>(device), nullptr, timing.timing());
    const QByteArray config = encoder.configuration();
    // The configuration goes in with 0 as its third argument where the frames in feed carry 1. It
    // is sent once, before the pack is set up, so the decoder has to keep it while off and through
    // the later restart.
    decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(config.constData()), int32_t(config.size()), 0, "x");

    decoder.setupCamPack();
    // The counter is static as well, so the test reads where it stands instead of expecting zero.
    const int64_t first = BYOMCameraDecoder::nextFrameNumber();
    feed(decoder, encoder, 10);
    auto seen = platform::NullVirtualCamera::seen();
    ASSERT_GE(seen.pictures, 8u); // the encoder may hold a frame or two back
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.height, 720);
    EXPECT_TRUE(seen.bgraSized);
    EXPECT_EQ(seen.timescale, 30);
    // If first is 100 and ten pictures arrive, the last must be 109; a dropped one would leave a
    // gap and break the sum.
    EXPECT_EQ(seen.lastPts, first + int64_t(seen.pictures) - 1); // n/30, n rising by one, none dropped

    decoder.teardownCamPack();
    feed(decoder, encoder, 3);
    EXPECT_EQ(platform::NullVirtualCamera::seen().pictures, seen.pictures); // off: nothing reaches the device
    decoder.setupCamPack();
    const int64_t afterRestart = BYOMCameraDecoder::nextFrameNumber();
    feed(decoder, encoder, 3);
    // If the last picture seen was number 9, the next would be 10. A value above 10 shows that
    // frames decoded while the pack was off used up numbers too.
    EXPECT_GT(afterRestart, seen.lastPts + 1); // the count goes on across restarts
    // The last number given out belongs to a picture the device received, so delivery has resumed
    // without a new configuration.
    EXPECT_EQ(platform::NullVirtualCamera::seen().lastPts, BYOMCameraDecoder::nextFrameNumber() - 1);
}

TEST(Installers, TheExtensionCountsAsInstalledOnlyOnceTheActivationCompletes)
{
    test::FakeTiming timing;
    auto device = std::make_shared<FakeDevice>();
    device->usable = false;
    // The flag is global to the process, so it is cleared before the test and again at the end.
    QuorixGlobal::setIsCamExInstalled(false);
    int approved = 0;
    // The observer holds a reference to the local counter and has to be removed before the test
    // returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        notification::camExApprovedNotify, nullptr, [&](const Notification&) { ++approved; });
    DizaZozAdInstaller waiting(std::make_shared<DeviceActivationService>(device, timing.timing()));
    waiting.installCamDrv();
    // Running all queued work first shows that the installer is truly left waiting, and that its
    // answer is not just late.
    timing.runUntilIdle();
    EXPECT_FALSE(waiting.isCamDrvInstalled());
    EXPECT_FALSE(QuorixGlobal::getIsCamExInstalled());

    device->usable = true;
    DizaZozAdInstaller ready(std::make_shared<DeviceActivationService>(device, timing.timing()));
    ready.installCamDrv();
    EXPECT_FALSE(ready.isCamDrvInstalled()); // the answer comes later
    timing.runUntilIdle();
    EXPECT_TRUE(ready.isCamDrvInstalled());
    EXPECT_TRUE(QuorixGlobal::getIsCamExInstalled());
    // One notice in all: the installer that was left waiting must not have posted one.
    EXPECT_EQ(approved, 1);

    ready.requestDidFinishWithResult(1); // after a restart: nothing changes
    EXPECT_EQ(approved, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
    QuorixGlobal::setIsCamExInstalled(false);
}

TEST(Installers, ThePluginRoadIsInstalledWhenTheServiceFolderExistsAndNeedsNoRaisedRights)
{
    QTemporaryDir dir;
    // The parent folder "run" does not exist either, so installing has to create the whole path.
    const QString folder = dir.path() + "/run/quorix-virtual-camera";
    QStringList asked;
    // Plays the administrator's prompt: it records the command and answers that it was refused.
    // The list staying empty after installCamDrv proves that no raised rights were asked for.
    VariVidPluginInstaller installer(folder, [&](const QStringList& argv) {
        asked << argv.join(' ');
        return QStringLiteral("grantError");
    });
    EXPECT_FALSE(installer.isCamDrvInstalled());
    installer.installCamDrv();
    EXPECT_TRUE(installer.isCamDrvInstalled());
    EXPECT_TRUE(asked.isEmpty());
    // The mask keeps the two read bits, so a folder with mode 0755 would fail here and one with
    // 0700 passes.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // A refused administrator command reads as refused, whatever the argument holds.
    EXPECT_EQ(installer.runScriptWithAdmin({"/bin/mkdir", "-p", "/x y;rm -rf ~"}), "grantError");
    EXPECT_FALSE(installer.granted());
    EXPECT_EQ(asked, QStringList({"/bin/mkdir -p /x y;rm -rf ~"}));
}

TEST(VirtualCameraChoice, TheEnvironmentPicksTheNullDevice)
{
    qputenv("QUORIX_VIRTUAL_CAMERA", "null");
    auto device = platform::makeVirtualCameraDevice();
    EXPECT_TRUE(device->isUsable());
    EXPECT_NE(dynamic_cast<platform::NullVirtualCamera*>(device.get()), nullptr);
    qputenv("QUORIX_VIRTUAL_CAMERA", "v4l2");
    // The temporary owner lives until the end of the full expression, so the raw pointer is still
    // valid during the cast.
    EXPECT_EQ(dynamic_cast<platform::NullVirtualCamera*>(platform::makeVirtualCameraDevice().get()), nullptr);
    qunsetenv("QUORIX_VIRTUAL_CAMERA");
}

} // namespace

namespace {

TEST(V4l2Camera, WithoutALoopbackDeviceTheExtensionWaitsForApprovalAndSaysHowToLoadTheModule)
{
    qputenv("QUORIX_VIRTUAL_CAMERA", "v4l2");
    std::shared_ptr<platform::VirtualCameraDevice> device = platform::makeVirtualCameraDevice();
    // Cleared as soon as the device is made, because the skip below returns early and would leave
    // the variable set for later tests.
    qunsetenv("QUORIX_VIRTUAL_CAMERA");
    if (device->isUsable())
        GTEST_SKIP() << "a v4l2loopback device is loaded on this machine";
    EXPECT_TRUE(device->unusableReason().contains("modprobe v4l2loopback"));
    EXPECT_FALSE(device->startSink({}));

    test::FakeTiming timing;
    QuorixGlobal::setIsCamExInstalled(false);
    DizaZozAdInstaller installer(std::make_shared<DeviceActivationService>(device, timing.timing()));
    installer.installCamDrv();
    timing.runUntilIdle();
    EXPECT_FALSE(installer.isCamDrvInstalled());
    EXPECT_FALSE(QuorixGlobal::getIsCamExInstalled());
    EXPECT_TRUE(installer.approvalText().contains("modprobe v4l2loopback"));
}

// The v4l2 output: YUYV by default (what browsers list), BGRA where asked, each picture written
// whole at the size the device agreed to.
class FakePort final : public platform::V4l2OutputPort {
public:
    std::vector<v4l2_format> formats;
    std::vector<QByteArray> writes;
    bool adjustPixelFormat = false; // the device answers with a format of its own

    bool setFormat(v4l2_format& format) override
    {
        // The call still succeeds with another format, as a V4L2 driver may do, so the feed has to
        // compare what came back and not trust the return value.
        if (adjustPixelFormat)
            format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
        formats.push_back(format);
        return true;
    }
    bool write(const uint8_t* data, size_t size) override
    {
        // Copies the bytes, so the record stays right even if the feed reuses its buffer.
        writes.emplace_back(reinterpret_cast<const char*>(data), qsizetype(size));
        return true;
    }
};

// Bars two pixels wide (a YUYV pair each): red, green, blue, white, black; two rows, the stride
// padded.
platform::CameraPicture bars()
{
    const uint8_t colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    platform::CameraPicture p;
    p.width = 10;
    p.height = 2;
    // Ten pixels take 40 bytes, which leaves 8 bytes of padding in each row.
    p.stride = 48;
    // The filler stays in the padding, so a feed that ignored the stride would carry it into the
    // output and fail the comparison.
    p.bgra = QByteArray(p.stride * p.height, char(0x5a));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Rows start at multiples of the stride. Pixel x = 3, y = 1 lies at 48 + 12 = 60 and
            // takes colour 3 / 2 = 1, green.
            uint8_t* px = reinterpret_cast<uint8_t*>(p.bgra.data()) + y * p.stride + x * 4;
            const uint8_t* rgb = colours[x / 2];
            px[0] = rgb[2];
            px[1] = rgb[1];
            px[2] = rgb[0];
            px[3] = 255;
        }
    return p;
}

TEST(V4l2Feed, WritesYuyvByDefaultAndBgraWhereAsked)
{
    FakePort port;
    platform::V4l2Feed feed(port, platform::V4l2PictureFormat::Yuyv);
    const platform::CameraPicture picture = bars();
    ASSERT_TRUE(feed.place(picture));
    ASSERT_EQ(port.formats.size(), 1u);
    // This refers into the vector, so it must not be read once another format is recorded: growing
    // the vector may move its elements.
    const v4l2_pix_format& pix = port.formats[0].fmt.pix;
    EXPECT_EQ(port.formats[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(pix.pixelformat, uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(pix.width, 10u);
    EXPECT_EQ(pix.height, 2u);
    // Two bytes per pixel with no padding: 10 pixels give 20 bytes, whatever the stride of the
    // source.
    EXPECT_EQ(pix.bytesperline, 20u);
    EXPECT_EQ(pix.sizeimage, 10u * 2u * 2u);
    ASSERT_EQ(port.writes.size(), 1u);
    ASSERT_EQ(port.writes[0].size(), 10 * 2 * 2);

    // BT.601, limited range: Y, U, V of each bar.
    const int expected[5][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}, {16, 128, 128}};
    const auto* out = reinterpret_cast<const uint8_t*>(port.writes[0].constData());
    for (int y = 0; y < 2; ++y)
        for (int bar = 0; bar < 5; ++bar) {
            // Four bytes cover two pixels that share one U and one V. A bar is exactly one such
            // pair, so no colours mix; bar 2 of row 1 starts at 20 + 8 = 28.
            const uint8_t* q = out + y * 20 + bar * 4; // Y0 U Y1 V
            const int* e = expected[bar];
            // The margin of 2 leaves room for rounding: red gives 16 + 0.257 * 255, about 81.5.
            EXPECT_NEAR(q[0], e[0], 2) << "Y0 of bar " << bar;
            EXPECT_NEAR(q[2], e[0], 2) << "Y1 of bar " << bar;
            EXPECT_NEAR(q[1], e[1], 2) << "U of bar " << bar;
            EXPECT_NEAR(q[3], e[2], 2) << "V of bar " << bar;
        }

    ASSERT_TRUE(feed.place(picture));
    EXPECT_EQ(port.formats.size(), 1u) << "the same size keeps its format";
    platform::CameraPicture larger = bars();
    // Despite its name the picture shrinks to 8 by 1 while its buffer and stride stay as they
    // were. The change of size must bring a new format and a write of just 16 bytes.
    larger.width = 8;
    larger.height = 1;
    ASSERT_TRUE(feed.place(larger));
    ASSERT_EQ(port.formats.size(), 2u);
    EXPECT_EQ(port.writes.back().size(), 8 * 1 * 2);

    FakePort bgraPort;
    platform::V4l2Feed bgra(bgraPort, platform::V4l2PictureFormat::Bgra);
    ASSERT_TRUE(bgra.place(picture));
    EXPECT_EQ(bgraPort.formats[0].fmt.pix.pixelformat, uint32_t(V4L2_PIX_FMT_BGR32));
    EXPECT_EQ(bgraPort.formats[0].fmt.pix.sizeimage, 10u * 2u * 4u);
    ASSERT_EQ(bgraPort.writes[0].size(), 10 * 2 * 4);
    // Row 1 starts at byte 48 in the source and at byte 40 in the output, so the padding has been
    // left out.
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(bgraPort.writes[0].mid(y * 40, 40), picture.bgra.mid(y * picture.stride, 40)) << "row " << y;

    FakePort stubborn;
    stubborn.adjustPixelFormat = true;
    platform::V4l2Feed refused(stubborn, platform::V4l2PictureFormat::Yuyv);
    EXPECT_FALSE(refused.place(picture));
    EXPECT_TRUE(stubborn.writes.empty()) << "nothing written in a format the device did not take";
}

TEST(V4l2Feed, TheEnvironmentAsksForBgra)
{
    // A null value stands for the variable being unset. An unknown word such as "rgb" falls back
    // to YUYV like the unset case.
    const struct {
        const char* value;
        platform::V4l2PictureFormat format;
    } cases[] = {{nullptr, platform::V4l2PictureFormat::Yuyv}, {"yuyv", platform::V4l2PictureFormat::Yuyv},
                 {"BGRA", platform::V4l2PictureFormat::Bgra}, {"rgb", platform::V4l2PictureFormat::Yuyv}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("QUORIX_VIRTUAL_CAMERA_FORMAT", c.value);
        else
            qunsetenv("QUORIX_VIRTUAL_CAMERA_FORMAT");
        // The variable changes between rounds, so the function has to read it on each call and not
        // remember its first answer.
        EXPECT_EQ(platform::V4l2Feed::formatFromEnvironment(), c.format) << (c.value ? c.value : "(unset)");
    }
    qunsetenv("QUORIX_VIRTUAL_CAMERA_FORMAT");
}

} // namespace
