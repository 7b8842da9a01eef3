// The master-control channel against a simulated moderator receiver's port 57395: the client
// information, heartbeats, silence and offline rules, the receiver's goodbye, and messages cut by
// the network. The heartbeat, silence and resend timers run on the fixture's fake clock, the sockets
// on its in-memory network.
#include "ChannelFixture.h"

#include <QJsonArray>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;

class MasterControlTest : public FakeNetworkChannelTest {
protected:
    ConnectManage& channel() { return ConnectManage::sharedConnectManage(); }
    sim::SimMasterControlServer& sim() { return receiver.masterControl(); }

    // Opens the channel as the session view does.
    std::shared_ptr<Device> open()
    {
        auto device = makeCurrent(true);
        device->setIsConnect(true);
        channel().setRemoveReConnect(false);
        EXPECT_TRUE(channel().CreateSocket(kReceiverIp, device->heart_beatPort()));
        channel().startChectACK();
        return device;
    }
    int count(const char* key) const { return int(const_cast<MasterControlTest*>(this)->sim().messagesWith(key).size()); }
};

TEST_F(MasterControlTest, ClientInformationOnConnectThenAHeartbeatEverySecond)
{
    NotificationLog log({"ConnectManageConnectSuc", "replyClientInfo"});
    open();
    ASSERT_TRUE(pump([&] { return log.count("replyClientInfo") == 1; }));
    EXPECT_EQ(log.count("ConnectManageConnectSuc"), 1);
    ASSERT_TRUE(pump([&] { return count("heartbeat") == 1; })); // the first one at once
    for (int beat = 2; beat <= 4; ++beat) {
        timing.advance(999ms);
        settle();
        EXPECT_EQ(count("heartbeat"), beat - 1);
        timing.advance(1ms);
        ASSERT_TRUE(pump([&] { return count("heartbeat") == beat; }));
    }

    const auto beats = sim().messagesWith("heartbeat");
    // The first beat carries the counter as it stood, the next ones count up from 0.
    EXPECT_EQ(beats[0].object.value("heartbeat").toInt(), 0);
    EXPECT_EQ(beats[1].object.value("heartbeat").toInt(), 0);
    EXPECT_EQ(beats[2].object.value("heartbeat").toInt(), 1);
    EXPECT_EQ(beats[3].object.value("heartbeat").toInt(), 2);
    // Every message of the client was one JSON object on its own line.
    for (const auto& m : sim().messages())
        EXPECT_FALSE(m.object.isEmpty()) << m.line.toStdString();
    EXPECT_EQ(count("reportClientInfo"), 1); // answered: not sent again
}

TEST_F(MasterControlTest, UnansweredClientInformationIsResentByOneTimer)
{
    sim().setAnswerClientInfo(false);
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    // Two reconnects in a row: each sends the client information again, and each restarts the one
    // resend timer instead of starting a chain of its own.
    for (int i = 0; i < 2; ++i) {
        sim().dropConnections();
        ASSERT_TRUE(advanceUntil([&, i] { return sim().acceptedConnections() == i + 2 && count("reportClientInfo") == i + 2; }, 1s));
    }
    const auto onLastConnection = [&] {
        int n = 0;
        for (const auto& m : sim().messagesWith("reportClientInfo"))
            n += m.connection == 3;
        return n;
    };
    // On connect, then 3 s and 6 s later; nothing from the earlier connections' timers.
    for (int resent = 2; resent <= 3; ++resent) {
        advanceWithIo(timing, 2900ms, 2900ms);
        EXPECT_EQ(onLastConnection(), resent - 1);
        timing.advance(100ms);
        ASSERT_TRUE(pump([&] { return onLastConnection() == resent; }));
    }
    settle();
    EXPECT_EQ(count("reportClientInfo"), 5);
}

