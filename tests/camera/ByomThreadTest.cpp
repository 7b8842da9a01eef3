/*
 * Runs the new control's worker on the test thread against a scripted receiver and a fake clock,
 * and checks what it sends, reports and waits for. Each request goes to the receiver's answer
 * function, whose reply steers the next step: server information, then permission, then the
 * waiting starts, with heartbeats in between. The pause function moves the clock, and there a test
 * can also change the receiver or end the loop. Starts, pause limits and scripts have to be in
 * place before runWorkerInPlace(), which returns only when the worker has ended.
 */
#include "camera/ByomThread.h"

#include "FakeByomLink.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

using namespace quorix::camera;
using namespace quorix::camera::test;
using namespace std::chrono_literals;

namespace {

// Gives the command number as text, or OPTIONS for a heartbeat, which has no Command header. The 9
// is the length of "Command: ", so "Command: 32" followed by a line end gives "32". A request with
// neither gives an empty array.
QByteArray commandOf(const QByteArray& request)
{
    const qsizetype at = request.indexOf("Command: ");
    if (request.startsWith("OPTIONS"))
        return "OPTIONS";
    return at < 0 ? QByteArray() : request.mid(at + 9, request.indexOf('\r', at) - at - 9);
}

// The control's worker on the test thread, against a scripted receiver, on a fake clock.
struct ByomThreadTest : ::testing::Test, ByomWorkerBench<ByomThread> {
    ByomThreadTest() : ByomWorkerBench(200) {}

    ByomThread& make()
    {
        worker = std::make_unique<ByomThread>("10.77.0.10", &ByomReports::callback, &reports, options());
        return *worker;
    }
    QList<QByteArray> commands()
    {
        QList<QByteArray> out;
        for (const QByteArray& r : receiver->sentCopy())
            out << commandOf(r);
        return out;
    }
};

// A receiver that was never reached gets a single attempt and one report with connected 0. That
// differs from a link lost after it had worked, which is retried.
TEST_F(ByomThreadTest, AFirstConnectThatFailsReportsGivingUpOnceAndEnds)
{
    receiver->refuse = true;
    make().runWorkerInPlace();
    ASSERT_EQ(reports.states.size(), 1u);
    EXPECT_EQ(reports.states[0].controlType, 1);
    EXPECT_EQ(reports.states[0].connected, 0);
    EXPECT_EQ(receiver->connects, 1);
}

TEST_F(ByomThreadTest, AsksServerInformationFirstThenBeatsOnceASecondWithRisingCSeq)
{
    pauseLimit = 35; // 3.5 s of waiting
    make().runWorkerInPlace();
    const auto sent = receiver->sentCopy();
    ASSERT_GE(sent.size(), 4);
    EXPECT_TRUE(sent[0].startsWith("SETUP rtsp://10.77.0.10 RTSP/1.0\r\nCSeq: 0\r\n"));
    EXPECT_EQ(commandOf(sent[0]), "32");
    // The first heartbeat follows the server information at once, so beats at about 0, 1, 2 and 3
    // s make four within 3.5 s.
    EXPECT_EQ(commands().mid(1), QList<QByteArray>({"OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS"}));
    EXPECT_TRUE(sent[1].contains("CSeq: 1\r\n"));
    // Both kinds of request share one counter: the server information took 0, so the fourth
    // heartbeat carries 4.
    EXPECT_TRUE(sent[4].contains("CSeq: 4\r\n"));
}

TEST_F(ByomThreadTest, PermissionComesFirstThenCameraThenMicrophoneAfterTheReceiverAllows)
{
    receiver->answer = [](const QByteArray& request, int) {
        const QByteArray c = commandOf(request);
        if (c == "32")
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1})"));
        if (c == "16")
            return FakeReceiver::reply(newReply(R"({"byom_rx_command":"byom_rx_allow"})"));
        return FakeReceiver::reply(newReply("{}"));
    };
    make();
    // Both starts are queued before the loop runs and must wait there until permission has been
    // asked for and given.
    worker->startCamera(1280, 720, 30);
    worker->startMicphone(44100, 1);
    pauseLimit = 3;
    worker->runWorkerInPlace();
    // The permission round ends with its heartbeat; the starts follow the receiver's allow.
    EXPECT_EQ(commands().mid(0, 5), QList<QByteArray>({"32", "16", "OPTIONS", "1", "4"}));
    EXPECT_EQ(worker->isCameraRunning(), 1);
    EXPECT_EQ(worker->isMicRunning(), 1);
    // The server information brings the first report and the receiver's allow the second, which
    // still holds the availability learned from the first reply.
    ASSERT_EQ(reports.states.size(), 2u);
    EXPECT_EQ(reports.states[1].allowed, 1);
    EXPECT_EQ(reports.states[1].available, 1);
    EXPECT_EQ(reports.states[1].connected, 1);
    // Index 3 is the camera start, after 32, 16 and the heartbeat.
    EXPECT_TRUE(receiver->sentCopy()[3].endsWith("\"byom_tx_fps\":\t30\n}"));
}

