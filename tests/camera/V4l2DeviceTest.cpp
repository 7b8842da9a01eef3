// Where the v4l2loopback module is loaded: another application (ffmpeg) reads the room camera's
// pictures from the loopback device as YUYV, the format browsers take, while the decoder feeds it.
#include "camera/BYOMCameraDecoder.h"

#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"
#include "EndsWithTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

using namespace quorix;
using namespace quorix::camera;

namespace {

// Gives the path of the first video node whose driver is v4l2 loopback, or an empty string when
// there is none. QDir::System is needed because device nodes are not listed as ordinary files.
QString loopbackDevice()
{
    for (const QString& name : QDir("/dev").entryList({"video*"}, QDir::System)) {
        // A node that cannot be opened for reading and writing is passed over, and the search goes
        // on.
        const int fd = ::open(QFile::encodeName("/dev/" + name).constData(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        // The driver field is 16 bytes long, which bounds the comparison. The name has 13
        // characters and its closing zero is compared too, so a longer driver name does not match.
        const bool loopback = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                              std::strncmp(reinterpret_cast<const char*>(caps.driver), "v4l2 loopback", 16) == 0;
        ::close(fd);
        if (loopback)
            return "/dev/" + name;
    }
    return {};
}

TEST(V4l2Device, AnotherApplicationReadsTheRoomCamera)
{
    const QString path = loopbackDevice();
    if (path.isEmpty())
        GTEST_SKIP() << "no v4l2loopback device (modprobe v4l2loopback)";
    qputenv("QUORIX_VIRTUAL_CAMERA", "v4l2");
    test::FakeTiming timing;
    sim::SimPatternEncoder encoder({640, 360, 30, 30, false, 0});
    ASSERT_TRUE(encoder.isValid());
    BYOMCameraDecoder decoder(std::make_unique<QXCamExModel>(platform::makeVirtualCameraDevice()), nullptr,
                              timing.timing());
    decoder.setupCamPack();
    ASSERT_TRUE(decoder.camExModel()->isAlreadySetupModel());
    const QByteArray config = encoder.configuration();
    // The configuration goes in first, with 0 as the third argument; the pictures follow with 1.
    decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(config.constData()), int32_t(config.size()), 0, "x");

    QTemporaryDir dir;
    QProcess ffmpeg;
    quorix::test::endsWithTest(ffmpeg);
    // One picture is enough: ffmpeg ends by itself after writing it, and that ends the loop below.
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-f", "v4l2", "-input_format", "yuyv422", "-i", path, "-frames:v", "1", "-y", dir.path() + "/frame.png"});
    ASSERT_TRUE(ffmpeg.waitForStarted());
    // Feeds at most one picture a round. The wait of up to 30 ms sets the pace, near 30 pictures a
    // second, and lets QProcess notice the exit, as no event loop runs here. 300 rounds wait about
    // 9 seconds at most.
    for (int i = 0; i < 300 && ffmpeg.state() != QProcess::NotRunning; ++i) {
        const QByteArray frame = encoder.nextFrame();
        if (!frame.isEmpty())
            decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(frame.constData()), int32_t(frame.size()), 1, "x");
        timing.runUntilIdle();
        ffmpeg.waitForFinished(30);
    }
    ASSERT_TRUE(ffmpeg.waitForFinished(5000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QImage image(dir.path() + "/frame.png");
    // A missing or unreadable picture loads as a null image of size 0 x 0, so it fails here as
    // well.
    EXPECT_EQ(image.size(), QSize(640, 360));
    decoder.teardownCamPack();
    qunsetenv("QUORIX_VIRTUAL_CAMERA");
}

} // namespace
