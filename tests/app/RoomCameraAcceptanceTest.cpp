// The room camera and microphone from a simulated receiver to the virtual camera and the virtual
// audio driver, as the application wires them: the camera-bridge control on the receiver's TCP
// 8700 starts the camera and the microphone; the receiver (a host of the test's network lab)
// streams them into the client's own receiver; the `null` virtual camera takes every picture as
// BGRA of the stream's size with presentation times n/30 s counting on across a camera restart,
// and each microphone sample s reaches UDP 127.0.0.1:51065 as s/32768 in both channels. Another
// host's camera units reach nothing.
#include "app/ReceiverGlue.h"
#include "app/SessionCamera.h"

#include "camera/BYOMCameraDecoder.h"
#include "camera/BYOMManager.h"
#include "model/DataManage.h"
#include "NetworkLab.h"
#include "platform/api/VirtualCamera.h"
#include "SimRoomMedia.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstring>

namespace quorix {
namespace {

using test::waitUntil;

// A full-range sequence whose neighbouring samples lie far apart, so that a few samples tell
// where in the stream a datagram starts.
int16_t sample(int64_t n) { return int16_t(int32_t((n * 7919 + 12345) % 65536) - 32768); }

class RoomCameraAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab = test::NetworkLab::instance();
        if (!lab)
            GTEST_SKIP() << "needs root and the ip tool for a network lab";
        rx = lab->addReceiver();
        stranger = lab->addReceiver();
        ASSERT_TRUE(dir.isValid());
        auto device = std::make_shared<Device>();
        device->setMHostIp(rx);
        DataManage::sharedDataManage().setCurConnectDevice(device);

        // The virtual audio driver's port, in the client's host.
        ASSERT_TRUE(driver.bind(QHostAddress::LocalHost, 51065));

        qputenv("QUORIX_VIRTUAL_CAMERA", "null");
        facade = std::make_unique<camera::ByomController>();
        manager = std::make_unique<camera::BYOMManager>(
            [] { return camera::makeCameraBridgeParts(Timing::main(), makeMicrophoneConverter); }, facade.get());
        qunsetenv("QUORIX_VIRTUAL_CAMERA");
        ASSERT_TRUE(waitUntil([&] { return manager->isCamDrvInstalled(); }));

        ReceiverGlue::Options options;
        options.keyPath = dir.filePath(QStringLiteral("receiver-key.pem"));
        glue = std::make_unique<ReceiverGlue>(options, Timing::main());
        ASSERT_TRUE(glue->startAirPlayRaopServicePack());
        glue->setCameraBridge(manager.get());

        media.setHostScope([this](const std::function<void()>& fn) { lab->inReceiver(rx, fn); });
        media.microphone().setSamples(sample);
        media.attach(control);
        ASSERT_TRUE(lab->inReceiver(rx, [&] { return control.start(QHostAddress(rx)); }));
    }
    void TearDown() override
    {
        if (!lab)
            return;
        media.camera().stop();
        media.microphone().stop();
        glue.reset(); // the library's threads end before the bridge goes
        if (manager) {
            manager->teardownCam();
            manager->stopBYOM();
        }
        manager.reset();
        facade.reset();
        DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    }

    int cameraStarts() const
    {
        int n = 0;
        for (const auto& r : control.requests())
            n += r.command == 1;
        return n;
    }

    test::NetworkLab* lab = nullptr;
    QString rx, stranger;
    QTemporaryDir dir;
    QUdpSocket driver;
    std::unique_ptr<camera::ByomController> facade;
    std::unique_ptr<camera::BYOMManager> manager;
    std::unique_ptr<ReceiverGlue> glue;
    sim::SimByomServer control;
    sim::SimRoomMedia media;
};

