// The link ping on a fake clock with a fake echo: the cadence of the echoes, the levels their
// replies give, the 3 s time-out and what a stop leaves behind.
#include "LogCapture.h"
#include "platform/testing/FakeIcmpEcho.h"
#include "platform/testing/FakeTiming.h"
#include "session/LinkPing.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using namespace std::chrono_literals;

// Runs a LinkPing on fake time, so nothing here waits or uses the network. The fixture gives the
// ping a callback that appends to levels, the fake clock's timing and a factory that hands over a
// fake echo while a raw pointer to it stays behind. Tests move the clock, inject replies through
// that pointer and read levels. A reply merely queues work, so the runner has to run before its
// level appears. The last two tests pass factories of their own, so that the set-up fails.
class LinkPingTest : public ::testing::Test {
protected:
    std::shared_ptr<LinkPing> start(const QString& host = QStringLiteral("10.77.0.9"))
    {
        auto ping = LinkPing::create([this](SignalLevel level) { levels.push_back(level); }, timing.timing(),
                                     [this](const QString& h, net::IcmpEchoDelegate* delegate) {
                                         auto made = std::make_unique<test::FakeIcmpEcho>(h, delegate);
                                         // Taken before the return gives the echo to the ping. The
                                         // fixture does not own it, so the pointer is good only
                                         // while the ping keeps that echo.
                                         echo = made.get();
                                         return made;
                                     });
        ping->pingTV(host);
        return ping;
    }

    test::FakeTiming timing;
    test::FakeIcmpEcho* echo = nullptr;
    std::vector<SignalLevel> levels;
};

TEST_F(LinkPingTest, SendsAtOnceThenEveryPointNineSecondsAndRepliesGiveTheirLevel)
{
    auto ping = start();
    ASSERT_TRUE(echo);
    EXPECT_TRUE(echo->started);
    EXPECT_EQ(echo->host, "10.77.0.9");
    EXPECT_EQ(echo->sent, (std::vector<uint16_t> {0}));
    // 899 ms and then 1 ms put the clock on both sides of the 900 ms step, so a send that is early
    // or late by a millisecond shows.
    timing.advance(899ms);
    EXPECT_EQ(echo->sent.size(), 1u);
    timing.advance(1ms);
    EXPECT_EQ(echo->sent, (std::vector<uint16_t> {0, 1}));

    struct Case {
        double rttSeconds;
        SignalLevel level;
    } cases[] = {{0.010, SignalLevel::Green}, {0.070, SignalLevel::Yellow}};
    for (const auto& c : cases) {
        // The clock stands at 900 ms in the first round, so this answers echo 1. The advance below
        // brings echo 2 at 1800 ms for the second round, and echo 3 at 2700 ms. Echo 0 stays
        // unanswered throughout.
        echo->reply(echo->sent.back(), c.rttSeconds);
        EXPECT_TRUE(levels.empty()) << "replies are reported on the runner, not on the echo's thread";
        timing.runUntilIdle();
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels.back(), c.level);
        levels.clear();
        timing.advance(900ms);
    }
    timing.advance(300ms); // 3 s after echo 0, which had no reply
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red});
    levels.clear();
    echo->reply(0, 0.01); // too late, however fast
    timing.runUntilIdle();
    // The late reply is reported again as Red, not dropped: levels was emptied after the time-out,
    // so this is a second report for echo 0.
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red});
}

TEST_F(LinkPingTest, AnEchoWithoutReplyTimesOutRedAfterThreeSeconds)
{
    test::LogCapture log;
    auto ping = start();
    // Set after start(), because echo 0 goes out inside pingTV. The sends at 900, 1800 and 2700 ms
    // then fail.
    echo->sendError = QStringLiteral("no route"); // only echo 0 goes out
    timing.advance(2999ms);
    // Three failed sends lie behind this point and gave no level; a failure to send is logged
    // only.
    EXPECT_TRUE(levels.empty());
    timing.advance(1ms);
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red});
    EXPECT_TRUE(log->contains("ping didTimeoutWithSummary : 10.77.0.9 #0"));
    EXPECT_TRUE(log->contains("ping didFailToSendPingWithSummary : 10.77.0.9 #1 (no route)"));

    echo->sendError.clear();
    levels.clear();
    // The clock moves from 3000 to 3900 ms, past the send at 3600 ms, which works again. Had the
    // failed send at 900 ms been given a time-out, it would fall due here and add a second Red.
    timing.advance(900ms);
    echo->reply(echo->sent.back(), 0.150);
    timing.runUntilIdle();
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red}) << "above 100 ms";
    // Stops further echoes from going out. Otherwise those sent from 4500 ms on would time out
    // within the 5 s and hide whether the answered one did.
    echo->sendError = QStringLiteral("no route");
    timing.advance(5s);
    EXPECT_EQ(levels.size(), 1u) << "an answered echo does not time out";
}

