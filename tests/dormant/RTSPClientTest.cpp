// The single-receiver cast session against the simulated receiver's ports on the test's in-memory
// network. Its heartbeat and time-outs run on a fake clock; its media are recorded by a fake, or
// real ones are decoded by the simulator.
#include "dormant/cast/link/RTSPClient.h"
#include "dormant/cast/link/SingleReceiverMedia.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/Device.h"
#include "FakeSimPorts.h"
#include "FakeTimeIo.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"
#include "video/VideoTestSupport.h"
#include "platform/testing/FakeInputInjector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quorix;
using namespace std::chrono_literals;
using quorix::test::FakeTiming;
using quorix::test::pumpUntil;
using quorix::test::settle;

namespace {

// What the fake media were told. The fixture and the fake share it, because the session owns the
// fake and the test must still be able to read the record.
struct MediaLog {
    std::vector<std::string> calls;
    std::optional<quint16> audioPort;
    // The callback the session gave its screen sender. A test calls it to play a dropped screen
    // connection.
    MirrorMonitorBlock screenMonitor;
    bool screenPaused = false;
    bool audioPaused = false;
};

class FakeMedia : public RTSPClientMedia {
public:
    explicit FakeMedia(std::shared_ptr<MediaLog> log) : log_(std::move(log)) {}
    void startScreen(MirrorMonitorBlock monitor) override
    {
        log_->calls.push_back("startScreen");
        log_->screenMonitor = std::move(monitor);
    }
    void stopScreen() override { log_->calls.push_back("stopScreen"); }
    // Pauses are kept as states and not added to the calls, so the lists the tests compare hold
    // starts and stops alone.
    void setScreenPaused(bool p) override { log_->screenPaused = p; }
    bool screenPaused() const override { return log_->screenPaused; }
    void startRemoteControl() override { log_->calls.push_back("startRemoteControl"); }
    void stopRemoteControl() override { log_->calls.push_back("stopRemoteControl"); }
    void startAudio(quint16 port) override
    {
        log_->calls.push_back("startAudio");
        log_->audioPort = port;
    }
    void stopAudio() override { log_->calls.push_back("stopAudio"); }
    void setAudioPaused(bool p) override { log_->audioPaused = p; }

private:
    std::shared_ptr<MediaLog> log_;
};

// Sets a simulated receiver and the sessions under test on one fake clock and one in-memory
// network. Time moves only when a test advances it, while pumpUntil() and settle() let pending
// traffic through. The session's result codes gather in codes, in the order they are reported.
class RTSPClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults are shared by the whole process and one test sets this key to 1. Left in
        // place, it would change the AspectRatio that a later test expects to be 0.
        UserDefaults::standard().remove("kKeepScreenRatioKey");
        // The port maker has to be set before start(), which opens the receiver's ports.
        receiver.setPortMaker(quorix::test::fakeSimPorts(sockets));
        ASSERT_TRUE(receiver.start(QHostAddress(QStringLiteral("127.0.0.1"))));
    }

    // Builds a session around a FakeMedia that writes to the fixture's log. The callback captures
    // the fixture, so the session must not outlive the test.
    std::unique_ptr<RTSPClient> makeSession(const QString& host = QStringLiteral("127.0.0.1"), bool apple = false)
    {
        auto device = std::make_shared<Device>();
        device->setMHostIp(host);
        auto s = std::make_unique<RTSPClient>(device, std::make_unique<FakeMedia>(log), apple, timing.timing());
        s->setMonitorCallback([this](int32_t code) { codes.push_back(code); });
        return s;
    }

    // All requests since the receiver started, across sessions. A test that runs several sessions
    // has to remember where each one began.
    const std::vector<sim::RtspRequest>& requests() { return receiver.control().requests(); }
    std::vector<QByteArray> methods()
    {
        std::vector<QByteArray> m;
        for (const auto& r : requests())
            m.push_back(r.method);
        return m;
    }
    size_t count(const QByteArray& method)
    {
        const auto m = methods();
        return size_t(std::count(m.begin(), m.end(), method));
    }
    bool called(const std::string& name) const
    {
        return std::find(log->calls.begin(), log->calls.end(), name) != log->calls.end();
    }
    // Set-up done: SETUP video, SETUP audio and the first OPTIONS are on the receiver's side.
    bool setUpDone() { return requests().size() >= 3 && count("OPTIONS") >= 1; }

    FakeTiming timing;
    // Declared after the clock it is built from and before the receiver that uses it. Members are
    // destroyed in reverse, so the receiver goes first.
    quorix::test::FakeSockets sockets{timing.timing()};
    sim::SimCastReceiver receiver;
    std::shared_ptr<MediaLog> log = std::make_shared<MediaLog>();
    std::vector<int32_t> codes;
};

} // namespace