TEST_F(MasterControlTest, SilenceReconnectsThenGoesOffline)
{
    // A receiver that hears but never answers.
    sim().setAnswerHeartbeats(false);
    sim().setAnswerClientInfo(false);
    NotificationLog log({"ackTimeOut", "DeviceOffline"});
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));

    // Exactly 6 s without news changes nothing; the first tick after that asks for a new
    // connection and posts "ackTimeOut".
    advanceWithIo(timing, 6s);
    EXPECT_EQ(log.count("ackTimeOut"), 0);
    EXPECT_EQ(sim().acceptedConnections(), 1);
    timing.advance(1s);
    EXPECT_EQ(log.count("ackTimeOut"), 1);
    ASSERT_TRUE(pump([&] { return sim().acceptedConnections() == 2; }));
    EXPECT_EQ(log.count("DeviceOffline"), 0);

    // 36 s without news: offline, for good, at the first silent tick after that.
    advanceWithIo(timing, 28s, 7s);
    EXPECT_EQ(log.count("DeviceOffline"), 0);
    ASSERT_TRUE(advanceUntil([&] { return log.count("DeviceOffline") == 1; }, 8s, 1s));
    EXPECT_GE(secondsSinceStart(), 36.0);
    const auto error = log.first("DeviceOffline")->object.value<QXError>();
    EXPECT_EQ(error.domain, "device offline ,didn't receiveheartbeat for 36 seconds");
    EXPECT_EQ(error.code, 2);
    EXPECT_TRUE(channel().removeReConnect());
    EXPECT_FALSE(channel().isHeartbeatRunning());
    const int connections = sim().acceptedConnections();
    advanceWithIo(timing, 10s, 2s);
    EXPECT_EQ(sim().acceptedConnections(), connections);
    EXPECT_EQ(log.count("DeviceOffline"), 1);
}

TEST_F(MasterControlTest, ADropReconnectsAndTheClientIntroducesItselfAgain)
{
    NotificationLog log({"ConnectManageConnectSuc"});
    open();
    ASSERT_TRUE(pump([&] { return log.count("ConnectManageConnectSuc") == 1 && count("reportClientInfo") == 1; }));
    sim().dropConnections();
    ASSERT_TRUE(advanceUntil([&] { return log.count("ConnectManageConnectSuc") == 2; }, 1s));
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 2; }));
}

TEST_F(MasterControlTest, AReceiverThatAcceptsAndClosesIsPacedLoggedOnceAndStillGoesOfflineOnTime)
{
    NotificationLog log({"DeviceOffline", "replyClientInfo"});
    ChannelLog lines;
    open();
    ASSERT_TRUE(pump([&] { return log.count("replyClientInfo") == 1; }));
    // Fake times of the connections made from now on, sampled every 0.1 s.
    std::vector<double> at;
    const auto collect = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) {
        const int before = sim().acceptedConnections();
        advanceUntil([&] {
            while (sim().acceptedConnections() - before > int(at.size()))
                at.push_back(secondsSinceStart());
            return done();
        }, limit);
    };
    const auto expectGrowingGaps = [&] {
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_NEAR(at[i] - at[i - 1], std::min(0.1 * double(1 << std::min<size_t>(i, 5)), 2.0), 0.15)
                << "gap before connect " << i + 1;
    };

    // 10 s of a receiver that accepts and closes: 100 ms doubling to 2 s between connections.
    sim().setCloseOnAccept(true);
    sim().dropConnections();
    collect(10s, [] { return false; });
    EXPECT_LE(at.size(), 9u);
    EXPECT_GE(at.size(), 7u);
    expectGrowingGaps();
    EXPECT_EQ(log.count("DeviceOffline"), 0);

    // It works again: reconnected within the 2 s step, the run of drops counted in one line.
    sim().setCloseOnAccept(false);
    const double back = secondsSinceStart();
    ASSERT_TRUE(advanceUntil([&] { return sim().openConnections() == 1 && log.count("replyClientInfo") == 2; }, 3s));
    EXPECT_LE(secondsSinceStart() - back, 2.15);
    EXPECT_EQ(lines.count("ConnectManage socket Disconnect"), 1);
    EXPECT_EQ(lines.count("ConnectManage socketDisconnct_reconnct"), 1);
    EXPECT_EQ(lines.count("ConnectManage link works again after"), 1);
    EXPECT_EQ(channel().retryGap(), std::chrono::milliseconds(ConnectManage::kMinRetryGapMs));

    // Accepting and closing again until the silence rule ends the session: still paced, and the
    // session ends when the receiver has been silent for 36 s, as without the pacing.
    sim().setCloseOnAccept(true);
    sim().dropConnections();
    const double heard = std::chrono::duration<double>(channel().reciveBordCastTime() - start_).count();
    at.clear();
    collect(40s, [&] { return log.count("DeviceOffline") == 1; });
    ASSERT_EQ(log.count("DeviceOffline"), 1);
    EXPECT_NEAR(secondsSinceStart() - heard, 36.0, 0.15);
    RecordProperty("connects_until_offline", int(at.size()));
    EXPECT_LE(at.size(), 24u);
    expectGrowingGaps();
    EXPECT_EQ(lines.count("ConnectManage socket Disconnect"), 2);
    EXPECT_EQ(lines.count("ConnectManage link dropped"), 1);
    const int connections = sim().acceptedConnections();
    advanceWithIo(timing, 5s, 1s);
    EXPECT_EQ(sim().acceptedConnections(), connections);
}

