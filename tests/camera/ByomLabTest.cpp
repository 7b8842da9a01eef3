// The camera-bridge controls against the simulated receiver in a network namespace of its own: the
// exact first bytes on TCP 8700, the heartbeat, permission and start requests, a refusal, and the
// old protocol on TCP 8600 when nothing listens on 8700.
#include "camera/ByomController.h"

#include "NetworkLab.h"
#include "SimByomServers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace quorix;
using namespace quorix::camera;
using quorix::test::NetworkLab;
using quorix::test::waitUntil;

namespace {

// Reports can arrive while the test body is running, so the list is written under m, and the tests
// take the same lock before they read it.
struct Recorder : ByomControllerOperator {
    std::mutex m;
    std::vector<ByomState> states;
    void byomStateChangedAction(const ByomState* s) override
    {
        std::lock_guard lock(m);
        states.push_back(*s);
    }
};

// Each test gets a receiver address of its own and a fresh facade. Without the lab, SetUp skips
// before the facade is made, so facadeOwner may still be null when TearDown runs.
class ByomLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab = NetworkLab::instance();
        if (!lab)
            GTEST_SKIP() << "needs root for the network lab";
        rx = lab->addReceiver();
        // Made in the client's host: the facade's own thread makes the old control's connection.
        facadeOwner = std::make_unique<ByomController>();
        facadeOwner->setDelegate(&recorder);
    }
    void TearDown() override
    {
        if (!facadeOwner)
            return;
        // The recorder is detached before the facade goes, so the shutdown has no delegate left to
        // report to.
        facadeOwner->setDelegate(nullptr);
        facadeOwner.reset();
    }
    // Lists the requests in order of arrival as command numbers. A heartbeat has no command number
    // and becomes 0, so a test can strip heartbeats with removeAll(0).
    QList<int> commands(const sim::SimByomServer& server)
    {
        QList<int> out;
        for (const auto& r : server.requests())
            out << (r.method == "OPTIONS" ? 0 : r.command);
        return out;
    }

    NetworkLab* lab = nullptr;
    QString rx;
    Recorder recorder;
    std::unique_ptr<ByomController> facadeOwner;
    ByomController& facade() { return *facadeOwner; }
};

TEST_F(ByomLabTest, NewControlSpeaksFirstTheServerInformationThenBeatsAndAsksPermissionBeforeTheStarts)
{
    sim::SimByomServer server;
    // The server has to listen inside the receiver's namespace, because that is where the address
    // rx lives.
    ASSERT_TRUE(lab->inReceiver(rx, [&] { return server.start(QHostAddress(rx)); }));
    facade().init(rx);
    // Three requests are the server information and two heartbeats, the least that gives a
    // heartbeat interval to measure.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 3; }, 5000));
    const QByteArray body = "{\n\t\"byom_tx_command\":\t\"byom_tx_get_serverinfo\"\n}";
    const QByteArray expected = "SETUP rtsp://" + rx.toLatin1() + " RTSP/1.0\r\nCSeq: 0\r\nVersion: 20240315\r\nCommand: 32\r\n"
                                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // More requests may already have followed the first one, so only as many bytes as the expected
    // text are compared.
    EXPECT_EQ(server.firstBytes().left(expected.size()), expected);
    const auto& r = server.requests();
    EXPECT_EQ(r[1].method, "OPTIONS");
    EXPECT_EQ(r[1].cseq, 1);
    EXPECT_EQ(r[2].cseq, 2);
    EXPECT_NEAR(double(r[2].atMs - r[1].atMs), 1000.0, 400.0); // one heartbeat a second

    facade().startCamera(1280, 720, 30);
    facade().startMicphone(44100, 1);
    // The microphone start is the last of the four commands, so once 4 has arrived the earlier
    // ones are there too.
    ASSERT_TRUE(waitUntil([&] { return commands(server).contains(4); }, 5000));
    QList<int> asked = commands(server);
    // Heartbeats can fall between any two commands; without them the order is exact: server
    // information, permission, camera, microphone.
    asked.removeAll(0);
    EXPECT_EQ(asked, QList<int>({32, 16, 1, 4}));
    for (const auto& req : server.requests()) {
        if (req.command == 1) {
            EXPECT_EQ(req.body, "{\n\t\"byom_tx_command\":\t\"byom_tx_camera_start\",\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_h264\",\n"
                                "\t\"byom_tx_width\":\t1280,\n\t\"byom_tx_height\":\t720,\n\t\"byom_tx_fps\":\t30\n}");
        }
        if (req.command == 4) {
            EXPECT_EQ(req.body, "{\n\t\"byom_tx_command\":\t\"byom_tx_mic_start\",\n\t\"byom_tx_sample\":\t44100,\n"
                                "\t\"byom_tx_channel\":\t1,\n\t\"byom_tx_fmt\":\t\"byom_tx_fmt_pcm\"\n}");
        }
    }
    EXPECT_EQ(facade().getIsCameraRunning(), 1);
    EXPECT_FALSE(facade().hasOldControl());
}