TEST_F(RTSPClientTest, SetUpThenOneOptionsAtOnceAndOneASecond)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return setUpDone(); }));
    // Lets the remaining replies arrive, so that the comparison below would also catch a request
    // too many.
    settle(timing);

    const auto& r = requests();
    EXPECT_EQ(methods(), (std::vector<QByteArray>{"SETUP", "SETUP", "OPTIONS"}));
    EXPECT_EQ(r[0].cseq(), 1);
    // AspectRatio goes with the first SETUP. The loop below checks that the requests after it
    // leave the header out and count CSeq up by one.
    EXPECT_EQ(r[0].header("AspectRatio"), "0");
    EXPECT_EQ(sim::streamInteger(r[0].body, "type"), 110);
    EXPECT_FALSE(sim::streamInteger(r[0].body, "macTouchbackVersion"));
    EXPECT_EQ(sim::streamData(r[0].body, "machine_name"), rtsp::machineName());
    EXPECT_EQ(sim::streamInteger(r[1].body, "type"), 96);
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(r[i].cseq(), int(i + 1));
        EXPECT_TRUE(r[i].header("AspectRatio").isEmpty()) << i;
        EXPECT_EQ(r[i].header("User-Agent"), "Quorix (Quorix 1.0)");
    }
    // Screen and remote control start after the reply to the first SETUP, audio after the reply to
    // the second, which names the port to send to.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"startScreen", "startRemoteControl", "startAudio"}));
    EXPECT_EQ(log->audioPort, receiver.audio().port());
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});

    // Then one OPTIONS a second, answered, and never a SET_PARAMETER.
    quorix::test::advanceWithIo(timing, 5s);
    // One OPTIONS right after the set-up and one for each of the 5 seconds.
    EXPECT_EQ(count("OPTIONS"), 6u);
    EXPECT_EQ(count("SET_PARAMETER"), 0u);
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});

    // A screen change carries AspectRatio once, with the setting as it is now.
    UserDefaults::standard().setValue("kKeepScreenRatioKey", 1);
    session->sendScreenChange();
    quorix::test::advanceWithIo(timing, 1s);
    // Waiting for an OPTIONS behind the SET_PARAMETER makes the screen change the last but one
    // request, which the next checks rely on.
    ASSERT_TRUE(pumpUntil(timing, [&] { return count("SET_PARAMETER") == 1 && requests().back().method == "OPTIONS"; }));
    const auto& last = requests();
    EXPECT_EQ(last[last.size() - 2].header("AspectRatio"), "1");
    EXPECT_TRUE(last.back().header("AspectRatio").isEmpty());
}

TEST_F(RTSPClientTest, SixUnansweredOptionsEndTheSessionWithMinusEightOnce)
{
    receiver.control().setAnswerOptions(false);
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return setUpDone(); }));
    quorix::test::advanceWithIo(timing, 5s);
    // Sent at 0, 1, 2, 3, 4 and 5 seconds, none answered. The session is still alive here, because
    // the time-out falls on the tick after the sixth.
    EXPECT_EQ(count("OPTIONS"), 6u);
    EXPECT_TRUE(session->isBusy());

    quorix::test::advanceWithIo(timing, 1s);
    // The seventh tick sends no OPTIONS but ends the session: the media stop, the connection
    // closes and the time-out code is reported.
    EXPECT_EQ(codes, (std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT}));
    EXPECT_FALSE(session->isBusy());
    EXPECT_TRUE(called("stopScreen"));
    EXPECT_TRUE(called("stopAudio"));
    EXPECT_TRUE(called("stopRemoteControl"));
    ASSERT_TRUE(pumpUntil(timing, [&] { return receiver.control().openConnections() == 0; }));

    // Nothing follows: no -1 for the close, no further heartbeat.
    quorix::test::advanceWithIo(timing, 3s);
    EXPECT_EQ(codes.size(), 2u);
    EXPECT_EQ(count("OPTIONS"), 6u);
}

