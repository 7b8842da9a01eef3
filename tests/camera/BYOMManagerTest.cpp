/*
 * Runs the camera manager against a fake receiver, with fake driver, decoder and audio parts that
 * write their calls into one journal. The journal shows what the manager passed on and in which
 * order, while the receiver keeps the requests that went out. Replies from the receiver come back
 * as states, which reach the delegate only when the fake main runner is run. The controller has to
 * outlive the manager, so the fixture builds it first and destroys it last.
 */
#include "camera/BYOMManager.h"
#include "TestSupport.h"

#include "FakeByomLink.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

using namespace quorix::camera;
using namespace quorix::camera::test;
using namespace std::chrono_literals;

namespace {

struct Journal {
    std::mutex m;
    QStringList calls;
    void add(const QString& c)
    {
        // Adding locks, so parts called from different threads can share the journal without
        // corrupting the list.
        std::lock_guard lock(m);
        calls << c;
    }
};

struct FakeInstaller : VariVidDrvInstaller {
    Journal* j;
    bool installed = false;
    explicit FakeInstaller(Journal* journal) : j(journal) {}
    bool isCamDrvInstalled() override { return installed; }
    // Only records the call and leaves installed as it was, so a test decides by itself when the
    // driver counts as present.
    void installCamDrv() override { j->add("install"); }
};
struct FakeDecoder : CameraFeedControl {
    Journal* j;
    explicit FakeDecoder(Journal* journal) : j(journal) {}
    void decodeFrameData(const uint8_t*, int32_t length, int32_t flag, const QString&) override
    {
        j->add(QString("decode %1 %2").arg(length).arg(flag));
    }
    void setupCamPack() override { j->add("setup"); }
    void teardownCamPack() override { j->add("teardown"); }
};
struct FakeAudio : MicrophoneSink {
    Journal* j;
    explicit FakeAudio(Journal* journal) : j(journal) {}
    void reInitResampleHandle(int64_t type) override { j->add(QString("resample %1").arg(type)); }
    void sendAudioDataToDriver(const QByteArray& pcm) override { j->add(QString("pcm %1").arg(pcm.size())); }
};

struct StateSink : BYOMManagerOperator {
    std::vector<ByomState> states;
    // Copies the state, so a test can still read it after the callback's pointer has gone. The
    // pointer must not be null.
    void byomStatusChangedEvent(const ByomState* state) override { states.push_back(*state); }
};

struct BYOMManagerTest : ::testing::Test {
    // Declared first and therefore destroyed last, after the manager that was given its runner.
    quorix::test::FakeTiming timing;
    Journal journal;
    FakeInstaller* installer = nullptr;
    std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>();
    std::unique_ptr<ByomController> facade;
    std::unique_ptr<BYOMManager> manager;

    // Called by the tests and not from a SetUp, so a test can prepare the receiver's answer
    // beforehand.
    void make()
    {
        ByomController::Options options;
        options.newControl.makeLink = fakeLinks(receiver);
        facade = std::make_unique<ByomController>(options);
        manager = std::make_unique<BYOMManager>(
            [this] {
                BYOMManager::Parts parts;
                auto i = std::make_unique<FakeInstaller>(&journal);
                // The manager takes ownership of the parts. This raw pointer lets a test flip
                // installed and is valid only as long as the manager lives.
                installer = i.get();
                parts.installer = std::move(i);
                parts.decoder = std::make_unique<FakeDecoder>(&journal);
                parts.audio = std::make_unique<FakeAudio>(&journal);
                return parts;
            },
            facade.get(), &timing.runner());
    }
    void TearDown() override
    {
        // Stopped while the controller and the fake parts still exist.
        if (manager)
            manager->stopBYOM();
        // The manager borrows the controller: it goes first.
        manager.reset();
        facade.reset();
    }
};

TEST_F(BYOMManagerTest, InstallsAtCreationAndSetsTheFeedUpOnlyWhenInstalled)
{
    make();
    EXPECT_EQ(journal.calls, QStringList({"install"}));
    // The driver does not count as installed yet, so this call leaves no entry. The single "setup"
    // in the journal comes from the second call.
    manager->setupCam();
    installer->installed = true;
    manager->setupCam();
    manager->teardownCam();
    EXPECT_EQ(journal.calls, QStringList({"install", "setup", "teardown"}));
}

TEST_F(BYOMManagerTest, AsksForTheCameraAndTheNewControlsMicrophoneRateAndHandsStatesOnAsCopies)
{
    receiver->answer = [](const QByteArray&, int) {
        return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1,"byom_rx_command":"byom_rx_allow"})"));
    };
    make();
    StateSink sink;
    manager->setDelegate(&sink);
    manager->openBYOM(false, true); // no control yet: nothing is asked
    manager->startBYOM("10.77.0.10");
    manager->openBYOM(true, true);
    // The requests do not have to be out when openBYOM returns, so the test polls for the
    // microphone request. The camera request must have been sent by then as well.
    ASSERT_TRUE(eventually([&] {
        const auto sent = receiver->sentCopy();
        return std::any_of(sent.begin(), sent.end(), [](const QByteArray& r) { return r.contains("Command: 4\r\n"); });
    }));
    bool sawCamera = false, sawMic = false;
    for (const QByteArray& r : receiver->sentCopy()) {
        // The texts match the request byte for byte, including the tab after each colon, and all
        // of them must occur in the same request.
        sawCamera |= r.contains("Command: 1\r\n") && r.contains("\"byom_tx_width\":\t1280") && r.contains("\"byom_tx_fps\":\t30");
        sawMic |= r.contains("Command: 4\r\n") && r.contains("\"byom_tx_sample\":\t44100") && r.contains("\"byom_tx_channel\":\t1");
    }
    EXPECT_TRUE(sawCamera);
    EXPECT_TRUE(sawMic);
    EXPECT_TRUE(manager->isBYOMCameraRuning());
    EXPECT_TRUE(sink.states.empty()); // only on the main runner
    // A state may be posted after the runner was last drained, so each poll runs it again until
    // one arrives.
    ASSERT_TRUE(eventually([&] {
        timing.runUntilIdle();
        return !sink.states.empty();
    }));
    // Both fields follow from the reply set up above: byom_rx_allow gives allowed 1, and the
    // availability of 1 is carried over.
    EXPECT_EQ(sink.states[0].allowed, 1);
    EXPECT_EQ(sink.states[0].available, 1);
}

TEST_F(BYOMManagerTest, PassesUnitsAndAudioOnAndPreparesTheConverterOnlyForARunningControl)
{
    make();
    const uint8_t unit[4] = {0, 0, 0, 1};
    // The boolean reaches the decoder as a number: false is logged as flag 0 and true as 1.
    manager->decodeCameraFrame(unit, 4, false, "10.77.0.10");
    manager->decodeCameraFrame(unit, 4, true, "10.77.0.10");
    manager->resetResampleValue(); // no control: the previous converter stays
    manager->sendAudioData(QByteArray(1024, 0));
    receiver->answer = [](const QByteArray&, int) { return FakeReceiver::reply(newReply("{}")); };
    manager->startBYOM("10.77.0.10");
    // Now a control is running, so the converter is prepared. The journal has one "resample 1",
    // after the audio entry, which shows that the earlier call did nothing.
    manager->resetResampleValue();
    EXPECT_EQ(journal.calls, QStringList({"install", "decode 4 0", "decode 4 1", "pcm 1024", "resample 1"}));
}

} // namespace