TEST_F(RoomCameraAcceptance, TheRoomCameraReachesTheNullCameraNumberedAcrossARestartAndOnlyFromTheReceiver)
{
    manager->startBYOM(rx);
    manager->setupCam();
    platform::NullVirtualCamera::resetSeen();
    const int64_t first = camera::BYOMCameraDecoder::nextFrameNumber();
    manager->openBYOM(true, false);
    // The bounds leave room for scripts/tsan.sh, where the 720p stream is decoded many times slower.
    ASSERT_TRUE(waitUntil([&] { return platform::NullVirtualCamera::seen().pictures >= 20; }, 30000));
    auto seen = platform::NullVirtualCamera::seen();
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.height, 720);
    EXPECT_TRUE(seen.bgraSized);
    EXPECT_EQ(seen.timescale, 30);
    EXPECT_EQ(seen.lastPts, first + int64_t(seen.pictures) - 1); // 1/30, 2/30, … with none left out

    // The camera off and on again: a new stream, and the count goes on.
    manager->closeBYOM(true, false);
    ASSERT_TRUE(waitUntil([&] { return !media.camera().isRunning(); }, 5000));
    waitUntil([] { return false; }, 300);
    seen = platform::NullVirtualCamera::seen();
    manager->openBYOM(true, false);
    ASSERT_TRUE(waitUntil([&] { return platform::NullVirtualCamera::seen().pictures >= seen.pictures + 20; }, 30000));
    EXPECT_EQ(media.camera().starts(), 2);
    EXPECT_EQ(cameraStarts(), 2);
    const auto after = platform::NullVirtualCamera::seen();
    EXPECT_EQ(after.lastPts, first + int64_t(after.pictures) - 1);

    // The same units from another host: its RTSP and mirror connections are closed, nothing shows.
    manager->closeBYOM(true, false);
    ASSERT_TRUE(waitUntil([&] { return !media.camera().isRunning(); }, 5000));
    waitUntil([] { return false; }, 300);
    const auto before = platform::NullVirtualCamera::seen().pictures;
    sim::SimVideoStream other(sim::SimVideoStream::Source::Camera, {1280, 720, 30, 60, true, 0});
    other.setHostScope([this](const std::function<void()>& fn) { lab->inReceiver(stranger, fn); });
    EXPECT_FALSE(other.start(QHostAddress(lab->clientAddress())));
    sim::airplay::TcpClient mirror;
    lab->inReceiver(stranger, [&] { ASSERT_TRUE(mirror.connect(lab->clientAddress().toStdString(), 51030)); });
    sim::SimPatternEncoder encoder({1280, 720, 30, 60, false, 0});
    const QByteArray config = encoder.configuration();
    mirror.sendAll(sim::airplay::mirrorUnit(0x200, sim::airplay::Bytes(config.begin(), config.end())));
    EXPECT_TRUE(mirror.waitClosed());
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(platform::NullVirtualCamera::seen().pictures, before);
}

TEST_F(RoomCameraAcceptance, EachMicrophoneSampleReachesTheDriverInBothChannels)
{
    manager->startBYOM(rx);
    ASSERT_TRUE(waitUntil([&] { return facade->getControlType() == 1; }, 5000));
    manager->openBYOM(false, true);
    std::vector<std::vector<float>> datagrams;
    ASSERT_TRUE(waitUntil([&] {
        while (driver.hasPendingDatagrams()) {
            std::vector<float> d(size_t(driver.pendingDatagramSize()) / 4);
            driver.readDatagram(reinterpret_cast<char*>(d.data()), qint64(d.size() * 4));
            datagrams.push_back(std::move(d));
        }
        return datagrams.size() >= 20;
    }, 10000));
    EXPECT_EQ(media.microphone().rate(), 44100);

    int checked = 0;
    for (const auto& d : datagrams) {
        ASSERT_EQ(d.size() % 2, 0u);
        const int64_t frames = int64_t(d.size() / 2);
        // Where this datagram starts in what the receiver sent.
        int64_t start = -1;
        for (int64_t k = 0; k + frames <= media.microphone().samplesSent() && start < 0; ++k)
            if (std::abs(d[0] - sample(k) / 32768.0f) <= 1.0f / 32768 && std::abs(d[2] - sample(k + 1) / 32768.0f) <= 1.0f / 32768
                && std::abs(d[4] - sample(k + 2) / 32768.0f) <= 1.0f / 32768)
                start = k;
        ASSERT_GE(start, 0) << "datagram " << checked << " matches nothing sent";
        for (int64_t i = 0; i < frames; ++i) {
            const float expected = float(sample(start + i)) / 32768.0f;
            ASSERT_NEAR(d[size_t(2 * i)], expected, 1.0 / 32768) << "frame " << i;
            ASSERT_NEAR(d[size_t(2 * i + 1)], expected, 1.0 / 32768) << "frame " << i;
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);

    manager->closeBYOM(false, true);
    EXPECT_TRUE(waitUntil([&] { return !media.microphone().isRunning(); }, 5000));
}

} // namespace
} // namespace quorix