TEST_F(RTSPClientTest, AReceiverHangingInTheSetUpIsFoundByTheHeartbeat)
{
    receiver.control().setAnswerAudioSetup(false);
    receiver.control().setAnswerOptions(false);
    auto session = makeSession();
    session->startMrror();
    // Only two requests can be waited for: setUpDone() needs an OPTIONS, and the one sent at the
    // end of a set-up does not come when the audio SETUP hangs.
    ASSERT_TRUE(pumpUntil(timing, [&] { return requests().size() >= 2; }));
    EXPECT_FALSE(called("startAudio"));
    // One second more than in the test before. With no OPTIONS at the end of a set-up, the first
    // one waits for the one-second tick, and six have to go unanswered.
    quorix::test::advanceWithIo(timing, 7s);
    EXPECT_EQ(codes, (std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT}));
    EXPECT_FALSE(session->isBusy());
}

TEST_F(RTSPClientTest, ReplyPairingAndRepliesSplitOrJoined)
{
    // The video SETUP reply held back until the first heartbeat's OPTIONS reply joins it in one
    // write: each is taken as its own request's.
    receiver.control().holdReplies(2);
    // The receiver's wishes travel in the reply to an OPTIONS, so this one arrives in the same
    // write as the held SETUP reply.
    receiver.control().queueEncoderRequest(
        R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-1,"feature":1})");
    std::vector<QVariantMap> posted;
    NotificationCenter::defaultCenter().addObserver("changeEncoderAttributeRelated", this,
                                                   [&](const Notification& n) { posted.push_back(n.object.toMap()); });
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return requests().size() == 1; }));
    settle(timing);
    // The request is out but its reply is held, and the screen must not start before that reply.
    EXPECT_FALSE(called("startScreen"));
    // The heartbeat runs from the connection on and does not wait for the set-up. Its OPTIONS is
    // the second request, which releases both replies.
    quorix::test::advanceWithIo(timing, 1s);
    ASSERT_TRUE(pumpUntil(timing, [&] { return called("startAudio"); }));
    // The second SETUP follows the OPTIONS because it had to wait for the first SETUP's reply.
    // Replies matched by kind or taken as one block would break this order.
    EXPECT_EQ(methods(), (std::vector<QByteArray>{"SETUP", "OPTIONS", "SETUP", "OPTIONS"}));
    // The observer writes to the local vector, so it has to be gone before the vector is.
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(log->audioPort, receiver.audio().port());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value("encoder_width").toString(), "1280");
    EXPECT_EQ(posted[0].value("encoder_height").toString(), "720");
    // A Framerate of -1 is posted as 20 frames a second. The fields the request leaves out are
    // posted as 0 below.
    EXPECT_EQ(posted[0].value("encoder_fps").toString(), "20");
    EXPECT_EQ(posted[0].value("encoder_req_idr").toString(), "0");
    EXPECT_EQ(posted[0].value("encoder_bitrate").toString(), "0");
    EXPECT_EQ(posted[0].value("encoder_i_interval").toString(), "0");
}

TEST_F(RTSPClientTest, EncoderRequestsPostOnlyWhenWhole)
{
    struct Case {
        const char* json;
        bool apple;
        bool posts;
    };
    // A Framerate of 0 or a feature other than 1 stops the whole request, even with a usable size.
    // The last case has all its fields and must pass them on unchanged.
    const std::vector<Case> cases = {
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":0,"feature":1})", false, false},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})", false, false},
        {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1,"bitrate":4000000,"i-interval":2000,"idr_req":1})",
         true, true},
    };
    for (const auto& c : cases) {
        // The apple flag selects the notification's name, so the observer has to listen for the
        // one that fits the session.
        const QString name = c.apple ? "changeEncoderAttributeRelatedForM1" : "changeEncoderAttributeRelated";
        std::vector<QVariantMap> posted;
        NotificationCenter::defaultCenter().addObserver(
            name, this, [&](const Notification& n) { posted.push_back(n.object.toMap()); });
        receiver.control().queueEncoderRequest(c.json);
        auto session = makeSession(QStringLiteral("127.0.0.1"), c.apple);
        session->startMrror();
        ASSERT_TRUE(pumpUntil(timing, [&] { return called("startAudio"); }));
        // startAudio comes before the reply to the first OPTIONS, and that reply carries the
        // request. Without this pause a missing post could just be a late one.
        settle(timing);
        NotificationCenter::defaultCenter().removeObserver(this);
        EXPECT_EQ(posted.size(), c.posts ? 1u : 0u) << c.json;
        if (c.posts) {
            EXPECT_EQ(posted[0].value("encoder_bitrate").toString(), "4000000");
            EXPECT_EQ(posted[0].value("encoder_i_interval").toString(), "2000");
            EXPECT_EQ(posted[0].value("encoder_req_idr").toString(), "1");
        }
        session->stopMirror();
        ASSERT_TRUE(pumpUntil(timing, [&] { return receiver.control().openConnections() == 0; }));
        // An old startAudio left in the log would end the next round's wait before its session had
        // set anything up.
        log->calls.clear();
    }
}

