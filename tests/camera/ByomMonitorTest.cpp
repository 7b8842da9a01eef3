/*
 * Runs the old protocol's worker against scripted receivers and checks the texts it sends, the
 * states it reports and the waits it takes. The ByomMonitorTest cases run the worker loop on the
 * test thread with a fake clock, so seconds of waiting pass at once and the order of texts is
 * exact. There the receiver's answer function picks each reply by text or index, and a pause
 * limit, a pause hook or the worker's own give-up ends the loop. The ByomMonitorThreads cases
 * start the real thread, for what a fake clock cannot show: pacing on a real socket and a prompt
 * stop.
 */
#include "camera/ByomMonitor.h"
#include "TestSupport.h"

#include "FakeByomLink.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace quorix::camera;
using namespace quorix::camera::test;
using namespace std::chrono_literals;

namespace {

struct ByomMonitorTest : ::testing::Test, ByomWorkerBench<ByomMonitor> {
    ByomMonitorTest() : ByomWorkerBench(100) {}

    // The worker gets a plain pointer to reports, which therefore has to outlive it. Requests and
    // the pause limit are set after this call but before the loop runs.
    ByomMonitor& make()
    {
        worker = std::make_unique<ByomMonitor>("10.77.0.10", 8600, &ByomReports::callback, &reports, options());
        return *worker;
    }
};

TEST_F(ByomMonitorTest, ChecksAtOnceThenEveryOneAndAHalfSecondsAndReportsOnlyChanges)
{
    // The index counts the texts received, so each check gets the next entry; past the end the
    // answer is "1".
    const QList<QByteArray> answers = {"0", "1", "1", "1", "0", "10"};
    receiver->answer = [&](const QByteArray&, int index) {
        return FakeReceiver::reply(answers.value(index, "1"));
    };
    // A check is due every 1.5 s, which is 30 waits of 50 ms. Five intervals after the immediate
    // first check make six checks, at 0, 1.5, 3, 4.5, 6 and 7.5 s.
    pauseLimit = 30 * 5 + 1; // 7.5 s of 50 ms waits
    make().runWorkerInPlace();
    const auto sent = receiver->sentCopy();
    ASSERT_EQ(sent.size(), 6);
    for (const QByteArray& text : sent)
        EXPECT_EQ(text, "CameraAvailabilityCheck");
    // Six answers give four reports, as the repeated "1" is silent. A "0" as the first answer
    // reports allowed 1 and available 0, but a "0" after a "1" reports -1 for both. The final "10"
    // counts as 1.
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
        // Texts 0 to 2 are the first check and the two starts, so index 3 is the check that comes
        // 1.5 s later.
        if (index == 3) // the availability check after the starts: the receiver drops the link
            return FakeReceiver::close();
        return FakeReceiver::reply(text == "CameraAvailabilityCheck" ? "1" : "ok");
    };
    make();
    worker->setCameraRequest(true, true);
    worker->setMicRequest(true, true);
    // The second check falls due after 30 waits, so 40 leave room for the lost link, the reconnect
    // and the repeated starts.
    pauseLimit = 40;
    worker->runWorkerInPlace();
    const auto sent = receiver->sentCopy();
    ASSERT_GE(sent.size(), 6);
    EXPECT_EQ(sent.mid(0, 3), QList<QByteArray>({"CameraAvailabilityCheck", "CameraStart\n1280x720", "MicrophoneStart"}));
    // Nobody asks again after the loss: the worker itself repeats the starts for media that were
    // running.
    EXPECT_EQ(sent.mid(4, 2), QList<QByteArray>({"CameraStart\n1280x720", "MicrophoneStart"})); // the restart
    EXPECT_TRUE(worker->isCameraRunning());
    EXPECT_EQ(receiver->connects, 2);
}

