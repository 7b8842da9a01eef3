// The direct-cast link and the link ping against the simulated receiver, on the fake clock.
#include "SessionFixture.h"

#include "session/DirectCastChannel.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/MasterControlWindows.h"

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

TEST_F(SessionTest, ReceiverCommandsStartAndStopTheCastUnderTheUsersSetting)
{
    // A receiver that writes only its commands, so that no answer shares a read with one.
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(within(4s, [&] { return direct.heartbeats().size() >= 1; }, 1s));
    direct.sendRaw("hello"); // the first chunk of the connection
    settleDirectCast();

    direct.sendCommand(768); // read at once: the heartbeats have left reads waiting
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 1; }));
    EXPECT_TRUE(fake->mirroring);
    ASSERT_TRUE(within(4s, [&] { return direct.heartbeats().back().status == 1; }, 1s));

    direct.sendCommand(768); // while casting: the cast goes on
    settleDirectCast();
    EXPECT_EQ(fake->starts.size(), 1u);
    EXPECT_TRUE(fake->mirroring);

    direct.sendCommand(769);
    ASSERT_TRUE(pump([&] { return fake->stops == 1; }));
    settleDirectCast();
    direct.sendCommand(769); // nothing runs: nothing happens
    settleDirectCast();
    EXPECT_EQ(fake->stops, 1);

    // Asking each time: the invitation window decides, and nothing goes to a moderator.
    UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "false");
    settleDirectCast();
    direct.sendCommand(768);
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(pump([&] { return request->isVisible(); }));
    EXPECT_FALSE(request->answersModerator());
    EXPECT_TRUE(fake->starts.size() == 1);
    request->masterConReq_confirmButton()->click();
    EXPECT_EQ(fake->starts.size(), 2u);
}

TEST_F(SessionTest, ReceiverCommandsAreReassembledAcrossReads)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(within(4s, [&] { return direct.heartbeats().size() >= 1; }, 1s));
    direct.sendRaw("hello"); // the first chunk of the connection
    settleDirectCast();

    // Two commands in one write: the cast starts, then stops.
    direct.sendRaw(R"({"command":768}{"command":769})");
    ASSERT_TRUE(pump([&] { return fake->stops == 1; }));
    EXPECT_EQ(fake->starts.size(), 1u);

    // One command cut across two writes, an answer right behind it.
    direct.sendRaw(R"({"comm)");
    settleDirectCast();
    EXPECT_EQ(fake->starts.size(), 1u);
    direct.sendRaw("and\":768}RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 2; }));
}

TEST_F(SessionTest, TheFirstChunkOfAConnectionIsNotExamined)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    direct.sendCommand(768); // before any heartbeat: read with the connection's first tag
    elapse(1500ms);
    EXPECT_TRUE(fake->starts.empty());
    direct.sendCommand(768);
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 1; }));
}

TEST_F(SessionTest, AReleasedSessionIgnoresLateCommands)
{
    connectSession(false);
    ASSERT_TRUE(within(4s, [&] { return direct.heartbeats().size() >= 2; }, 1s));
    view->cast_disConnectOperator();
    delete view.data();
    direct.sendCommand(768);
    direct.sendCommand(769);
    elapse(500ms);
    EXPECT_TRUE(fake->starts.empty());
    EXPECT_EQ(fake->stops, 0);
}

TEST_F(SessionTest, ASilentReceiverGetsANewConnectionAfterSevenTicksWithCSeqContinuing)
{
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(within(9500ms, [&] { return direct.acceptedConnections() == 2 && !direct.heartbeats().empty()
                                             && direct.heartbeats().back().connection == 2; }, 1s));
    const auto& beats = direct.heartbeats();
    const auto firstOfSecond = std::find_if(beats.begin(), beats.end(), [](const sim::SimHeartbeat& b) { return b.connection == 2; });
    ASSERT_NE(firstOfSecond, beats.begin());
    const auto lastOfFirst = std::prev(firstOfSecond);
    EXPECT_EQ(firstOfSecond->cseq, lastOfFirst->cseq + 1);
    EXPECT_EQ(std::count_if(beats.begin(), beats.end(), [](const sim::SimHeartbeat& b) { return b.connection == 1; }), 6);
    EXPECT_EQ(firstOfSecond->atMs - beats.front().atMs, 6000);
}

TEST_F(SessionTest, PingColoursTheSignal)
{
    connectSession(false);
    // The receiver answers each echo in 1 ms.
    ASSERT_TRUE(within(6s, [&] { return view->session().signalImage() == "ic_signal_green"; })) << view->session().signalImage().toStdString();
    EXPECT_EQ(view->connectSucceed_signalImage()->accessibleName(), "ic_signal_green");
}

} // namespace
} // namespace quorix::test
