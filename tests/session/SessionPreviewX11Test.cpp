// The portrait preview on a real X server: a private Xvfb of 1920 × 1080 without a panel (so
// nothing is reserved at the top of the screen), and the session opening the preview for a
// receiver rotated 90 on the moderator's order. The window the server maps is 603 × 1072.
#include "SessionFixture.h"

#include "app/SessionPreview.h"
#include "platform/api/ScreenWorkArea.h"
#include "PrivateXServer.h"
#include "ui/preview/ProcessPreviewContext.h"
#include "WidgetTestMain.h"

#include <QApplication>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QWindow>

namespace quorix::test {
namespace {

// Borrowed from main, where the server is a local that outlives the test run; the tests do not own
// it.
PrivateXServer* xserver = nullptr;

class SessionPreviewX11Test : public LiveSessionTest {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp so that no live session is built without a display. The
        // skip returns from here and leaves preview null.
        if (xserver->display().isEmpty())
            GTEST_SKIP() << "no X server";
        LiveSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        preview = std::make_shared<SessionPreview>();
        // Captures copies rather than the fixture, so the session and the test share one real
        // SessionPreview while casting stays faked.
        SessionParts::setFactory([fake = fake, preview = preview](ConnectedSession&) {
            SessionParts parts;
            parts.cast = fake;
            parts.preview = preview;
            return parts;
        });
    }
    void TearDown() override
    {
        // Null after a skipped SetUp. When no portrait window was opened, deleting the null
        // pointer does nothing.
        if (preview)
            delete preview->portraitWindow();
        QuorixGlobal::setIsHostPreview(0);
        LiveSessionTest::TearDown();
    }
    std::shared_ptr<SessionPreview> preview;
};

TEST_F(SessionPreviewX11Test, ARotatedReceiverOpensThePortraitWindowAtNineBySixteenOfTheScreen)
{
    // The sizes below hold for this screen alone: 1072 is 8 less than 1080, and 1072 × 9/16 is
    // 603.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
    EXPECT_EQ(platform::menuBarHeight(), 0) << "no panel reserves the top of the screen";
    receiver.masterControl().setClientInfoReply(
        {{"rotation", 90}, {"supportMirror", 1}, {"deviceName", "Sim Receiver"}, {"platform", "android"}});
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    ASSERT_TRUE(waitUntil([&] { return device->serverRotation() == 90; }, 8000));
    QJsonObject state{{"castMode", 1}, {"castState", 0}, {"mirrorMode", 1}, {"multiScreen", 0}, {"hardCodeState", 1},
                      {"mirrorControl", 1}};
    receiver.masterControl().setHeartbeatState(state);
    ASSERT_TRUE(waitUntil([&] {
        const auto* w = preview->portraitWindow();
        // The native handle is null until the window is created, and exposure is what shows that
        // the server has really put it on screen.
        return w && w->windowHandle() && w->windowHandle()->isExposed();
    }, 8000));
    EXPECT_FALSE(preview->hasLandscapeWindow());
    HostPreviewWindowController* window = preview->portraitWindow();
    EXPECT_EQ(window->size(), QSize(603, 1072));
    EXPECT_EQ(window->windowHandle()->geometry().size(), QSize(603, 1072)) << "as the X server maps it";
}

TEST(PortraitPreviewX11, APanelAtTheTopOfTheScreenTakesItsHeightOff)
{
    if (xserver->display().isEmpty())
        GTEST_SKIP() << "no X server";
    // What a desktop's panel of 24 pixels at the top announces.
    const auto workArea = [](const QString& value) {
        // Blocks until xprop ends and returns its exit code, or a negative value if it could not
        // be started, so a missing tool fails the assertion below. The values are x, y, width and
        // height: 24 + 1056 = 1080.
        return QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value});
    };
    ASSERT_EQ(workArea(QStringLiteral("0, 24, 1920, 1056")), 0);
    EXPECT_EQ(platform::menuBarHeight(), 24);
    {
        VerticalHostPreviewWindowController window(std::make_shared<ProcessPreviewContext>());
        // The panel's 24 come off the height, 1072 - 24 = 1048, and 1048 × 9/16 = 589.5 is cut to
        // 589.
        EXPECT_EQ(window.size(), QSize(589, 1048));
    }
    // The property lives on the server that the other test shares, and that test expects a
    // reserved height of 0.
    QProcess::execute(QStringLiteral("xprop"), {"-root", "-remove", "_NET_WORKAREA"});
    EXPECT_EQ(platform::menuBarHeight(), 0);
}

} // namespace
} // namespace quorix::test

int main(int argc, char** argv)
{
    quorix::test::isolateFolders();
    quorix::test::PrivateXServer x({1920, 1080});
    quorix::test::xserver = &x;
    if (!x.display().isEmpty())
        qputenv("DISPLAY", x.display().toLocal8Bit());
    // Qt chooses its platform when the application object is constructed, so both variables are
    // set before the run. Without a server the program still starts offscreen and the tests skip
    // themselves.
    qputenv("QT_QPA_PLATFORM", x.display().isEmpty() ? "offscreen" : "xcb");
    return quorix::test::runWidgetTests(argc, argv);
}
