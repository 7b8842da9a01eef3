// The session view's cast hand over the real cast parts, against a simulated receiver inside a private
// network namespace: a coordinator casts to the connected receiver with the host kept awake and the
// sound on the virtual driver, its reports arrive after its own call, and the stop gives both back.
#include "app/SessionCast.h"
#include "cast/link/CastStatus.h"
#include "cast/manager/CastHostGuard.h"
#include "cast/manager/ReceiverCastParts.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "platform/api/AudioDevices.h"
#include "platform/api/KeepAwake.h"

#include "model/QuorixGlobal.h"
#include "platform/testing/FakeAudioOutputs.h"
#include "PrivateNetwork.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"
#include "video/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

// The computer's outputs: the speakers are the default.
std::shared_ptr<test::FakeAudioOutputs> makeOutputs()
{
    // The ids matter to the cast test: it reads the current output and expects 2 while the sound
    // is taken over and 1 again at the end.
    return std::make_shared<test::FakeAudioOutputs>(std::vector<platform::AudioDevice>{{1, "Speakers"}, {2, "DazaZavaz"}}, 1);
}

// Wires a real SessionCast to faked edges: a fake screen, fake audio outputs and a keep-awake hook
// that the test can inspect.
class SessionCastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!quorix::test::enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        // These settings are static and outlive a fixture, so each test sets them afresh.
        QuorixGlobal::setCastSourceType(0);
        QuorixGlobal::setIsCreatedVirtualDisplay(true);
        QuorixGlobal::setIsPauseCast(false);
        // Called when the guard wants the host kept awake. It records the reason and hands over a
        // real descriptor, whose closing later proves the release.
        guard = std::make_shared<CastHostGuard>(outputs, [this](const QString& reason) {
            reasons << reason;
            // A duplicate, so that closing it leaves the process's own standard error open.
            inhibitor = ::dup(STDERR_FILENO);
            return platform::KeepAwakeActivity::adopt(inhibitor);
        });
        cast = std::make_unique<SessionCast>(
            [] {
                VideoCaptureStream::Environment env;
                env.screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(1920, 1080));
                return std::make_shared<ReceiverCastParts>(Timing::main(), env);
            },
            guard);
    }
    void TearDown() override
    {
        // The cast goes first, while the guard and outputs it works with still exist. This also
        // runs after a skipped SetUp, where cast is still null and reset does nothing.
        cast.reset();
        DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    }

    static void connectTo(const char* ip)
    {
        auto device = std::make_shared<Device>();
        device->setMHostIp(QString::fromLatin1(ip));
        DataManage::sharedDataManage().setCurConnectDevice(device);
    }

    std::shared_ptr<test::FakeAudioOutputs> outputs = makeOutputs();
    std::shared_ptr<CastHostGuard> guard;
    std::unique_ptr<SessionCast> cast;
    QStringList reasons;
    // Stays -1 until the guard first asks for an inhibitor.
    int inhibitor = -1;
};

} // namespace

// The session asks this before casting the main screen (and refuses with a tip, see the session's
// cast-flow test); the answer comes from the screen source.
TEST_F(SessionCastTest, AScreenSourceOnXWaylandMakesTheDesktopHidden)
{
    auto screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(1920, 1080));
    // The factory captures this same provider, so the test can set the reason beforehand and read
    // the open count afterwards.
    screens->state->hiddenReason = QStringLiteral("the X server is XWayland");
    SessionCast onWayland([screens] {
        VideoCaptureStream::Environment env;
        env.screens = screens;
        return std::make_shared<ReceiverCastParts>(Timing::main(), env);
    }, guard);
    EXPECT_EQ(onWayland.desktopHiddenReason(), QStringLiteral("the X server is XWayland"));
    EXPECT_TRUE(cast->desktopHiddenReason().isEmpty()) << "an X11 desktop casts";
    EXPECT_EQ(screens->state->opens.load(), 0) << "asking opens no capture";
}

TEST_F(SessionCastTest, CastsToTheReceiverReportsOnALaterTurnAndGivesTheHostBack)
{
    sim::SimCastReceiver rx;
    QString error;
    ASSERT_TRUE(rx.start(QHostAddress::LocalHost, {}, &error)) << error.toStdString();
    connectTo("127.0.0.1");
    const auto device = DataManage::sharedDataManage().curConnectDevice();

    std::vector<int32_t> codes;
    int answers = 0;
    // True only while makeCastManager runs, so a report delivered from inside that call fails the
    // check in the callback.
    bool insideCall = false;
    cast->keepScreenOn();
    EXPECT_EQ(cast->mute_on(), 1u);
    insideCall = true;
    cast->makeCastManager(
        device, [&](const std::shared_ptr<Device>& d, int32_t code) {
            EXPECT_FALSE(insideCall);
            EXPECT_EQ(d, device);
            codes.push_back(code);
        },
        [&](const std::shared_ptr<Device>&) { ++answers; });
    insideCall = false;
    ASSERT_TRUE(cast->isBusy());
    // Comparing the whole list also catches a second inhibitor, and shows that the hook ran and
    // set the descriptor checked at the end.
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Pelloran is casting")});
    EXPECT_EQ(outputs->current, 2u); // DazaZavaz
    ASSERT_TRUE(waitUntil([&] { return rx.video().units().size() >= 3; }, 8000));
    // The stream opens with the screen configuration, ahead of any picture.
    EXPECT_EQ(rx.video().units().front().type, 0x100);
    EXPECT_EQ(codes, std::vector<int32_t>{0});
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }, 3000)); // once per connection
    // The condition is never true, so this just lets 1.2 seconds pass, in which a repeated answer
    // would show up.
    waitUntil([] { return false; }, 1200);
    EXPECT_EQ(answers, 1);

    cast->setMirrorPause(true);
    EXPECT_TRUE(cast->getPauseMark());
    cast->setMirrorPause(false);
    EXPECT_FALSE(cast->getPauseMark());

    // Stopping ends the cast but keeps the manager; mute_off and stopWakeTimer then undo mute_on
    // and keepScreenOn, and only dropCastManager removes the manager.
    cast->stopCastPack(true);
    EXPECT_FALSE(cast->isBusy());
    EXPECT_TRUE(cast->hasCastManager()); // kept until the next cast
    cast->mute_off();
    cast->stopWakeTimer();
    ASSERT_TRUE(waitUntil([&] { return rx.control().requests().back().method == "TEARDOWN"; }));
    EXPECT_TRUE(waitUntil([&] { return rx.control().openConnections() == 0 && rx.video().openConnections() == 0; }));
    EXPECT_EQ(outputs->current, 1u);
    EXPECT_FALSE(guard->isKeepingScreenOn());
    // F_GETFD fails on a closed descriptor, so -1 here means the inhibitor was let go.
    EXPECT_EQ(::fcntl(inhibitor, F_GETFD), -1);
    cast->dropCastManager();
    EXPECT_FALSE(cast->hasCastManager());
}
