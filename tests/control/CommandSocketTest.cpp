// The command socket against a simulated receiver's port 8121: "auth" first on every connection,
// the commands' exact bytes, the two answers gathered across reads, time-outs, and the reconnect
// rules with their pauses. Time-outs and pauses run on the fixture's fake clock, the sockets on its
// in-memory network.
#include "ChannelFixture.h"

#include "control/QuorixGlobalCommands.h"
#include "control/QXDeviceCommand.h"

#include "model/QuorixGlobal.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;
using Answer = sim::SimCommandServer::Answer;

namespace {
// Expected opening block of a connection. Blocks in these tests are lines ended by CRLF and closed
// by an empty line, so the text ends in two CRLF pairs. The last word of the second line is the
// default for the setting tested below.
const QByteArray kAuth = "auth\r\nsdcard 56000 quorixm\r\n\r\n";
}

class CommandSocketTest : public FakeNetworkChannelTest {
protected:
    CommandSocketTest() { settleWithoutWaiting(); }
};

TEST_F(CommandSocketTest, AuthIsTheFirstBlockOnEveryConnection)
{
    makeCurrent(false);
    connectCommandSocket();
    QXDeviceCommand::TVMirrorStart();
    auto& sim = receiver.commands();
    // The count of 2 is "auth" plus TVMirrorStart, so the simulated receiver records the auth
    // block as a command like the others. Tests below that count commands on a fresh connection
    // rely on this too.
    ASSERT_TRUE(pump([&] { return sim.commands().size() == 2; }));

    // The receiver drops the link; the client reconnects, and "auth" opens the new connection too.
    sim.dropConnections();
    // An accepted connection may not have delivered its bytes yet, so the wait also asks for a
    // full auth block's length. The count is tested first because connectionBytes()[1] exists only
    // once the second connection does.
    ASSERT_TRUE(advanceUntil([&] { return sim.acceptedConnections() == 2 && sim.connectionBytes()[1].size() >= kAuth.size(); }, 2s));
    for (const QByteArray& bytes : sim.connectionBytes())
        EXPECT_TRUE(bytes.startsWith(kAuth)) << bytes.toStdString();
    // Full equality, unlike the prefix check above, also shows that nothing came between "auth"
    // and the command or after it.
    EXPECT_EQ(sim.connectionBytes()[0], kAuth + "TVMirrorStart\r\n0\r\n\r\n");
}

TEST_F(CommandSocketTest, TheAuthWordIsASetting)
{
    // authBlock() is read without a socket: it picks up the stored word on the next call and falls
    // back to the default once the key is removed.
    UserDefaults::standard().setValue("QuorixAuthWord", "roomkey");
    EXPECT_EQ(QXGlobalSocket::authBlock(), QByteArray("auth\r\nsdcard 56000 roomkey\r\n\r\n"));
    UserDefaults::standard().remove("QuorixAuthWord");
    EXPECT_EQ(QXGlobalSocket::authBlock(), kAuth);
}

