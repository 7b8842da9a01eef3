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

class LinkPingTest : public ::testing::Test {
protected:
    std::shared_ptr<LinkPing> start(const QString& host = QStringLiteral("10.77.0.9"))
    {
        auto ping = LinkPing::create([this](SignalLevel level) { levels.push_back(level); }, timing.timing(),
                                     [this](const QString& h, net::IcmpEchoDelegate* delegate) {
                                         auto made = std::make_unique<test::FakeIcmpEcho>(h, delegate);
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
    timing.advance(899ms);
    EXPECT_EQ(echo->sent.size(), 1u);
    timing.advance(1ms);
    EXPECT_EQ(echo->sent, (std::vector<uint16_t> {0, 1}));

    struct Case {
        double rttSeconds;
        SignalLevel level;
    } cases[] = {{0.010, SignalLevel::Green}, {0.070, SignalLevel::Yellow}};
    for (const auto& c : cases) {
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
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red});
}

TEST_F(LinkPingTest, AnEchoWithoutReplyTimesOutRedAfterThreeSeconds)
{
    test::LogCapture log;
    auto ping = start();
    echo->sendError = QStringLiteral("no route"); // only echo 0 goes out
    timing.advance(2999ms);
    EXPECT_TRUE(levels.empty());
    timing.advance(1ms);
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red});
    EXPECT_TRUE(log->contains("ping didTimeoutWithSummary : 10.77.0.9 #0"));
    EXPECT_TRUE(log->contains("ping didFailToSendPingWithSummary : 10.77.0.9 #1 (no route)"));

    echo->sendError.clear();
    levels.clear();
    timing.advance(900ms);
    echo->reply(echo->sent.back(), 0.150);
    timing.runUntilIdle();
    EXPECT_EQ(levels, std::vector<SignalLevel> {SignalLevel::Red}) << "above 100 ms";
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
    first->reply(0, 0.01); // on its way to the runner when the stop comes
    ping->stopPing();
    EXPECT_FALSE(ping->isPinging());
    timing.advance(10s);
    EXPECT_TRUE(levels.empty());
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

} // namespace
} // namespace quorix
