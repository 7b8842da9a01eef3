// The receiver's screen from the current receiver to the preview window, as the application wires
// it: opening the preview sends "TVMirrorStart" on the command port of a simulated receiver on a
// host of the test's network lab, the receiver streams its test pattern into the client's own
// receiver, the process-wide decoder decodes it and the open preview window shows each quadrant;
// the first-frame line is logged; closing sends "TVMirrorStop", and a preview opened again at once
// streams again; another host's connection is closed and shows nothing.
#include "app/ReceiverGlue.h"

#include "AirPlayTestSender.h"
#include "control/ConnectManage.h"
#include "control/QXGlobalSocket.h"
#include "LogCapture.h"
#include "media/H264Decoder.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "NetworkLab.h"
#include "SimControlReceiver.h"
#include "SimReceiverStreams.h"
#include "TestSupport.h"
#include "ui/preview/HostPreviewWindowController.h"
#include "ui/preview/ProcessPreviewContext.h"

#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using namespace quorix::airplay::test;

void expectQuadrants(HostPreviewWindowController& window)
{
    const QImage grab = window.contentView()->grab().toImage();
    const std::pair<double, double> centres[4] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    for (int q = 0; q < 4; ++q) {
        const QColor c = grab.pixelColor(int(centres[q].first * grab.width()), int(centres[q].second * grab.height()));
        const auto want = sim::SimPatternEncoder::kQuadrants[size_t(q)];
        EXPECT_NEAR(c.red(), want.r, 8) << "quadrant " << q;
        EXPECT_NEAR(c.green(), want.g, 8) << "quadrant " << q;
        EXPECT_NEAR(c.blue(), want.b, 8) << "quadrant " << q;
    }
}

TEST(PreviewAcceptance, TheCurrentReceiversScreenShowsInThePreviewAndOthersAreShutOut)
{
    test::NetworkLab* lab = test::NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool for a network lab";
    const QString rx1 = lab->addReceiver();
    const QString rx2 = lab->addReceiver();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QXGlobalSocket::sharedInstance().resetForTesting();
    ConnectManage::sharedConnectManage().resetForTesting();
    auto device = std::make_shared<Device>();
    device->setMHostIp(rx1);
    device->setTvmirIsSream(true);
    DataManage::sharedDataManage().setCurConnectDevice(device);
    test::LogCapture log;

    // The receiver: its command port, and its screen stream started and stopped by the commands.
    sim::SimControlReceiver receiver;
    ASSERT_TRUE(lab->inReceiver(rx1, [&] { return receiver.start(QHostAddress(rx1), {false, false}); }));
    sim::SimVideoStream screen(sim::SimVideoStream::Source::Screen, {.width = 640, .height = 360, .fps = 30, .keyint = 30});
    screen.setHostScope([&](const std::function<void()>& fn) { lab->inReceiver(rx1, fn); });
    receiver.commands().onCommand = [&](const sim::SimCommand& c) { screen.takeCommand(c.name, c.peer); };

    ReceiverGlue::Options options;
    options.keyPath = dir.filePath(QStringLiteral("receiver-key.pem"));
    auto glue = std::make_unique<ReceiverGlue>(options, Timing::main());
    ASSERT_TRUE(glue->startAirPlayRaopServicePack());
    ASSERT_TRUE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut(rx1, 8121, 3.0));
    ASSERT_TRUE(test::waitUntil([&] { return !receiver.commands().commandsNamed("auth").empty(); }));

    // Another host's stream: closed at once, nothing shown.
    QPointer<HostPreviewWindowController> window = new HostPreviewWindowController(std::make_shared<ProcessPreviewContext>());
    window->show();
    TcpClient stranger;
    lab->inReceiver(rx2, [&] { ASSERT_TRUE(stranger.connect(lab->clientAddress().toStdString(), 51030)); });
    sim::SimPatternEncoder encoder({.width = 640, .height = 360});
    const QByteArray config = encoder.configuration();
    stranger.sendAll(mirrorUnit(0x100, Bytes(config.begin(), config.end())));
    EXPECT_TRUE(stranger.waitClosed());

    window->startPreview(rx1, 1);
    ASSERT_EQ(QuorixGlobal::getH264Decoder()->delegate(), &window->controller());
    ASSERT_TRUE(test::waitUntil([&] { return window->picturesShown() >= 5; }));
    EXPECT_EQ(receiver.commands().commandsNamed("TVMirrorStart").back().raw, "TVMirrorStart\r\n0\r\n\r\n");
    EXPECT_EQ(screen.starts(), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("<--preview here receiver a first frame len = ")));
    expectQuadrants(*window);

    // Closed and opened again within 0.3 s: the stream stops, starts again and shows again.
    window->close();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isRunning(); }));
    test::waitUntil([] { return false; }, 100);
    window = new HostPreviewWindowController(std::make_shared<ProcessPreviewContext>());
    window->show();
    window->startPreview(rx1, 1);
    ASSERT_TRUE(test::waitUntil([&] { return screen.starts() == 2 && window->picturesShown() >= 5; }));
    expectQuadrants(*window);

    window->close();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isRunning(); }));
    delete window.data();
    glue.reset();
    QXGlobalSocket::sharedInstance().resetForTesting();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

} // namespace
} // namespace quorix