TEST_F(CommandSocketTest, CommandsSendTheirBlocks)
{
    connectCommandSocket();
    // Each row pairs a call with the exact bytes it must produce. The colour travels as a signed
    // 32-bit decimal: 0xFFFF0000 is 4294901760, and less 4294967296 that gives -65536. Coordinates
    // are printed with six decimals, and the %20 in the file path goes out as given, not decoded.
    const struct {
        std::function<void()> send;
        QByteArray block;
    } cases[] = {
        {[] { QXDeviceCommand::sayByeBye(); }, "sayByebye\r\nTest Mac\r\n\r\n"},
        {[] { QXDeviceCommand::sayHello(); }, "sayHello\r\nTest Mac\r\n3\r\n\r\n"},
        {[] { QXDeviceCommand::OpenFile("/Data/Users/me/a%20b.pdf", "application/pdf"); },
         "Openfile\r\nOpen /Data/Users/me/a%20b.pdf application/pdf\r\n\r\n"},
        {[] { QXDeviceCommand::TVMirrorStart(); }, "TVMirrorStart\r\n0\r\n\r\n"},
        {[] { QXDeviceCommand::TVMirrorStop(); }, "TVMirrorStop\r\n0\r\n\r\n"},
        {[] { QXDeviceCommand::TVMirrorStartV2(); }, "TVMirrorStartV2\r\n0\r\n\r\n"},
        {[] { QXDeviceCommand::TVMirrorStopV2(); }, "TVMirrorStopV2\r\n0\r\n\r\n"},
        {[] { QXDeviceCommand::TVScreenCapStart(); }, "TVScreenCapStart\r\n0\r\n\r\n"},
        {[] { QXDeviceCommand::sendKeyMsg(112); }, "KEYEVENT\r\n112\r\n\r\n"},
        {[] { QXDeviceCommand::clearAnnotation(); }, "CLEAR\r\ntrue\r\n\r\n"},
        {[] { QuorixGlobalCommands::startOrStopAnnotation(1); }, "DRAW\r\n1\r\n\r\n"},
        {[] { QuorixGlobalCommands::setAnnotationColor(int32_t(0xFFFF0000u), 4); }, "PEN_STYLE\r\n-65536\r\n4\r\n\r\n"},
        {[] { QuorixGlobalCommands::sendMsgAction(0, 640.0f, 360.0f); }, "PAINT_MSG\r\n0 640.000000 360.000000\r\n\r\n"},
        {[] { QuorixGlobalCommands::inputKeyBoard(1, 2, "hi"); }, "CONTENT\r\n1\r\n2 hi\r\n\r\n"},
    };
    auto& sim = receiver.commands();
    for (const auto& c : cases) {
        // The count is taken afresh for each row because the auth block and the earlier rows are
        // already in the list. Waiting for exactly one more makes back() the block this row sent.
        const size_t before = sim.commands().size();
        c.send();
        ASSERT_TRUE(pump([&] { return sim.commands().size() == before + 1; })) << c.block.toStdString();
        EXPECT_EQ(sim.commands().back().raw, c.block);
    }
    // The DRAW row with 1 switched the flag on and no later row touched it. The stop call is
    // checked without pumping, so the flag must change inside the call and not wait for the
    // network.
    EXPECT_TRUE(QuorixGlobal::getIsAnnotation());
    QuorixGlobalCommands::startOrStopAnnotation(0);
    EXPECT_FALSE(QuorixGlobal::getIsAnnotation());
}

TEST_F(CommandSocketTest, CommandsThatNeedWhatIsMissingSendNothing)
{
    connectCommandSocket();
    // Without the client name sayByeBye() has nothing for its second line, and the OpenFile() call
    // below lacks its content type. Both must drop the command whole and not send a block with an
    // empty field.
    UserDefaults::standard().remove("QuorixMacClientName");
    QXDeviceCommand::sayByeBye();
    QXDeviceCommand::OpenFile("/a", "");
    // A valid command serves as a marker. Had either call before it sent a block, that block would
    // take index 1, right after "auth", and the name check below would fail.
    QXDeviceCommand::sendKeyMsg(3);
    auto& sim = receiver.commands();
    ASSERT_TRUE(pump([&] { return sim.commands().size() == 2; }));
    EXPECT_EQ(sim.commands()[1].name, "KEYEVENT");
}

TEST_F(CommandSocketTest, ServerInfoWholeAndCutAcrossReads)
{
    connectCommandSocket();
    // Both ways of answering run over the same connection, so the second pass also shows that
    // nothing left from the first reply gets into the next one.
    for (Answer how : {Answer::Whole, Answer::Split}) {
        receiver.commands().setServerInfoAnswer(how);
        int calls = 0;
        std::optional<QXError> error;
        QByteArray reply;
        QXDeviceCommand::getServerInfo([&](const std::optional<QXError>& e, const QByteArray& r) {
            ++calls;
            error = e;
            reply = r;
        });
        ASSERT_TRUE(pump([&] { return calls > 0; }));
        settle(); // a second call would show up here
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error);
        // The JSON parses only when complete. In the split case a callback fired on the first
        // piece would give an empty object and so an empty name.
        EXPECT_EQ(QJsonDocument::fromJson(reply).object().value("name").toString(), "Sim Receiver");
    }
    EXPECT_EQ(receiver.commands().commandsNamed("getServerInfo").front().raw, QByteArray("getServerInfo\r\n1\r\n\r\n"));
}