// The receiver denies the permission that the camera start makes the control ask for. The link
// must then close and stay closed, with the refusal as the last report.
TEST_F(ByomLabTest, ARefusalClosesTheLinkForGood)
{
    sim::SimByomServer server;
    server.setDeny(true);
    ASSERT_TRUE(lab->inReceiver(rx, [&] { return server.start(QHostAddress(rx)); }));
    facade().init(rx);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 2; }, 5000));
    facade().startCamera(1280, 720, 30);
    // The accepted count is checked too, so that a link closed and quickly replaced by a second
    // one does not pass.
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 0 && server.acceptedConnections() == 1; }, 5000));
    // The condition is never true, so this simply waits half a second, well beyond the 100 ms
    // after which a lost link is first retried.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(server.acceptedConnections(), 1); // no reconnect
    EXPECT_FALSE(commands(server).contains(1)); // the camera start never went out
    std::lock_guard lock(recorder.m);
    ASSERT_FALSE(recorder.states.empty());
    EXPECT_EQ(recorder.states.back().allowed, 0);
}

TEST_F(ByomLabTest, WithNothingOn8700TheOldProtocolIsSpokenOn8600)
{
    sim::SimByomOldServer server;
    ASSERT_TRUE(lab->inReceiver(rx, [&] { return server.start(QHostAddress(rx)); }));
    facade().init(rx);
    ASSERT_TRUE(waitUntil([&] { return server.texts().size() >= 3; }, 8000));
    EXPECT_EQ(server.texts()[0].bytes, "CameraAvailabilityCheck");
    // The idle new control is released once the old one answers: its stops go out once.
    EXPECT_EQ(server.texts()[1].bytes, "CameraStop\r\n");
    EXPECT_EQ(server.texts()[2].bytes, "MicrophoneStop");
    EXPECT_EQ(facade().getControlType(), 2);
    facade().startCamera(1280, 720, 30);
    facade().startMicphone(22050, 1);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& t : server.texts())
            if (t.bytes == "MicrophoneStart")
                return true;
        return false;
    }, 5000));
    // The interval is measured between the second and third checks, so three of them must have
    // arrived.
    ASSERT_TRUE(waitUntil([&] {
        int checks = 0;
        for (const auto& t : server.texts())
            checks += t.bytes == "CameraAvailabilityCheck";
        return checks >= 3;
    }, 6000));
    QList<qint64> checkTimes;
    bool sawCamera = false;
    for (const auto& t : server.texts()) {
        // The flag stays set once the text has been seen, wherever it falls among the checks.
        sawCamera |= t.bytes == "CameraStart\n1280x720";
        if (t.bytes == "CameraAvailabilityCheck")
            checkTimes << t.atMs;
    }
    EXPECT_TRUE(sawCamera);
    EXPECT_NEAR(double(checkTimes[2] - checkTimes[1]), 1500.0, 400.0); // checked every 1.5 s
    EXPECT_EQ(facade().getIsCameraRunning(), 1);
    std::lock_guard lock(recorder.m);
    ASSERT_FALSE(recorder.states.empty());
    EXPECT_EQ(recorder.states.back().available, 1);
}

} // namespace