TEST_F(RTSPClientTest, UnusableDataPortMakesNoAudioSender)
{
    // No port at all, 0, and 70000, which is above the highest port 65535.
    for (std::optional<qint64> port : {std::optional<qint64>{}, std::optional<qint64>{0}, std::optional<qint64>{70000}}) {
        log->calls.clear();
        receiver.control().setAudioDataPort(port);
        // The receiver keeps the requests of earlier rounds, so this round's three are counted
        // from here.
        const size_t before = requests().size();
        auto session = makeSession();
        session->startMrror();
        ASSERT_TRUE(pumpUntil(timing, [&] {
            // SETUP, SETUP and OPTIONS: the session goes on to its heartbeat without audio instead
            // of failing.
            return requests().size() >= before + 3 && requests().back().method == "OPTIONS";
        })) << port.value_or(-1);
        EXPECT_FALSE(called("startAudio")) << port.value_or(-1);
        session->stopMirror();
        ASSERT_TRUE(pumpUntil(timing, [&] { return receiver.control().openConnections() == 0; }));
    }
}

TEST_F(RTSPClientTest, ReceiverClosingAnUnstoppedSessionGivesMinusOneOnly)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return setUpDone(); }));
    receiver.control().dropConnections();
    ASSERT_TRUE(pumpUntil(timing, [&] { return !session->isBusy(); }));
    settle(timing);
    // A close the session did not ask for is reported once as an error, and no heartbeat time-out
    // comes after it.
    EXPECT_EQ(codes, (std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_ERROR}));
    EXPECT_TRUE(called("stopScreen"));
    EXPECT_TRUE(called("stopAudio"));
    EXPECT_TRUE(called("stopRemoteControl"));
    // A late drop of the screen sender's connection adds nothing.
    log->screenMonitor(MIRROR_SOCKET_CLOSE_BY_ERROR);
    // The session's end has already been reported, so the screen sender's callback is ignored from
    // then on.
    EXPECT_EQ(codes.size(), 2u);
}

TEST_F(RTSPClientTest, StopSendsTeardownEndsTheMediaAtOnceAndReportsNoError)
{
    auto session = makeSession();
    // Stopping an idle session must neither report a code nor keep the start below from working.
    session->stopMirror(); // not started: nothing
    EXPECT_TRUE(codes.empty());
    session->startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return setUpDone(); }));
    session->setMirrorPause(true);
    EXPECT_TRUE(session->getPauseMark());
    // Drops the start calls, so the next comparison sees just what stopMirror() does.
    log->calls.clear();

    session->stopMirror();
    // Checked without pumping in between: the media stop inside the call itself, while TEARDOWN
    // and the closing of the connection need the network and are waited for below.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"stopScreen", "stopAudio", "stopRemoteControl"}));
    // A stop also lifts the pause set above, so neither medium is left paused.
    EXPECT_FALSE(log->screenPaused);
    EXPECT_FALSE(log->audioPaused);
    ASSERT_TRUE(pumpUntil(timing, [&] { return requests().back().method == "TEARDOWN"; }));
    // The TEARDOWN names the same stream type as the first SETUP did.
    EXPECT_EQ(sim::streamInteger(requests().back().body, "type"), 110);
    ASSERT_TRUE(pumpUntil(timing, [&] { return !session->isBusy(); }));
    EXPECT_TRUE(pumpUntil(timing, [&] { return receiver.control().openConnections() == 0; }));
    // No error for a stop, and no heartbeat after it.
    quorix::test::advanceWithIo(timing, 8s);
    // Eight seconds are longer than a heartbeat time-out takes, so a heartbeat left running would
    // have shown up as a second code.
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RTSPClientTest, ConnectTimeOutGivesMinusSixOnly)
{
    // A receiver that never answers the connection: it neither succeeds nor fails until it times out.
    sockets.setUnreachable(QStringLiteral("127.0.0.1"));
    auto session = makeSession();
    session->setConnectTimeoutSeconds(0.3);
    session->startMrror();
    // Lets the connection attempt and its timer start before the clock moves. Otherwise the 300 ms
    // would be counted from a later moment.
    settle(timing);
    // 299 ms must report nothing and one more must report the time-out, which pins the limit to
    // exactly 0.3 s.
    timing.advance(299ms);
    settle(timing);
    EXPECT_TRUE(codes.empty());
    timing.advance(1ms);
    ASSERT_TRUE(pumpUntil(timing, [&] { return !codes.empty(); }));
    settle(timing);
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CLOSE_BY_TIMEOUT});
    // The media start only after a SETUP reply, so a connection that was never made leaves them
    // untouched.
    EXPECT_TRUE(log->calls.empty());
    quorix::test::advanceWithIo(timing, 8s);
    EXPECT_EQ(codes.size(), 1u);
}