TEST_F(CommandSocketTest, SilentReceiverGivesTimeOutAfterOnePointFourSeconds)
{
    connectCommandSocket();
    receiver.commands().setServerInfoAnswer(Answer::Silent);
    int calls = 0;
    std::optional<QXError> error;
    QXDeviceCommand::getServerInfo([&](const std::optional<QXError>& e, const QByteArray&) {
        ++calls;
        error = e;
    });
    // The request must have reached the receiver before the clock moves; the later silence is then
    // the receiver's and not that of an unsent command.
    ASSERT_TRUE(pump([&] { return receiver.commands().commandsNamed("getServerInfo").size() == 1; }));
    // Stopping 1 ms short and then adding it pins the limit from both sides: nothing at 1399 ms,
    // the time-out at 1400 ms.
    timing.advance(1399ms);
    EXPECT_EQ(calls, 0);
    timing.advance(1ms);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(error, QXError::timeOut());
    EXPECT_EQ(error->code, 102);
}

TEST_F(CommandSocketTest, PasswordAnswers)
{
    connectCommandSocket();
    // "error" says whether the time-out is expected, "accepted" what the callback's flag must be.
    // Both "failed" and the spelling "falied" count as a refusal, and "password falied" shows that
    // the decision is also found inside a longer text.
    const struct {
        QByteArray text;
        Answer how;
        bool error;
        bool accepted;
    } cases[] = {
        {"success", Answer::Whole, false, true},
        {"failed", Answer::Whole, false, false},
        {"falied", Answer::Whole, false, false},
        {"success", Answer::Split, false, true},   // "succ" then "ess"
        {"password falied", Answer::Split, false, false},
        {"success", Answer::Silent, true, false},  // silence: the time-out answers
        {"ok", Answer::Whole, true, false},        // no decision in the answer: the time-out answers too
    };
    for (const auto& c : cases) {
        receiver.commands().setPasswordReply(c.text);
        receiver.commands().setPasswordAnswer(c.how);
        int calls = 0;
        std::optional<QXError> error;
        bool accepted = false;
        QXDeviceCommand::checkDevPwd("4821", [&](const std::optional<QXError>& e, bool ok) {
            ++calls;
            error = e;
            accepted = ok;
        });
        if (c.error) { // only the 3 s time-out answers
            // c refers to an element of cases, so &c - cases is its row index. Each row sends one
            // request: for "ok", row 6 counting from 0, seven requests must have arrived.
            ASSERT_TRUE(pump([&] { return receiver.commands().commandsNamed("CHECKPASSWORD").size() == size_t(&c - cases + 1); }));
            // Gives the client the chance to read "ok" before the count is checked, so zero calls
            // means the text was read and found undecided, not that it was still on its way.
            settle();
            EXPECT_EQ(calls, 0) << c.text.toStdString();
            timing.advance(2999ms);
            EXPECT_EQ(calls, 0) << c.text.toStdString();
            timing.advance(1ms);
        }
        // Rows without an error get here with the clock unmoved, so their callback can only come
        // from the receiver's answer.
        ASSERT_TRUE(pump([&] { return calls > 0; })) << c.text.toStdString();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(bool(error), c.error) << c.text.toStdString();
        if (error) {
            EXPECT_EQ(*error, QXError::timeOut());
        }
        // A time-out must also report false; a caller that looks only at the flag then never takes
        // silence for a correct password.
        EXPECT_EQ(accepted, c.accepted) << c.text.toStdString();
    }
    EXPECT_EQ(receiver.commands().commandsNamed("CHECKPASSWORD").front().raw, QByteArray("CHECKPASSWORD\r\n4821\r\n\r\n"));
}

TEST_F(CommandSocketTest, ALaterCommandReplacesThePendingCallback)
{
    connectCommandSocket();
    receiver.commands().setServerInfoAnswer(Answer::Silent);
    int calls = 0;
    QXDeviceCommand::getServerInfo([&](const std::optional<QXError>&, const QByteArray&) { ++calls; });
    // The key command expects no answer, yet sending it discards the callback that getServerInfo()
    // left waiting.
    QXDeviceCommand::sendKeyMsg(4);
    settle();
    // 1800 ms is well past the 1400 ms limit of getServerInfo(). The replaced callback gets
    // neither a reply nor a time-out, so a caller can't count on being called once another command
    // has followed.
    timing.advance(1800ms);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QXGlobalSocket::sharedInstance().hasReadDataCb());
}