TEST_F(MasterControlTest, TheReceiversGoodbyeEndsTheSession)
{
    NotificationLog log({"DeviceOffline", "replyClientInfo"});
    open();
    ASSERT_TRUE(pump([&] { return log.count("replyClientInfo") == 1; }));
    sim().disconnectClient();
    ASSERT_TRUE(pump([&] { return log.count("DeviceOffline") == 1; }));
    const auto error = log.first("DeviceOffline")->object.value<QXError>();
    EXPECT_EQ(error, QXError::disconnectByReceiver());
    sim().dropConnections();
    advanceWithIo(timing, 600ms, 200ms);
    EXPECT_EQ(sim().acceptedConnections(), 1);
}

TEST_F(MasterControlTest, TheClientsGoodbyeMakesTheNextDropFinal)
{
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    ConnectManage::sayWillDisconnect();
    ASSERT_TRUE(pump([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(sim().messagesWith("disconnect").front().object.value("disconnect").toString(), "N");
    sim().dropConnections();
    advanceWithIo(timing, 600ms, 200ms);
    EXPECT_EQ(sim().acceptedConnections(), 1);
}

TEST_F(MasterControlTest, ReportInfoIsAcknowledgedFirst)
{
    NotificationLog log({"reportInfo"});
    auto device = open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    sim().reportInfo({{"deviceName", "Hall"}, {"features", "100000"}, {"rotation", 90}});
    ASSERT_TRUE(pump([&] { return log.count("reportInfo") == 1 && count("replyInfo") == 1; }));
    EXPECT_EQ(device->mDevicename(), "Hall");
    EXPECT_EQ(device->serverRotation(), 90);
    EXPECT_EQ(device->mServer_features(), 1 << 20);
}

TEST_F(MasterControlTest, MessagesCutByTheNetworkArriveWhole)
{
    NotificationLog log({"replyCastRequest", "requestShareFile"});
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    sim().sendInPieces({{"replyCastRequest", 1}}, 4, 40);
    ASSERT_TRUE(pump([&] { return log.count("replyCastRequest") == 1; }));
    sim().sendInPieces({{"requestShareFile", "http://127.0.0.2:8000/f/report.pdf"}, {"mime", "application/pdf"}, {"name", "report.pdf"}}, 5, 40);
    ASSERT_TRUE(pump([&] { return log.count("replyCastRequest") == 1 && log.count("requestShareFile") == 1; }));
    EXPECT_EQ(log.first("replyCastRequest")->object.toInt(), 1);
    EXPECT_EQ(log.first("requestShareFile")->object.toMap().value("name").toString(), "report.pdf");

    // Two messages in one write without line feeds, then one cut inside a text: each reaches its
    // handler, in order.
    sim().sendRaw(R"({"replyCastRequest":0}{"replyCastRequest":2})" "{\"requestShareFile\":\"http://h/a}{b\",");
    ASSERT_TRUE(pump([&] { return log.count("replyCastRequest") == 3; }));
    sim().sendRaw(R"("name":"x.pdf"})");
    ASSERT_TRUE(pump([&] { return log.count("requestShareFile") == 2; }));
    std::vector<int> answers;
    for (const auto& n : log.posted)
        if (n.name == "replyCastRequest")
            answers.push_back(n.object.toInt());
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 2}));

    // Garbage and an oversized line are dropped; the channel goes on.
    sim().sendRaw("}}not json{{\n" + QByteArray(300 * 1024, 'z') + "\n");
    sim().replyCastRequest(0);
    ASSERT_TRUE(pump([&] { return log.count("replyCastRequest") == 4; }));
}

