// The session's camera button and its reactions to the camera bridge's state, with the bridge
// replaced by a recorder, on the fake clock.
#include "SessionFixture.h"

#include "ui/kit/FlatButton.h"
#include "ui/session/ApproveCamTipsWinController.h"

#include <QLabel>
#include "ui/session/MasterControlWindows.h"

namespace quorix::test {
namespace {

// Checks how the session and its camera button react to the camera bridge, with no camera
// involved. The fixture places a FakeCamera in the session parts before the session connects; the
// session then registers a status listener on it and sends it commands, which the fake writes to
// one ordered list. A test plays the bridge by calling that listener with two numbers, then
// compares the list, the button's image and the state in QuorixGlobal. connectSession has to come
// first, as the listener is empty until then.
const QString kRx = QString(kReceiverIp);

class FakeCamera : public SessionCameraBridge {
public:
    QStringList calls;
    bool running = false;
    std::function<void(int32_t, int32_t)> listener;

    void startBYOM(const QString& host) override { calls << "start " + host; }
    bool isBYOMCameraRuning() const override { return running; }
    void setupCam() override { calls << "setupCam"; }
    void teardownCam() override { calls << "teardownCam"; }
    void openBYOM(bool c, bool m) override
    {
        // The flags are written as 1 or 0, so openBYOM(true, false) is recorded as "open 1 0".
        calls << QString("open %1 %2").arg(c).arg(m);
        // Open and close keep running in step, so the session gets a fitting answer when it asks
        // whether the camera runs. quitBYOM leaves it alone.
        running = true;
    }
    void closeBYOM(bool c, bool m) override
    {
        calls << QString("close %1 %2").arg(c).arg(m);
        running = false;
    }
    void quitBYOM() override { calls << "quit"; }
    QString approvalText() const override { return QStringLiteral("load the v4l2loopback module"); }
    void setStatusListener(std::function<void(int32_t, int32_t)> l) override { listener = std::move(l); }
};

class SessionCameraTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so the
        // derived one has to check for itself before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        camera = std::make_shared<FakeCamera>();
        // The factory must be in place before connectSession, and it shares the fixture's camera
        // so that a test can look at the object the session uses.
        SessionParts::setFactory([this](ConnectedSession&) {
            SessionParts parts = sessionParts();
            parts.camera = camera;
            return parts;
        });
        QuorixGlobal::setIsCamExInstalled(true);
        qunsetenv("QUORIX_EMULATED_MACOS");
    }
    void TearDown() override
    {
        QuorixGlobal::setIsCamExInstalled(false);
        SessionTest::TearDown();
    }
    QPushButton* button() { return view->connectSucceed_byomBtn(); }
    std::shared_ptr<FakeCamera> camera;
};

TEST_F(SessionCameraTest, TheBridgeStartsWithTheSessionAndItsStateDrivesTheButton)
{
    connectSession(false);
    ASSERT_TRUE(camera->listener);
    EXPECT_EQ(camera->calls, QStringList({"start " + kRx}));
    EXPECT_FALSE(button()->isEnabled());

    camera->listener(-1, -1); // the first report without news changes nothing
    EXPECT_FALSE(button()->isEnabled());
    camera->listener(-1, 1);
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(button()->property("image").toString(), "ic_camera_close");
    EXPECT_EQ(QuorixGlobal::getByomState(), 0);

    camera->calls.clear();
    // Set by hand, as no open went through the fake in this test; it makes the loss meet a running
    // camera.
    camera->running = true;
    camera->listener(1, 0); // the room camera went away: off without the microphone, then a new start
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(button()->property("image").toString(), "ic_camera_disable");
    EXPECT_EQ(QuorixGlobal::getByomState(), -1);
    // Unlike a click that turns the camera off, this road has no teardownCam, and it ends with a
    // new start.
    EXPECT_EQ(camera->calls, QStringList({"close 1 0", "quit", "start " + kRx}));
}

TEST_F(SessionCameraTest, TheButtonTogglesTheCameraAndTheMicrophone)
{
    connectSession(false);
    camera->listener(-1, 1);
    camera->calls.clear();
    button()->click();
    EXPECT_EQ(camera->calls, QStringList({"setupCam", "open 1 1"}));
    EXPECT_EQ(button()->property("image").toString(), "ic_camera_open");
    EXPECT_EQ(QuorixGlobal::getByomState(), 1);
    camera->calls.clear();
    button()->click();
    EXPECT_EQ(camera->calls, QStringList({"teardownCam", "close 1 1", "quit"}));
    EXPECT_EQ(button()->property("image").toString(), "ic_camera_close");
    EXPECT_EQ(QuorixGlobal::getByomState(), 0);
    // A refusal once the receiver was asked: the camera goes down and the bridge starts again.
    camera->calls.clear();
    camera->listener(0, 1);
    EXPECT_EQ(camera->calls, QStringList({"teardownCam", "close 1 1", "quit", "start " + kRx}));
}

TEST_F(SessionCameraTest, WithoutTheVirtualCameraTheApprovalTipShowsAndNothingStarts)
{
    connectSession(false);
    camera->listener(-1, 1);
    camera->calls.clear();
    // Withdrawn only after the listener has enabled the button, since a disabled button would
    // ignore the click.
    QuorixGlobal::setIsCamExInstalled(false);
    auto* tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    // The window is shared across the process and may still be open from before, which would make
    // the visibility check below pass for nothing.
    tip->close();
    button()->click();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->tipsLabel()->text(), "load the v4l2loopback module");
    EXPECT_FALSE(tip->confirmBtn()->accessibleName().isEmpty());
    EXPECT_TRUE(camera->calls.isEmpty());
    tip->confirmBtn()->click();
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(SessionCameraTest, WhileThePreviewIsOpenTheCameraIsRefused)
{
    connectSession(false);
    camera->listener(-1, 1);
    camera->calls.clear();
    QuorixGlobal::setIsHostPreview(1);
    button()->click();
    // The flag is process-wide, so it is put back as soon as the click, which is handled
    // synchronously, has been refused.
    QuorixGlobal::setIsHostPreview(0);
    EXPECT_TRUE(camera->calls.isEmpty());
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->buttonIdentifier(), "forbid_byomExcludeReverse");
}

} // namespace
} // namespace quorix::test