TEST_F(RTSPClientTest, RealMediaCastAScreenThatDecodesInTheSimulator)
{
    // The simulator has to keep the frame data, because the test decodes it afterwards.
    receiver.video().keepPayloads(true);
    for (const bool apple : {false, true}) {
        // Both rounds use the same receiver, so the units of this session begin at this index.
        const size_t before = receiver.video().units().size();
        ScreenSender::Environment env;
        env.screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(640, 480));
        env.timing = timing.timing();
        auto device = std::make_shared<Device>();
        device->setMHostIp(QStringLiteral("127.0.0.1"));
        auto media = std::make_unique<SingleReceiverMedia>(device, apple, env,
                                                           std::make_shared<quorix::test::FakeInputInjector>());
        media->setPcmPort(0);
        // Taken before the media move into the session, which then owns them. The pointer is good
        // for as long as the session lives.
        auto* screen = &media->screenSender();
        RTSPClient session(device, std::move(media), apple, timing.timing());
        session.setMonitorCallback([this](int32_t code) { codes.push_back(code); });
        session.startMrror();
        ASSERT_TRUE(pumpUntil(timing, [&] { return receiver.video().units().size() >= before + 12; })) << apple;
        EXPECT_EQ(receiver.remoteControl().openConnections(), 1);
        EXPECT_EQ(screen->screenWidth(), 640);

        std::vector<QByteArray> payloads;
        for (size_t i = before; i < receiver.video().units().size(); ++i)
            payloads.push_back(receiver.video().units()[i].payload);
        // The stream has to open with a configuration block, type 0x100, since a decoder can do
        // nothing with frames before it has the parameters.
        EXPECT_EQ(receiver.video().units()[before].type, 0x100);
        const auto decoded = quorix::test::decodeH264(payloads);
        // Not all of the 12 or more units are frames: the first is a configuration block. Asking
        // for 8 leaves room for that and for frames the decoder still holds.
        EXPECT_GE(decoded.frames, 8) << apple;
        EXPECT_EQ(decoded.errors, 0) << apple;
        EXPECT_EQ(decoded.width, 640);
        EXPECT_EQ(receiver.video().headerErrors(), 0);

        session.stopMirror();
        // All three connections have to be closed before the next round, which expects exactly one
        // open remote-control connection.
        ASSERT_TRUE(pumpUntil(timing, [&] {
            return receiver.video().openConnections() == 0 && receiver.remoteControl().openConnections() == 0
                && receiver.control().openConnections() == 0;
        })) << apple;
    }
    // One success for each round and no error, although each session was stopped while its media
    // were running.
    EXPECT_EQ(codes, (std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CONNECT_SUCCESS}));
}

