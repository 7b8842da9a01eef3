#include "camera/ByomMonitor.h"
#include "TestSupport.h"

#include "FakeByomLink.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace quorix::camera;
using namespace quorix::camera::test;
using namespace std::chrono_literals;

namespace {

struct Reports {
    std::vector<ByomState> states;
    static void callback(ByomState state, void* context) { static_cast<Reports*>(context)->states.push_back(state); }
};

struct ByomMonitorTest : ::testing::Test {
    quorix::test::FakeTiming timing;
    std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>();
    Reports reports;
    std::unique_ptr<ByomMonitor> monitor;
    int pauses = 0;
    int pauseLimit = 100;
    std::function<void(int)> onPause;

    ByomMonitor& make()
    {
        ByomMonitor::Options options;
        options.makeLink = fakeLinks(receiver);
        options.clock = &timing.clock();
        options.pause = [this](std::chrono::milliseconds ms) {
            timing.clock().advance(ms);
            if (onPause)
                onPause(pauses);
            if (++pauses >= pauseLimit)
                monitor->requestEnd();
        };
        monitor = std::make_unique<ByomMonitor>("10.77.0.10", 8600, &Reports::callback, &reports, options);
        return *monitor;
    }
};

TEST_F(ByomMonitorTest, ChecksAtOnceThenEveryOneAndAHalfSecondsAndReportsOnlyChanges)
{
    const QList<QByteArray> answers = {"0", "1", "1", "1", "0", "10"};
    receiver->answer = [&](const QByteArray&, int index) {
        return FakeReceiver::reply(answers.value(index, "1"));
    };
    pauseLimit = 30 * 5 + 1; // 7.5 s of 50 ms waits
    make().runWorkerInPlace();
    const auto sent = receiver->sentCopy();
    ASSERT_EQ(sent.size(), 6);
    for (const QByteArray& text : sent)
        EXPECT_EQ(text, "CameraAvailabilityCheck");
    ASSERT_EQ(reports.states.size(), 4u);
    EXPECT_EQ(std::make_pair(reports.states[0].allowed, reports.states[0].available), std::make_pair(1, 0));
    EXPECT_EQ(std::make_pair(reports.states[1].allowed, reports.states[1].available), std::make_pair(1, 1));
    EXPECT_EQ(std::make_pair(reports.states[2].allowed, reports.states[2].available), std::make_pair(-1, -1));
    EXPECT_EQ(std::make_pair(reports.states[3].allowed, reports.states[3].available), std::make_pair(1, 1));
    EXPECT_EQ(reports.states[0].controlType, 2);
    EXPECT_EQ(reports.states[0].connected, 1);
}

TEST_F(ByomMonitorTest, SendsRequestsWithinAPassAndAsksAgainAfterALostLink)
{
    receiver->answer = [&](const QByteArray& text, int index) {
        if (index == 3) // the availability check after the starts: the receiver drops the link
            return FakeReceiver::close();
        return FakeReceiver::reply(text == "CameraAvailabilityCheck" ? "1" : "ok");
    };
    make();
    monitor->setCameraRequest(true, true);
    monitor->setMicRequest(true, true);
    pauseLimit = 40;
    monitor->runWorkerInPlace();
    const auto sent = receiver->sentCopy();
    ASSERT_GE(sent.size(), 6);
    EXPECT_EQ(sent.mid(0, 3), QList<QByteArray>({"CameraAvailabilityCheck", "CameraStart\n1280x720", "MicrophoneStart"}));
    EXPECT_EQ(sent.mid(4, 2), QList<QByteArray>({"CameraStart\n1280x720", "MicrophoneStart"})); // the restart
    EXPECT_TRUE(monitor->isCameraRunning());
    EXPECT_EQ(receiver->connects, 2);
}

TEST_F(ByomMonitorTest, TheFourthFailedConnectInItsLifeEndsItAndTheGiveUpIsReportedAtStop)
{
    receiver->refuse = true;
    make().runWorkerInPlace();
    EXPECT_EQ(receiver->connects, 4);
    EXPECT_TRUE(monitor->gaveUp());
    EXPECT_TRUE(reports.states.empty());
    monitor->stop();
    ASSERT_EQ(reports.states.size(), 1u);
    EXPECT_EQ(reports.states[0].connected, 0);
}

TEST(ByomMonitorThreads, StopEndsAWorkerWaitingForAReplyAtOnce)
{
    auto receiver = std::make_shared<FakeReceiver>();
    auto reading = std::make_shared<std::atomic<bool>>(false);
    ByomMonitor::Options options;
    options.makeLink = [receiver, reading] {
        // A link whose reads block until interrupted.
        struct Blocking final : ByomLink {
            std::shared_ptr<std::atomic<bool>> reading;
            std::mutex m;
            std::condition_variable cv;
            bool stop = false;
            bool connect(const QString&, uint16_t, std::chrono::milliseconds) override { return true; }
            bool send(const QByteArray&, std::chrono::milliseconds) override { return true; }
            Read receive(QByteArray&, int, std::chrono::milliseconds) override
            {
                *reading = true;
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop; });
                return Read::Error;
            }
            void interrupt() override
            {
                std::lock_guard lock(m);
                stop = true;
                cv.notify_all();
            }
            void close() override {}
            bool isOpen() const override { return true; }
        };
        auto link = std::make_unique<Blocking>();
        link->reading = reading;
        return link;
    };
    Reports reports;
    ByomMonitor monitor("10.77.0.10", 8600, &Reports::callback, &reports, options);
    monitor.start();
    ASSERT_TRUE(quorix::test::waitUntil([&] { return reading->load(); })); // the worker waits for a reply
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

} // namespace