TEST_F(LinkPingTest, AStopEndsTheEchoAndNothingOfItArrivesAfterwards)
{
    auto ping = start();
    test::FakeIcmpEcho* first = echo;
    ping->pingTV(QStringLiteral("10.77.0.10"));
    EXPECT_EQ(echo, first) << "one echo while pinging";
    // The reply is queued but not yet run, so the stop has to discard work that is already on the
    // runner as well as its timers.
    first->reply(0, 0.01); // on its way to the runner when the stop comes
    ping->stopPing();
    EXPECT_FALSE(ping->isPinging());
    timing.advance(10s);
    EXPECT_TRUE(levels.empty());
    // With no level in 10 s, well past the 3 s time-out, and nothing pending, neither the send
    // timer nor a time-out survived the stop.
    EXPECT_EQ(timing.runner().pendingCount(), 0u);
}

TEST_F(LinkPingTest, AnEchoThatCannotBeSetUpLeavesThePingIdle)
{
    test::LogCapture log;
    auto ping = LinkPing::create([this](SignalLevel level) { levels.push_back(level); }, timing.timing(),
                                 [](const QString& h, net::IcmpEchoDelegate* delegate) {
                                     auto made = std::make_unique<test::FakeIcmpEcho>(h, delegate);
                                     made->setupError = QStringLiteral("Operation not permitted");
                                     return made;
                                 });
    ping->pingTV(QStringLiteral("10.77.0.9"));
    EXPECT_FALSE(ping->isPinging());
    EXPECT_TRUE(log->contains("failed to start ping (Operation not permitted)"));
    EXPECT_EQ(timing.runner().pendingCount(), 0u);
}

// An echo the system refuses (an ordinary user where ICMP sockets are not allowed): the round trip
// is timed by the port probe instead, at the same pace and with the same levels, and the switch is
// logged once however often the ping starts again.
TEST_F(LinkPingTest, WhereTheEchoIsRefusedTheProbeTimesTheRoundTripWithTheSameLevels)
{
    test::LogCapture log;
    int echoesMade = 0;
    test::FakeIcmpEcho* probe = nullptr;
    auto ping = LinkPing::create([this](SignalLevel level) { levels.push_back(level); }, timing.timing(),
        [&](const QString& h, net::IcmpEchoDelegate* delegate) {
            ++echoesMade;
            auto made = std::make_unique<test::FakeIcmpEcho>(h, delegate);
            made->setupError = QStringLiteral("Permission denied");
            return made;
        },
        [&](const QString& h, net::IcmpEchoDelegate* delegate) {
            auto made = std::make_unique<test::FakeIcmpEcho>(h, delegate);
            probe = made.get();
            return made;
        });
    // The second round shows that the refusal is remembered across stopPing: the probe is used at
    // once, and neither the echo factory nor the log line is reached again.
    for (int start = 0; start < 2; ++start) {
        ping->pingTV(QStringLiteral("10.77.0.9"));
        ASSERT_TRUE(ping->isPinging());
        ASSERT_TRUE(probe && probe->started);
        EXPECT_EQ(probe->sent.size(), 1u) << "the first probe goes at once";
        timing.advance(900ms);
        EXPECT_EQ(probe->sent.size(), 2u) << "then every 0.9 s";

        const struct {
            double milliseconds;
            SignalLevel level;
        } cases[] = {{49.9, SignalLevel::Green}, {50, SignalLevel::Yellow}, {100, SignalLevel::Yellow},
                     {100.1, SignalLevel::Red}};
        for (const auto& c : cases) {
            // Cleared before each reply, not after, because the unanswered probe sent at 0 ms
            // times out at 3000 ms, during the advance that ends the third case. Its Red must not
            // count for the fourth.
            levels.clear();
            probe->reply(probe->sent.back(), c.milliseconds / 1000.0);
            timing.runUntilIdle();
            EXPECT_EQ(levels, std::vector<SignalLevel> {c.level}) << c.milliseconds << " ms";
            timing.advance(900ms);
        }
        levels.clear();
        timing.advance(3s); // the probe after the last answered one, and those since, are lost
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.front(), SignalLevel::Red);
        ping->stopPing();
    }
    EXPECT_EQ(echoesMade, 1) << "a refused echo is not tried again";
    EXPECT_EQ(log->count("no ICMP echo here (Permission denied); timing the round trip by UDP datagrams to port 33434"), 1);
    EXPECT_FALSE(log->contains("failed to start ping"));
}

} // namespace
} // namespace quorix