TEST_F(RTSPClientTest, TheScreenConnectionDroppingIsReportedOnce)
{
    ScreenSender::Environment env;
    env.screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(320, 240));
    env.timing = timing.timing();
    auto device = std::make_shared<Device>();
    device->setMHostIp(QStringLiteral("127.0.0.1"));
    auto media = std::make_unique<SingleReceiverMedia>(device, false, env,
                                                       std::make_shared<quorix::test::FakeInputInjector>());
    media->setPcmPort(0);
    auto* screen = &media->screenSender();
    RTSPClient session(device, std::move(media), false, timing.timing());
    session.setMonitorCallback([this](int32_t code) { codes.push_back(code); });
    session.startMrror();
    ASSERT_TRUE(pumpUntil(timing, [&] { return receiver.video().units().size() >= 2; }));
    // Only the video connection goes. The screen sender has to notice it by itself and stop
    // capturing.
    receiver.video().dropConnections();
    ASSERT_TRUE(pumpUntil(timing, [&] { return !screen->isBusy(); }));
    EXPECT_FALSE(screen->isCapturing());
    // Now the control connection goes too. Two losses must still give a single error code,
    // whichever of them is reported.
    receiver.control().dropConnections();
    ASSERT_TRUE(pumpUntil(timing, [&] { return !session.isBusy(); }));
    settle(timing);
    EXPECT_EQ(codes, (std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_ERROR}));
}

TEST_F(RTSPClientTest, TheReceiversEncoderRequestsResizeAndForceKeyFrames)
{
    ScreenSender::Environment env;
    env.screens = std::make_shared<quorix::test::FakeScreenProvider>(QSize(640, 480));
    env.timing = timing.timing();
    auto device = std::make_shared<Device>();
    device->setMHostIp(QStringLiteral("127.0.0.1"));
    auto media = std::make_unique<SingleReceiverMedia>(device, false, env,
                                                       std::make_shared<quorix::test::FakeInputInjector>());
    media->setPcmPort(0);
    auto* screen = &media->screenSender();
    // A reference to the receiver's own list, so the waits below see it grow.
    const auto& units = receiver.video().units();
    const auto isConfiguration = [](const auto& u) { return u.type == 0x100; };
    // The receiver asks in an OPTIONS reply for a quarter of the screen.
    receiver.control().queueEncoderRequest(
        R"({"casting_win_width":320,"casting_win_height":240,"Framerate":20,"feature":1})");
    RTSPClient session(device, std::move(media), false, timing.timing());
    session.startMrror();
    // The request comes with an OPTIONS reply, so the sender takes its first size from the screen
    // and changes to 320 while running.
    ASSERT_TRUE(pumpUntil(timing, [&] { return screen->screenWidth() == 320; }));
    settle(timing);
    // The new encoder starts after a gap of 50 ms.
    timing.advance(std::chrono::milliseconds(ScreenSender::kRestartDelayMs));
    EXPECT_TRUE(screen->isCapturing());
    // The sender's own width proves little. The new size counts once a configuration block with a
    // width of 320 has reached the receiver.
    ASSERT_TRUE(pumpUntil(timing, [&] {
        return std::any_of(units.begin(), units.end(), [](const auto& u) { return u.type == 0x100 && u.spsWidth == 320; });
    }));

    // Until now one configuration block per encoder; with "idr_req" every frame is a key frame
    // behind its own block.
    quorix::test::advanceWithIo(timing, 1s);
    const size_t from = units.size();
    // Posted directly, the way the session does when a receiver asks for key frames, but without a
    // size.
    NotificationCenter::defaultCenter().post(notification::changeEncoderAttributeRelated,
                                             QVariantMap {{"encoder_req_idr", "1"}});
    // Frames the encoder holds when the request comes go out as they were made; from the first
    // block after it, every frame has its own.
    std::optional<size_t> first;
    // Remembers the first configuration block after the request as an index and not as an
    // iterator, because the list may move its storage when it grows. Then it waits for ten units
    // from that block on.
    ASSERT_TRUE(pumpUntil(timing, [&] {
        if (!first) {
            const auto it = std::find_if(units.begin() + long(from), units.end(), isConfiguration);
            if (it != units.end())
                first = size_t(it - units.begin());
        }
        return first && units.size() >= *first + 10;
    }));
    // With a block before each frame, ten units hold five blocks, and 4 leaves a margin of one. An
    // encoder that sent its block only at the start would give a single one.
    EXPECT_GE(std::count_if(units.begin() + long(*first), units.begin() + long(*first + 10), isConfiguration), 4);
    session.stopMirror();
}
