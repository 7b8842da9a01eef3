#include "camera/ByomController.h"

#include "base/Dispatch.h"
#include "TestSupport.h"

#include "FakeByomLink.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace quorix::camera;
using namespace quorix::camera::test;
using namespace std::chrono_literals;

namespace {

struct Recorder : ByomControllerOperator {
    ByomController* facade = nullptr;
    std::mutex m;
    std::vector<ByomState> states;
    void byomStateChangedAction(const ByomState* state) override
    {
        if (facade)
            (void)facade->getControlType(); // the facade's lock is free while it reports
        std::lock_guard lock(m);
        states.push_back(*state);
    }
    size_t count()
    {
        std::lock_guard lock(m);
        return states.size();
    }
};

struct ByomControllerTest : ::testing::Test {
    std::shared_ptr<FakeReceiver> newSide = std::make_shared<FakeReceiver>();
    std::shared_ptr<FakeReceiver> oldSide = std::make_shared<FakeReceiver>();
    // The facade's switches run here: a task queued behind them shows they have run.
    quorix::SerialQueue switches {QStringLiteral("com.quorix.test.byomSwitches")};
    Recorder recorder;
    std::unique_ptr<ByomController> facade;

    void make()
    {
        ByomController::Options options;
        options.newControl.makeLink = fakeLinks(newSide);
        options.oldControl.makeLink = fakeLinks(oldSide);
        options.switchRunner = &switches;
        facade = std::make_unique<ByomController>(options);
        recorder.facade = facade.get();
        facade->setDelegate(&recorder);
    }
    void TearDown() override
    {
        if (facade)
            facade->setDelegate(nullptr);
        facade.reset();
    }
};

TEST_F(ByomControllerTest, WithoutTheNewControlItTurnsToTheOldOneAndDropsTheIdleNewOne)
{
    newSide->refuse = true;
    oldSide->answer = [](const QByteArray& text, int) {
        return FakeReceiver::reply(text == "CameraAvailabilityCheck" ? "1" : "ok");
    };
    make();
    facade->init("10.77.0.10");
    ASSERT_TRUE(eventually([&] { return recorder.count() >= 2; }));
    ASSERT_TRUE(eventually([&] { return !facade->hasNewControl(); }));
    EXPECT_EQ(facade->getControlType(), 2);
    EXPECT_TRUE(facade->hasOldControl());
    {
        std::lock_guard lock(recorder.m);
        // The new control's give-up, then the old control's first answer; the record carries 0 for
        // the type and the connection whatever the control holds.
        EXPECT_EQ(recorder.states[0].allowed, -1);
        EXPECT_EQ(recorder.states[1].allowed, 1);
        EXPECT_EQ(recorder.states[1].available, 1);
        for (const ByomState& s : recorder.states) {
            EXPECT_EQ(s.controlType, 0);
            EXPECT_EQ(s.connected, 0);
        }
    }
    // Releasing the idle new control sends the old protocol's stops once.
    ASSERT_TRUE(eventually([&] { return oldSide->sentCopy().size() >= 3; }));
    EXPECT_EQ(oldSide->sentCopy().mid(0, 3),
              QList<QByteArray>({"CameraAvailabilityCheck", "CameraStop\r\n", "MicrophoneStop"}));
    facade->startMicphone(44100, 1);
    ASSERT_TRUE(eventually([&] { return facade->getIsMicPhoneRuning() == 1; }));
    EXPECT_TRUE(oldSide->sentCopy().contains("MicrophoneStart"));
}

TEST_F(ByomControllerTest, AReceiverWithTheNewControlNeverMeetsTheOldOne)
{
    newSide->answer = [](const QByteArray&, int) { return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1})")); };
    make();
    facade->init("10.77.0.10");
    ASSERT_TRUE(eventually([&] { return recorder.count() >= 1; }));
    switches.sync([] {}); // a switch the report asked for has run by now
    EXPECT_FALSE(facade->hasOldControl());
    EXPECT_EQ(facade->getControlType(), 1);
    EXPECT_EQ(oldSide->connects, 0);
    facade->unInit();
    EXPECT_EQ(facade->getControlType(), -1);
    EXPECT_FALSE(facade->hasNewControl());
}

TEST_F(ByomControllerTest, AStopBeforeTheSwitchRunsKeepsTheBridgeStopped)
{
    newSide->refuse = true;
    make();
    facade->setDelegate(nullptr);
    facade->init("10.77.0.10");
    facade->unInit(); // may come before or after the failure report: no old control may outlive it
    switches.sync([] {}); // the new control has ended: a switch its report asked for has run by now
    EXPECT_FALSE(facade->hasOldControl());
    EXPECT_EQ(facade->getControlType(), -1);
}

TEST(ByomControllerNoControl, AnswersWithoutAControl)
{
    ByomController facade;
    EXPECT_EQ(facade.getControlType(), -1);
    EXPECT_EQ(facade.getIsCameraRunning(), 0);
    facade.quitByom();
    facade.unInit();
    EXPECT_EQ(facade.getControlType(), -1);
}

} // namespace