TEST_F(CommandSocketTest, WithoutAddressOrPortNothingStarts)
{
    // An empty address and a zero port are each refused on their own, with the other argument
    // valid. The call returns false at once and leaves neither a socket nor the connecting state
    // behind.
    EXPECT_FALSE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut("", 8121, 3.0));
    EXPECT_FALSE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut(kReceiverIp, 0, 3.0));
    EXPECT_FALSE(QXGlobalSocket::getSocket());
    EXPECT_FALSE(QXGlobalSocket::sharedInstance().isConnecttingSocket());
}

TEST_F(CommandSocketTest, RefusedAttemptsRetryWithPausesForThreeSecondsThenReport)
{
    receiver.stop(); // nothing listens: every attempt is refused at once
    ChannelLog log;
    NotificationLog posted({"TcpSocketdidDisconnectNotification"});
    ASSERT_TRUE(QXGlobalSocket::sharedInstance().createSocketWithTimerOut(kReceiverIp, 8121, 3.0));
    const auto attempts = [&] { return log.count("connect socket ip = 127.0.0.2 ,port = 8121"); };
    const auto drops = [&] { return log.count("8121 DidDisconnect"); };
    // Each refusal is retried after a pause of 100 ms since its attempt began, never sooner.
    while (posted.count("TcpSocketdidDisconnectNotification") == 0 && secondsSinceStart() < 10) {
        // An attempt logs one line when it starts and one when it is refused, so equal counts mean
        // none is still open. Only then does the pause measured below have a fixed start.
        ASSERT_TRUE(pump([&] { return drops() == attempts(); }));
        // The last refusal posts the notification instead of planning a retry. Without leaving
        // here, the loop would step the clock and wait for an attempt that never comes.
        if (posted.count("TcpSocketdidDisconnectNotification"))
            break;
        const int before = attempts();
        timing.advance(99ms);
        EXPECT_EQ(attempts(), before);
        timing.advance(1ms);
        ASSERT_EQ(attempts(), before + 1);
    }
    // Exactly one report is due for the whole series, not one per refusal. This also fails if the
    // loop ended on its 10 s bound without any report.
    ASSERT_EQ(posted.count("TcpSocketdidDisconnectNotification"), 1);
    // The limit is checked when an attempt fails: the refusal at 3.0 s is still followed by a
    // retry, and the one at 3.1 s ends the series. That makes 3.1 / 0.1 + 1 = 32 attempts.
    EXPECT_GT(secondsSinceStart(), 3.0);
    EXPECT_LE(secondsSinceStart(), 3.2);
    EXPECT_EQ(attempts(), 32); // at 0, 0.1, ... 3.1 s
    EXPECT_FALSE(QXGlobalSocket::sharedInstance().isConnecttingSocket());
    EXPECT_TRUE(posted.first("TcpSocketdidDisconnectNotification")->object.isValid());
}