// No pause limit is set, as the refusal itself must end the loop. The exact list shows that the
// queued camera start is dropped and never sent.
TEST_F(ByomThreadTest, ADenyEndsTheControlWithoutReconnecting)
{
    receiver->answer = [](const QByteArray& request, int) {
        if (commandOf(request) == "32")
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1})"));
        return FakeReceiver::reply(newReply(R"({"byom_rx_command":"byom_rx_deny"})"));
    };
    make();
    worker->startCamera(1280, 720, 30);
    worker->runWorkerInPlace();
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(receiver->connects, 1);
    EXPECT_EQ(reports.states.back().allowed, 0);
    EXPECT_EQ(commands(), QList<QByteArray>({"32", "16", "OPTIONS"}));
}

TEST_F(ByomThreadTest, StartStopStartBeforeSendingReachesTheReceiverAsStopThenStart)
{
    make();
    worker->startCamera(1280, 720, 30);
    worker->stopCamera();
    worker->startCamera(1280, 720, 30);
    // One start is left and it stands behind the stop. If the second start were ignored as a
    // duplicate, the stop would come last and the camera would stay off.
    EXPECT_EQ(worker->waitingCommands(), (std::vector<int32_t>{2, 1}));
}

TEST_F(ByomThreadTest, ACommandAskedAgainWhileItIsOnTheWireIsKept)
{
    bool toggled = false;
    receiver->answer = [this, &toggled](const QByteArray& request, int) {
        const QByteArray c = commandOf(request);
        // The exchange makes this happen once; otherwise every camera start would queue another
        // stop and start, without end.
        if (c == "1" && !std::exchange(toggled, true)) {
            // The user turns the camera off and on again while the first start is answered.
            worker->stopCamera();
            worker->startCamera(1280, 720, 30);
        }
        // Allowing in the very first reply makes a permission request needless, so 16 is missing
        // from the expected list.
        if (c == "32")
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1,"byom_rx_command":"byom_rx_allow"})"));
        return FakeReceiver::reply(newReply("{}"));
    };
    make();
    worker->startCamera(1280, 720, 30);
    pauseLimit = 2;
    worker->runWorkerInPlace();
    // If the reply to the first start also cleared the start queued meanwhile, the list would end
    // with 2 and leave the camera off.
    EXPECT_EQ(commands().mid(0, 4), QList<QByteArray>({"32", "1", "2", "1"}));
}

TEST_F(ByomThreadTest, ALostLinkIsReconnectedWithGrowingBackOffAndTheRunningMediaAskedAgain)
{
    receiver->answer = [this](const QByteArray& request, int index) {
        const QByteArray c = commandOf(request);
        // Requests 0 to 2 are 32, 1 and 4, so index 3 is the heartbeat after them. Refusing as
        // well as closing makes the following reconnects fail.
        if (index == 3) { // the receiver goes away after the first starts
            std::lock_guard lock(receiver->mutex);
            receiver->refuse = true;
            return FakeReceiver::close();
        }
        if (c == "32")
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1,"byom_rx_command":"byom_rx_allow"})"));
        return FakeReceiver::reply(newReply("{}"));
    };
    std::vector<std::chrono::milliseconds> waits;
    make();
    worker->startCamera(1280, 720, 30);
    worker->startMicphone(44100, 1);
    auto fakePause = [&](std::chrono::milliseconds ms) {
        waits.push_back(ms);
        timing.clock().advance(ms);
        // The first wait follows the close and the next six follow failed connects. Opening up
        // during the seventh lets the attempt right after it succeed.
        if (waits.size() == 7) { // back again
            std::lock_guard lock(receiver->mutex);
            receiver->refuse = false;
        }
        // Three more waits give the reconnected worker time to repeat its requests before the loop
        // ends.
        if (waits.size() >= 10)
            worker->requestEnd();
    };
    ByomThread::Options options = this->options();
    options.pause = fakePause;
    worker = std::make_unique<ByomThread>("10.77.0.10", &ByomReports::callback, &reports, options);
    worker->startCamera(1280, 720, 30);
    worker->startMicphone(44100, 1);
    worker->runWorkerInPlace();
    // 32, 1, 4, OPTIONS (closed) → a wait of 0.1 s after the close, then, as reconnecting fails,
    // 0.2, 0.4, 0.8, 1.6, 2 s...
    ASSERT_GE(waits.size(), 7u);
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 7),
              (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms}));
    for (const ByomState& s : reports.states)
        EXPECT_NE(s.connected, 0); // never gives up once connected
    const QList<QByteArray> sent = commands();
    // The search starts at 1 to skip the 32 of the first connection. The next 32 marks the new
    // link, where the whole exchange starts over.
    const qsizetype again = sent.indexOf("32", 1);
    ASSERT_GT(again, 0);
    EXPECT_EQ(sent.mid(again, 3), QList<QByteArray>({"32", "1", "4"}));
}