// A bad piece on the link, then ten good messages with their line feeds: the channel hears at least
// nine of them at once, however long the bad piece would have stayed open.
TEST_F(MasterControlTest, ABadPieceCostsThatPieceOnly)
{
    NotificationLog log({"replyCastRequest"});
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    const struct { const char* name; QByteArray bad; } rows[] = {
        {"cut text", R"({"requestShareFile":"http://127.0.0.2:8000/f/rep)"},
        {"open object", "{\"a\":1"},
        {"stray text line", "[warn 2026-12-18 03:00:01 link slow {\n"},
        {"invalid UTF-8", "{\"deviceName\":\"\xff\xfe\"}\n\xc3\x28\n"},
        {"300 KiB without a line feed", "{\"a\":\"" + QByteArray(300 * 1024, 'x')},
    };
    for (const auto& row : rows) {
        const int before = log.count("replyCastRequest");
        sim().sendRaw(row.bad);
        for (int i = 0; i < 10; ++i)
            sim().replyCastRequest(i % 3);
        EXPECT_TRUE(pump([&] { return log.count("replyCastRequest") >= before + 9; })) << row.name;
        settle();
        EXPECT_LE(log.count("replyCastRequest"), before + 10) << row.name;
    }
}

TEST_F(MasterControlTest, AMessageLeftOpenIsGivenUpSoTheMessagesBehindItArrive)
{
    sim().setAnswerHeartbeats(false); // no line feed from the receiver but the ones below
    NotificationLog log({"replyCastRequest", "ackTimeOut"});
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    sim().sendRaw("{\"a\":1");
    settle();
    for (int i = 1; i <= 10; ++i) {
        advanceWithIo(timing, 1s);
        sim().sendRaw(R"({"replyCastRequest":1})");
        settle();
        EXPECT_EQ(log.count("replyCastRequest"), i < 3 ? 0 : i) << "after " << i << " s";
    }
    EXPECT_EQ(log.count("ackTimeOut"), 0); // the messages found count as news
}

TEST_F(MasterControlTest, ReadsThatCompleteNoMessageAreNotNews)
{
    sim().setAnswerHeartbeats(false);
    NotificationLog log({"ackTimeOut", "replyClientInfo"});
    open();
    ASSERT_TRUE(pump([&] { return log.count("replyClientInfo") == 1; }));
    // A receiver that writes only what is not a message, every second.
    for (int i = 0; i < 6; ++i) {
        sim().sendRaw("[warn] link slow\n{\"a\":");
        advanceWithIo(timing, 1s);
    }
    EXPECT_EQ(log.count("ackTimeOut"), 0);
    sim().sendRaw("1, junk\n");
    advanceWithIo(timing, 1s);
    EXPECT_EQ(log.count("ackTimeOut"), 1);
}

TEST_F(MasterControlTest, SendersWriteTheirMessages)
{
    open();
    ASSERT_TRUE(pump([&] { return count("reportClientInfo") == 1; }));
    channel().requestCast(7);
    channel().cancelCast();
    channel().exitFullscreen();
    channel().sendexitWait();
    channel().AcceptedCast(2);
    channel().replyShareFile(1);
    channel().replyShareFileStatus(0);
    const struct {
        const char* key;
        QJsonValue value;
    } expected[] = {
        {"requestCast", 7}, {"cancelCastRequest", "N"}, {"exitFullscreen", "N"}, {"exitWait", "N"},
        {"replyCastInvite", 2}, {"replyShareFile", 1}, {"shareFileStatus", 0},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(pump([&] { return count(e.key) == 1; })) << e.key;
        const auto m = sim().messagesWith(e.key).front();
        EXPECT_EQ(m.object.value(e.key), e.value) << e.key;
        EXPECT_EQ(m.object.size(), 1) << e.key;
    }
}
