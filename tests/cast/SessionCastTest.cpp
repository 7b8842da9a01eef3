// The session's cast button over the real cast parts, against a simulated receiver inside a private
// network namespace: the press casts to the connected receiver with the host kept awake and the sound
// on the virtual driver; the stop tears the cast down and gives both back.
#include "SessionCast.h"
#include "audio/AudioDevices.h"
#include "manager/CastHostGuard.h"
#include "manager/ReceiverCastParts.h"
#include "system/KeepAwake.h"
#include "DataManage.h"
#include "Device.h"

#include "PrivateNetwork.h"
#include "QuorixGlobal.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"
#include "video/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

class Outputs : public platform::AudioDeviceSystem {
public:
    std::vector<platform::AudioDevice> devices{{1, "Speakers"}, {2, "DazaZavaz"}};
    std::optional<uint32_t> current = 1;
    std::optional<std::vector<platform::AudioDevice>> outputDevices() override { return devices; }
    std::optional<uint32_t> defaultOutputDevice() override { return current; }
    bool setDefaultOutputDevice(uint32_t id) override
    {
        current = id;
        return true;
    }
    bool hasVolume(uint32_t) override { return false; }
    std::optional<float> volume(uint32_t) override { return std::nullopt; }
    bool setVolume(uint32_t, float) override { return false; }
    bool hasMute(uint32_t) override { return false; }
    bool canSetMute(uint32_t) override { return false; }
    std::optional<bool> mute(uint32_t) override { return std::nullopt; }
    bool setMute(uint32_t, bool) override { return false; }
};

class SessionCastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!quorix::test::enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        QuorixGlobal::setCastSourceType(0);
        QuorixGlobal::setIsCreatedVirtualDisplay(true);
        QuorixGlobal::setIsPauseCast(false);
        guard = std::make_shared<CastHostGuard>(outputs, [this](const QString& reason) {
            reasons << reason;
            inhibitor = ::dup(STDERR_FILENO);
            return platform::KeepAwakeActivity::adopt(inhibitor);
        });
        cast = std::make_unique<SessionCast>(
            [] {
                VideoCaptureStream::Environment env;
                env.screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(1920, 1080));
                return std::make_shared<ReceiverCastParts>(env);
            },
            guard);
    }
    void TearDown() override
    {
        cast.reset();
        DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    }

    static void connectTo(const char* ip)
    {
        auto device = std::make_shared<Device>();
        device->setMHostIp(QString::fromLatin1(ip));
        DataManage::sharedDataManage().setCurConnectDevice(device);
    }

    std::shared_ptr<Outputs> outputs = std::make_shared<Outputs>();
    std::shared_ptr<CastHostGuard> guard;
    std::unique_ptr<SessionCast> cast;
    QStringList reasons;
    int inhibitor = -1;
};

} // namespace

TEST_F(SessionCastTest, PressCastsToTheConnectedReceiverAndTheNextPressStopsAndGivesTheHostBack)
{
    sim::SimCastReceiver rx;
    QString error;
    ASSERT_TRUE(rx.start(QHostAddress::LocalHost, {}, &error)) << error.toStdString();
    connectTo("127.0.0.1");

    cast->startCastOperator(1);
    ASSERT_TRUE(cast->isMirroring());
    EXPECT_TRUE(QuorixGlobal::getIsCasting());
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Pelloran is casting")});
    EXPECT_TRUE(guard->isKeepingScreenOn());
    EXPECT_EQ(outputs->current, 2u); // DazaZavaz
    EXPECT_EQ(QuorixGlobal::getDefaultAudioId(), 1u);
    ASSERT_TRUE(waitUntil([&] { return rx.video().units().size() >= 3; }, 8000));
    EXPECT_EQ(rx.video().units().front().type, 0x100);

    cast->setPaused(true);
    EXPECT_TRUE(cast->isPaused());
    cast->setPaused(false);
    EXPECT_FALSE(cast->isPaused());

    cast->startCastOperator(1);
    EXPECT_FALSE(cast->isMirroring());
    EXPECT_FALSE(cast->hasCastManager());
    ASSERT_TRUE(waitUntil([&] { return rx.control().requests().back().method == "TEARDOWN"; }));
    EXPECT_TRUE(waitUntil([&] { return rx.control().openConnections() == 0 && rx.video().openConnections() == 0; }));
    EXPECT_EQ(outputs->current, 1u);
    EXPECT_FALSE(guard->isKeepingScreenOn());
    EXPECT_EQ(::fcntl(inhibitor, F_GETFD), -1);
    EXPECT_FALSE(QuorixGlobal::getIsCasting());

    // The disconnect's stop with no cast running changes nothing.
    outputs->current = 2;
    cast->stopForDisconnect();
    EXPECT_EQ(outputs->current, 2u);
}

TEST_F(SessionCastTest, PressWithoutAConnectedReceiverStartsNothing)
{
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    cast->startCastOperator(1);
    EXPECT_FALSE(cast->isMirroring());
    EXPECT_TRUE(reasons.isEmpty());
    EXPECT_EQ(outputs->current, 1u);
}