TEST_F(ByomThreadTest, AReceiverThatAcceptsAndClosesIsPacedAndLoggedOnceThenReconnectedInAStep)
{
    // For 30 s the receiver accepts every connection and closes it before its reply; then it
    // works again.
    std::atomic<bool> closing{true};
    std::optional<quorix::Clock::TimePoint> answeredAt;
    receiver->answer = [&](const QByteArray&, int) {
        if (closing.load())
            return FakeReceiver::close();
        if (!answeredAt)
            answeredAt = timing.clock().now();
        return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":1,"byom_rx_command":"byom_rx_allow"})"));
    };
    const auto start = timing.clock().now();
    std::vector<std::chrono::milliseconds> waits;
    int connectsIn30s = 0;
    quorix::Clock::TimePoint backAt{};
    ByomThread::Options options = this->options();
    // The receiver recovers inside a wait, so backAt is the moment that wait ends and the next
    // attempt should be the one answered.
    options.pause = [&](std::chrono::milliseconds ms) {
        if (closing.load())
            waits.push_back(ms);
        timing.clock().advance(ms);
        if (closing.load() && timing.clock().now() - start >= 30s) {
            connectsIn30s = receiver->connects;
            backAt = timing.clock().now();
            closing = false;
        }
        // One more second on the fake clock shows that the answered link is kept and not
        // reconnected.
        if (answeredAt && timing.clock().now() - *answeredAt >= 1s)
            worker->requestEnd();
    };
    worker = std::make_unique<ByomThread>("10.77.0.10", &ByomReports::callback, &reports, options);
    ::testing::internal::CaptureStdout();
    worker->runWorkerInPlace();
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStdout());

    ASSERT_GE(waits.size(), 7u);
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 7),
              (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms}));
    RecordProperty("connects_in_30s", connectsIn30s);
    // By the waits alone, the first five add up to 3.1 s and fourteen more of 2 s reach 31.1 s, so
    // about 19 connections fit. Without the pacing there would be far more.
    EXPECT_LE(connectsIn30s, 20);
    // Back again: the next attempt, within the 2 s step, is answered and the link is kept.
    ASSERT_TRUE(answeredAt.has_value());
    EXPECT_LE(*answeredAt - backAt, 2000ms);
    EXPECT_EQ(receiver->connects, connectsIn30s + 1);
    EXPECT_EQ(reports.states.back().allowed, 1);
    // Each error line of the lost links once, then one count of those left out.
    EXPECT_EQ(log.count("SetupCommand read data error = (32)"), 1) << log.toStdString();
    EXPECT_EQ(log.count("byom socket closed by the receiver"), 1);
    EXPECT_EQ(log.count("Setup command = byom_tx_get_serverinfo"), 1);
    EXPECT_EQ(log.count("byom link works again"), 1);
}

// A missing reply to a heartbeat does not count as a lost link: after 10 s there is still only the
// first connection.
TEST_F(ByomThreadTest, HeartbeatsAnsweredBySilenceKeepTheLink)
{
    pauseLimit = 100; // 10 s
    make().runWorkerInPlace();
    EXPECT_EQ(receiver->connects, 1);
    EXPECT_GE(commands().count("OPTIONS"), 9);
}

TEST_F(ByomThreadTest, WithoutCameraTheWaitingStartsAreKeptUntilItComesBack)
{
    std::atomic<bool> cameraBack{false};
    receiver->answer = [&](const QByteArray& request, int) {
        // Permission is already given here, so the missing camera is the only thing that holds the
        // start back.
        if (commandOf(request) == "32")
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":"0","byom_rx_command":"byom_rx_allow"})"));
        if (cameraBack.load())
            return FakeReceiver::reply(newReply(R"({"byom_tx_avalible":"2"})"));
        return FakeReceiver::reply(newReply("{}"));
    };
    onPause = [&](int n) {
        // The fifteenth wait is about 1.5 s in, after heartbeats have gone out without a camera.
        // The reply to the next one, at about 2 s, brings the news, well before the limit of 30
        // waits.
        if (n == 15)
            cameraBack = true;
    };
    pauseLimit = 30;
    make();
    worker->startCamera(1280, 720, 30);
    worker->runWorkerInPlace();
    const QList<QByteArray> sent = commands();
    const qsizetype start = sent.indexOf("1");
    ASSERT_GT(start, 0);
    EXPECT_GE(sent.mid(0, start).count("OPTIONS"), 1); // only heartbeats while the camera was missing
    // The number is kept as received, not reduced to 1.
    EXPECT_EQ(worker->available(), 2);
}

} // namespace
