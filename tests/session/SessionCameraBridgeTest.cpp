// The session's camera button with the real camera bridge against the simulated receiver's camera
// control, where the virtual camera cannot be fed. The bridge works its links on threads of its own
// with blocking sockets and waits of its own, so this runs on the wall clock with real ports inside
// the test's own network namespace.
#include "SessionFixture.h"

#include "app/SessionCamera.h"
#include "camera/BYOMManager.h"
#include "platform/api/VirtualCamera.h"
#include "SimByomServers.h"

#include "ui/kit/FlatButton.h"
#include "ui/session/ApproveCamTipsWinController.h"

#include <QLabel>

namespace quorix::test {
namespace {

class SessionCameraBridgeTest : public LiveSessionTest {
protected:
    void SetUp() override
    {
        LiveSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        qunsetenv("QUORIX_EMULATED_MACOS");
    }
    void TearDown() override
    {
        QuorixGlobal::setIsCamExInstalled(false);
        LiveSessionTest::TearDown();
    }
    QPushButton* button() { return view->connectSucceed_byomBtn(); }
};

TEST_F(SessionCameraBridgeTest, WithTheV4l2BackendAndNoLoopbackDeviceTheButtonSaysHowToLoadTheModuleAndNoCameraStarts)
{
    qputenv("QUORIX_VIRTUAL_CAMERA", "v4l2");
    if (platform::makeVirtualCameraDevice()->isUsable()) {
        qunsetenv("QUORIX_VIRTUAL_CAMERA");
        GTEST_SKIP() << "a v4l2loopback device is loaded on this machine";
    }
    sim::SimByomServer control;
    ASSERT_TRUE(control.start(QHostAddress(kReceiverIp)));
    // The bridge as the launch makes it: its installer finds no device and leaves the camera
    // component unapproved.
    QuorixGlobal::setIsCamExInstalled(false);
    camera::ByomController facade;
    camera::BYOMManager manager([] { return camera::makeCameraBridgeParts(Timing::main()); }, &facade);
    qunsetenv("QUORIX_VIRTUAL_CAMERA");
    SessionParts::setFactory([this, &manager](ConnectedSession&) {
        SessionParts parts = sessionParts();
        parts.camera = std::make_shared<SessionCamera>(&manager);
        return parts;
    });

    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return button()->isEnabled(); }, 5000)); // the receiver has a camera
    auto* tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    tip->close();
    button()->click();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->tipsLabel()->text().contains("modprobe v4l2loopback")) << tip->tipsLabel()->text().toStdString();
    EXPECT_FALSE(QuorixGlobal::getIsCamExInstalled());
    const qsizetype heard = control.requests().size();
    ASSERT_TRUE(waitUntil([&] { return control.requests().size() >= heard + 2; }, 5000)); // two more heartbeats
    for (const auto& request : control.requests())
        EXPECT_NE(request.command, 1) << "a camera start went out";
    tip->confirmBtn()->click();

    delete view.data();
    manager.teardownCam();
    manager.stopBYOM();
}

} // namespace
} // namespace quorix::test