TEST_F(CommandSocketTest, PasswordsAndTypedTextNeverReachTheLog)
{
    connectCommandSocket();
    ChannelLog log;
    bool done = false;
    QXDeviceCommand::checkDevPwd("Tr0ub4dor", [&](const std::optional<QXError>&, bool) { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    // The command's name must be in the log; otherwise the missing password below would prove
    // nothing, as the command might not have been logged at all.
    EXPECT_GE(log.count("CHECKPASSWORD"), 1);
    EXPECT_EQ(log.count("Tr0ub4dor"), 0) << log.lines().join('\n').toStdString();

    // Typed text is logged by its length only.
    const size_t before = receiver.commands().commands().size();
    // The text has 22 characters, all ASCII, hence the 22 bytes expected in the log line below.
    QuorixGlobalCommands::inputKeyBoard(1, 19, "my secret is swordf1sh");
    ASSERT_TRUE(pump([&] { return receiver.commands().commands().size() == before + 1; }));
    EXPECT_EQ(log.count("swordf1sh"), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("22 bytes of typed text"), 1);
}

TEST_F(CommandSocketTest, AFloodOfUnaskedReadsIsLoggedOnceInTenSecondsWithACount)
{
    connectCommandSocket();
    ChannelLog log;
    auto& sim = receiver.commands();
    // 30 s of a receiver writing 10 unasked lines a second.
    for (int i = 0; i < 300; ++i) {
        sim.sendToAll("NOTIFY " + QByteArray::number(i) + "\r\n\r\n");
        // Lets the client read each line before the next one is sent, so that lines are not joined
        // into one read and the clock moves 100 ms per line.
        settle();
        timing.advance(100ms);
    }
    settle();
    const int reads = log.count("8121 socket read = NOTIFY");
    // The lines go out from 0 to 29.9 s, so one entry per ten seconds gives entries at about 0, 10
    // and 20 s. A fourth is tolerated.
    EXPECT_GE(reads, 3);
    EXPECT_LE(reads, 4);
    // An entry tells how many reads were skipped before it. The first has none before it, so one
    // entry fewer carries the count.
    EXPECT_EQ(log.count("unasked reads before it not logged"), reads - 1);

    // The reply to a request is logged as ever, whatever came just before it.
    bool answered = false;
    QXDeviceCommand::getServerInfo([&](const std::optional<QXError>& e, const QByteArray&) { answered = !e; });
    ASSERT_TRUE(pump([&] { return answered; }));
    // This counts reads of every kind, while "reads" counted only NOTIFY lines. The sum holds only
    // if the reply added its own entry although the quiet period was still running.
    EXPECT_EQ(log.count("8121 socket read = "), reads + 1) << log.lines().join('\n').toStdString();
}

TEST_F(CommandSocketTest, ReconnectRulesAfterADrop)
{
    auto& sim = receiver.commands();
    // A receiver without moderator while the device list is on screen: no reconnect.
    auto device = makeCurrent(false);
    connectCommandSocket();
    EXPECT_TRUE(device->isConnect());
    QXGlobalSocket::sharedInstance().setHaveBackDevlist(true);
    sim.dropConnections();
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    // 600 ms is longer than the 0.5 s pause before a first reconnect, so a wrongly planned one
    // would show up in the connection count.
    advanceSettling(600ms, 200ms);
    EXPECT_EQ(sim.acceptedConnections(), 1);

    // A moderator receiver whose master-control channel stopped reconnecting: no reconnect either.
    QXGlobalSocket::sharedInstance().setHaveBackDevlist(false);
    device->setHaveHostModel(true);
    connectCommandSocket();
    ConnectManage::sharedConnectManage().setRemoveReConnect(true);
    sim.dropConnections();
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    advanceSettling(600ms, 200ms);
    EXPECT_EQ(sim.acceptedConnections(), 2);

    // A moderator receiver heard from recently: reconnects.
    ConnectManage::sharedConnectManage().setRemoveReConnect(false);
    ConnectManage::sharedConnectManage().setReciveBordCastTime(timing.clock().now());
    connectCommandSocket();
    sim.dropConnections();
    // Three connections were opened by the explicit connect calls in this test, so the fourth is
    // the client's own reconnect.
    EXPECT_TRUE(advanceUntil([&] { return sim.acceptedConnections() == 4 && device->isConnect(); }, 2s));
}

TEST_F(CommandSocketTest, ASessionsRefusingReceiverIsAskedLessAndLessOftenAndReconnectedWhenItReturns)
{
    auto device = makeCurrent(false);
    connectCommandSocket();
    ChannelLog log;
    receiver.stop(); // the link drops, and from now on 8121 refuses
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    // The first attempts are logged in full, later ones with one line each.
    const auto attempts = [&] { return log.count("connect socket ip = ") + log.count("8121 attempt "); };
    // Holds the fake-clock time of each attempt; the gaps between neighbours are checked below.
    std::vector<double> at;
    // The condition returns false every time, so the clock runs the full 60 s while attempts are
    // noted. ASSERT_FALSE expects just this running out.
    ASSERT_FALSE(advanceUntil([&] {
        if (attempts() > int(at.size()))
            at.push_back(secondsSinceStart());
        return false;
    }, 60s));
    RecordProperty("attempts_in_60s", attempts());
    RecordProperty("log_lines_in_60s", int(log.lines().size()));
    // With the first attempt 0.5 s after the drop, the next follow at 1.5, 3.5, 7.5 and 15.5 s and
    // then every 8 s up to 55.5 s. That is ten, and the bounds leave room on both sides.
    EXPECT_LE(attempts(), 15);
    EXPECT_GE(attempts(), 8);
    EXPECT_LE(log.lines().size(), 40) << log.lines().join('\n').toStdString();
    // The gaps double from 0.5 s and stay at 8 s.
    for (size_t i = 1; i < at.size(); ++i) {
        // The 0.5 s pause lies before the first attempt, so the gap at i = 1 is already 1 s; then
        // come 2, 4 and 8 s. Capping the exponent at 5 keeps the shift small however many attempts
        // there are.
        const double expected = std::min(0.5 * double(1 << std::min<size_t>(i, 5)), 8.0);
        EXPECT_NEAR(at[i] - at[i - 1], expected, 0.15) << "gap before attempt " << i + 1;
    }

    QString error;
    ASSERT_TRUE(receiver.start(QHostAddress(kReceiverIp), {}, &error)) << error.toStdString();
    const double reopened = secondsSinceStart();
    // The receiver may return just after a refused attempt, so the wait has to cover the longest
    // pause of 8 s.
    ASSERT_TRUE(advanceUntil([&] { return device->isConnect(); }, 8s));
    EXPECT_LE(secondsSinceStart() - reopened, 8.1);
    EXPECT_EQ(log.count("didConnectToHost after"), 1);

    // Connected for 10 s, the pacing starts again from 0.5 s.
    advanceWithIo(timing, QXGlobalSocket::kSettledAfter);
    const int before = attempts();
    receiver.commands().dropConnections();
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    // 400 ms stays short of the fresh 0.5 s pause, so no attempt may start yet. The 1 s allowed
    // afterwards would be too little if the pacing were still at 8 s.
    timing.advance(400ms);
    settle();
    EXPECT_EQ(attempts(), before);
    ASSERT_TRUE(advanceUntil([&] { return device->isConnect(); }, 1s));
}

TEST_F(CommandSocketTest, AReceiverThatAcceptsAndClosesIsAskedLessAndLessOften)
{
    auto device = makeCurrent(false);
    connectCommandSocket();
    auto& sim = receiver.commands();
    // Set before the drop, so that the very first reconnect is already accepted and closed.
    sim.setCloseOnAccept(true);
    sim.dropConnections();
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    // Each connection is accepted, so connecting alone must not start the pacing afresh.
    std::vector<double> at;
    advanceUntil([&] {
        // One is taken off for the connection opened at the start of the test, which is not a
        // reconnect.
        while (sim.acceptedConnections() - 1 > int(at.size()))
            at.push_back(secondsSinceStart());
        return false;
    }, 30s);
    RecordProperty("connects_in_30s", int(at.size()));
    // Connects at 0.5, 1.5, 3.5, 7.5, 15.5 and 23.5 s make six in 30 s. If each accepted
    // connection reset the pause to 0.5 s, there would be dozens.
    EXPECT_LE(at.size(), 8u);
    EXPECT_GE(at.size(), 5u);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_NEAR(at[i] - at[i - 1], std::min(0.5 * double(1 << i), 8.0), 0.15) << "gap before connect " << i + 1;

    // The receiver works again: reconnected within the back-off's step.
    sim.setCloseOnAccept(false);
    const double back = secondsSinceStart();
    // isConnect() tells only the client's side; the count of open connections confirms that the
    // receiver kept this one.
    ASSERT_TRUE(advanceUntil([&] { return device->isConnect() && sim.openConnections() == 1; }, 9s));
    EXPECT_LE(secondsSinceStart() - back, 8.1);

    // A complete answer shows the receiver works: the next drop is retried after 0.5 s.
    bool answered = false;
    QXDeviceCommand::getServerInfo([&](const std::optional<QXError>& e, const QByteArray&) { answered = !e; });
    ASSERT_TRUE(pump([&] { return answered; }));
    const int connections = sim.acceptedConnections();
    sim.dropConnections();
    ASSERT_TRUE(pump([&] { return !device->isConnect(); }));
    // No reconnect within 400 ms, then one within the next 200 ms: together they bracket the 0.5 s
    // pause. Here the answer alone resets the pacing, without the 10 s of connection used in the
    // test above.
    advanceSettling(400ms, 100ms);
    EXPECT_EQ(sim.acceptedConnections(), connections);
    ASSERT_TRUE(advanceUntil([&] { return sim.acceptedConnections() == connections + 1; }, 200ms));
}

namespace {
// Counts what a direct-cast socket delivers (on its own serial queue).
struct DirectCastDelegate : net::AsyncSocketDelegate {
    // Atomic because the callbacks run on the socket's queue while the test thread polls the
    // counts.
    std::atomic<int> connected{0};
    std::atomic<int> reads{0};
    void socketDidConnectToHost(net::AsyncSocket&, const QString&, quint16) override { ++connected; }
    void socketDidReadData(net::AsyncSocket&, const QByteArray&, long) override { ++reads; }
};
} // namespace

TEST_F(CommandSocketTest, DirectCastSocketIsReplacedAndFeedsOnlyTheNewest)
{
    // Clears any socket left from before, so that the send on the next line really finds none.
    QuorixGlobalCommands::dropDirectCastSocket();
    QuorixGlobalCommands::directCastSendCommandToReceive("OPTIONS * RTSP/1.0\r\n\r\n"); // no socket: nothing

    // The receiver's side: a listener on 51060 that keeps every link with what it received.
    struct Links : net::AsyncSocketDelegate {
        void socketDidAcceptNewSocket(net::AsyncSocket&, std::shared_ptr<net::AsyncSocket> s) override
        {
            // The tag is the index this link is about to take in both vectors: it is read before
            // push_back, so the first link gets 0. The two vectors must grow together for tags to
            // stay valid.
            s->readData(net::AsyncSocket::kNoTimeout, long(ends.size()));
            ends.push_back(s);
            received.emplace_back();
        }
        void socketDidReadData(net::AsyncSocket& s, const QByteArray& data, long tag) override
        {
            received[size_t(tag)] += data;
            // A read request delivers once, so the next one is issued here with the same tag;
            // otherwise later data on this link would go unnoticed.
            s.readData(net::AsyncSocket::kNoTimeout, tag);
        }
        std::vector<std::shared_ptr<net::AsyncSocket>> ends;
        std::vector<QByteArray> received;
    } links;
    auto server = network().createSocket(&links);
    ASSERT_TRUE(server->acceptOnInterface(kReceiverIp, 51060));
    DirectCastDelegate first;
    DirectCastDelegate second;
    ASSERT_TRUE(QuorixGlobalCommands::createDirectCastTcpSocket(kReceiverIp, 51060, &first));
    // Waiting for the first link before creating the second fixes the order: ends[0] belongs to
    // the replaced socket and ends[1] to the newest.
    ASSERT_TRUE(pump([&] { return links.ends.size() == 1 && first.connected == 1; }));
    ASSERT_TRUE(QuorixGlobalCommands::createDirectCastTcpSocket(kReceiverIp, 51060, &second));
    ASSERT_TRUE(pump([&] { return links.ends.size() == 2 && second.connected == 1; }));

    // The old link is written to first. Once the newer message has arrived and things have
    // settled, a zero count for the first delegate means its message was withheld, not late.
    links.ends[0]->writeData("{\"command\":768}", -1, 0);
    links.ends[1]->writeData("{\"command\":769}", -1, 0);
    ASSERT_TRUE(pump([&] { return second.reads == 1; }));
    settle();
    EXPECT_EQ(first.reads, 0);

    QuorixGlobalCommands::directCastSendCommandToReceive("OPTIONS * RTSP/1.0\r\n\r\n");
    ASSERT_TRUE(pump([&] { return !links.received[1].isEmpty(); }));
    // Exactly one copy: the command given before any socket existed was dropped and not kept for a
    // later connection.
    EXPECT_EQ(links.received[1], QByteArray("OPTIONS * RTSP/1.0\r\n\r\n"));
    EXPECT_TRUE(links.received[0].isEmpty());
    // The socket goes while "second", the local delegate it reports to, still exists.
    QuorixGlobalCommands::dropDirectCastSocket();
}