// No pause limit is needed, since the worker ends by itself at the fourth failure. The report is
// held back until stop(), so the list is still empty when the loop returns.
TEST_F(ByomMonitorTest, TheFourthFailedConnectInItsLifeEndsItAndTheGiveUpIsReportedAtStop)
{
    receiver->refuse = true;
    make().runWorkerInPlace();
    EXPECT_EQ(receiver->connects, 4);
    EXPECT_TRUE(worker->gaveUp());
    EXPECT_TRUE(reports.states.empty());
    worker->stop();
    ASSERT_EQ(reports.states.size(), 1u);
    EXPECT_EQ(reports.states[0].connected, 0);
}

TEST_F(ByomMonitorTest, AReceiverThatAcceptsAndClosesIsReconnectedAfterGrowingWaits)
{
    // Every connection is accepted and closed before its reply; from the eighth connection on,
    // the receiver answers the first check, then closes again.
    receiver->answer = [&](const QByteArray&, int index) {
        // Each of the first seven connections carries one check, so index 7 is the first text on
        // the eighth connection.
        return index == 7 ? FakeReceiver::reply("1") : FakeReceiver::close();
    };
    std::vector<int64_t> waits; // after lost links (the 50 ms waits between passes left out)
    ByomMonitor::Options options = this->options();
    options.pause = [&](std::chrono::milliseconds ms) {
        if (ms != ByomMonitor::kPassWait)
            waits.push_back(ms.count());
        // The fake clock moves only here; without this the next check on the eighth connection
        // would never fall due.
        timing.clock().advance(ms);
        if (receiver->connects >= 10)
            worker->requestEnd();
    };
    worker = std::make_unique<ByomMonitor>("10.77.0.10", 8600, &ByomReports::callback, &reports, options);
    worker->runWorkerInPlace();
    // 100 ms doubling to 2 s; the reply on the eighth connection starts the waits afresh.
    EXPECT_EQ(waits, (std::vector<int64_t>{100, 200, 400, 800, 1600, 2000, 2000, 100, 200}));
    EXPECT_FALSE(worker->gaveUp()); // connecting never failed
}

// The same on a real socket: a loopback listener that accepts and closes every connection.
TEST(ByomMonitorThreads, AReceiverThatAcceptsAndClosesIsNotHammered)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    // The port was left at 0, so the system picked a free one; it is read back here for the
    // monitor to connect to.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done) {
            pollfd fd{listener, POLLIN, 0};
            // The short timeout lets the thread look at done again. A blocking accept would keep
            // join() waiting once the monitor has stopped connecting.
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                ++accepted;
                ::close(connection);
            }
        }
    });
    ByomReports reports;
    std::chrono::steady_clock::duration tookForFour{};
    {
        ByomMonitor monitor("127.0.0.1", ntohs(address.sin_port), &ByomReports::callback, &reports);
        const auto start = std::chrono::steady_clock::now();
        monitor.start();
        // An ASSERT would leave the test here with the acceptor still joinable, and destroying
        // such a thread ends the program. EXPECT lets the code below reach join().
        EXPECT_TRUE(quorix::test::waitUntil([&] { return accepted.load() >= 4; }, 5000));
        tookForFour = std::chrono::steady_clock::now() - start;
        monitor.stop();
    }
    done = true;
    acceptor.join();
    ::close(listener);
    // Waits of 100, 200 and 400 ms came between the four connections.
    EXPECT_GE(tookForFour, 700ms);
}

TEST(ByomMonitorThreads, StopEndsAWorkerWaitingForAReplyAtOnce)
{
    auto receiver = std::make_shared<FakeReceiver>();
    auto reading = std::make_shared<std::atomic<bool>>(false);
    ByomMonitor::Options options;
    // Connecting and sending succeed at once, so the worker goes straight to a read that ignores
    // its timeout. Only interrupt() can end that read, which makes the test show that stop() calls
    // it.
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
                // The flag is tested under the lock, so an interrupt that comes just before the
                // wait is not missed.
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
    ByomReports reports;
    ByomMonitor monitor("10.77.0.10", 8600, &ByomReports::callback, &reports, options);
    monitor.start();
    // Stopping earlier could catch the worker before its read and prove nothing.
    ASSERT_TRUE(quorix::test::waitUntil([&] { return reading->load(); })); // the worker waits for a reply
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

} // namespace
