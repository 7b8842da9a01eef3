// The receiver's screen from the current receiver to the preview window, as the application wires
// it: the client's own receiver takes the mirror stream of a receiver host of the test's network
// lab, the process-wide decoder decodes it and the open preview window shows the receiver's test
// pattern; the first-frame line is logged; another host's connection is closed and shows nothing.
#include "app/ReceiverGlue.h"

#include "AirPlayTestSender.h"
#include "LogCapture.h"
#include "media/H264Decoder.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "NetworkLab.h"
#include "SimPatternEncoder.h"
#include "TestSupport.h"
#include "ui/preview/HostPreviewWindowController.h"

#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using namespace quorix::airplay::test;

TEST(PreviewAcceptance, TheCurrentReceiversScreenShowsInThePreviewAndOthersAreShutOut)
{
    test::NetworkLab* lab = test::NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool for a network lab";
    const QString rx1 = lab->addReceiver();
    const QString rx2 = lab->addReceiver();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto device = std::make_shared<Device>();
    device->setMHostIp(rx1);
    device->setTvmirIsSream(true);
    DataManage::sharedDataManage().setCurConnectDevice(device);
    test::LogCapture log;

    ReceiverGlue::Options options;
    options.keyPath = dir.filePath(QStringLiteral("receiver-key.pem"));
    auto glue = std::make_unique<ReceiverGlue>(options, Timing::main());
    ASSERT_TRUE(glue->startAirPlayRaopServicePack());

    QPointer<HostPreviewWindowController> window = new HostPreviewWindowController;
    window->show();
    window->startPreview(rx1, 1);
    ASSERT_EQ(QuorixGlobal::getH264Decoder()->delegate(), &window->controller());

    const std::string client = lab->clientAddress().toStdString();
    auto connectFrom = [&](const QString& rx, uint16_t port) {
        TcpClient c;
        lab->inReceiver(rx, [&] { EXPECT_TRUE(c.connect(client, port)); });
        return c;
    };
    sim::SimPatternEncoder encoder({.width = 640, .height = 360, .fps = 30, .keyint = 30});
    auto bytes = [](const QByteArray& b) { return Bytes(b.begin(), b.end()); };

    // Another host's stream: closed at once, nothing shown.
    TcpClient stranger = connectFrom(rx2, 51030);
    stranger.sendAll(mirrorUnit(0x100, bytes(encoder.configuration())));
    EXPECT_TRUE(stranger.waitClosed());
    EXPECT_EQ(window->picturesShown(), 0);

    TcpClient rtsp = connectFrom(rx1, 51040);
    rtsp.sendAll(rtspRequest("SETUP", "rtsp://" + client + "/1", 1, {}, streamsPlist(110)));
    ASSERT_TRUE(rtsp.readReply().has_value());
    TcpClient mirror = connectFrom(rx1, 51030);
    mirror.sendAll(mirrorUnit(0x100, bytes(encoder.configuration())));
    for (int i = 0; i < 10; ++i)
        mirror.sendAll(mirrorUnit(0x101, bytes(encoder.nextFrame())));
    ASSERT_TRUE(test::waitUntil([&] { return window->picturesShown() >= 5; }));
    EXPECT_TRUE(log->contains(QStringLiteral("<--preview here receiver a first frame len = ")));

    const QImage grab = window->contentView()->grab().toImage();
    const std::pair<double, double> centres[4] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    for (int q = 0; q < 4; ++q) {
        const QColor c = grab.pixelColor(int(centres[q].first * grab.width()), int(centres[q].second * grab.height()));
        const auto want = sim::SimPatternEncoder::kQuadrants[size_t(q)];
        EXPECT_NEAR(c.red(), want.r, 8) << "quadrant " << q;
        EXPECT_NEAR(c.green(), want.g, 8) << "quadrant " << q;
        EXPECT_NEAR(c.blue(), want.b, 8) << "quadrant " << q;
    }

    window->close();
    delete window.data();
    glue.reset();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

} // namespace
} // namespace quorix
