// The cast control session against the simulated receiver's control port on the test's in-memory
// network; the media links are recorded by a fake. The heartbeat runs on a fake clock that the
// tests advance, and the network moves as they pump it (FakeTimeIo.h).
#include "cast/link/RTSP2.h"

#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "FakeSimPorts.h"
#include "FakeTimeIo.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

struct LinkLog {
    std::vector<std::string> calls;
    std::optional<quint16> audioPort;
    MirrorMonitorBlock videoMonitor;
};

class FakeLinks : public RTSP2Links {
public:
    explicit FakeLinks(std::shared_ptr<LinkLog> log) : log_(std::move(log)) {}
    void startVideo(VideoLinkOperator*, MirrorMonitorBlock monitor) override
    {
        log_->calls.push_back("startVideo");
        log_->videoMonitor = std::move(monitor);
    }
    void stopVideo() override { log_->calls.push_back("stopVideo"); }
    std::size_t videoWriteQueueCount() const override { return 0; }
    void startRemoteControl() override { log_->calls.push_back("startRemoteControl"); }
    void stopRemoteControl() override { log_->calls.push_back("stopRemoteControl"); }
    void startAudio(quint16 port) override
    {
        log_->calls.push_back("startAudio");
        log_->audioPort = port;
    }
    void stopAudio() override { log_->calls.push_back("stopAudio"); }

private:
    std::shared_ptr<LinkLog> log_;
};

class RTSP2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove("kKeepScreenRatioKey");
        receiver.setPortMaker(test::fakeSimPorts(sockets));
        ASSERT_TRUE(receiver.start(QHostAddress(QStringLiteral("127.0.0.1"))));
    }

    // Runs the event loop and the network until `done` holds.
    bool pump(const std::function<bool()>& done) { return test::pumpUntil(timing, done); }

    std::unique_ptr<RTSP2> makeSession()
    {
        auto s = std::make_unique<RTSP2>(nullptr, QStringLiteral("127.0.0.1"), std::make_unique<FakeLinks>(log), Timing::main());
        s->setMonitorCallback([this](int32_t code) { codes.push_back(code); });
        return s;
    }

    const std::vector<sim::RtspRequest>& requests() { return receiver.control().requests(); }
    size_t requestsNamed(const char* method)
    {
        return size_t(std::count_if(requests().begin(), requests().end(), [&](const auto& q) { return q.method == method; }));
    }
    bool called(const std::string& name) const
    {
        return std::find(log->calls.begin(), log->calls.end(), name) != log->calls.end();
    }

    test::FakeTiming timing;
    test::FakeSockets sockets{timing.timing()};
    sim::SimCastReceiver receiver;
    std::shared_ptr<LinkLog> log = std::make_shared<LinkLog>();
    std::vector<int32_t> codes;
};

std::vector<QByteArray> headerNames(const sim::RtspRequest& r)
{
    std::vector<QByteArray> names;
    for (const auto& h : r.headers)
        names.push_back(h.first);
    return names;
}

} // namespace

TEST_F(RTSP2Test, ConversationStartsTheLinksInOrder)
{
    // The OPTIONS and video SETUP replies come back in one write: the video SETUP reply must
    // still be taken as the video SETUP's, not the audio SETUP's.
    receiver.control().holdReplies(2);
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pump([&] { return requests().size() >= 4; }));

    const auto& r = requests();
    const std::vector<QByteArray> methods = {r[0].method, r[1].method, r[2].method, r[3].method};
    EXPECT_EQ(methods, (std::vector<QByteArray>{"OPTIONS", "SETUP", "SETUP", "SET_PARAMETER"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].cseq(), i + 1);
        EXPECT_EQ(r[i].uri, "rtsp://127.0.0.1");
        EXPECT_EQ(r[i].version, "RTSP/1.0");
        EXPECT_EQ(r[i].header("User-Agent"), "Quorix (Quorix 1.0)");
        EXPECT_EQ(r[i].header("AspectRatio"), "0");
    }
    EXPECT_EQ(headerNames(r[0]), (std::vector<QByteArray>{"CSeq", "AspectRatio", "User-Agent"}));
    EXPECT_EQ(headerNames(r[1]), (std::vector<QByteArray>{"CSeq", "AspectRatio", "Content-Length", "User-Agent"}));
    EXPECT_EQ(sim::streamInteger(r[1].body, "type"), 110);
    EXPECT_EQ(sim::streamData(r[1].body, "machine_name"), rtsp::machineName());
    EXPECT_EQ(sim::streamInteger(r[2].body, "type"), 96);
    EXPECT_EQ(sim::streamInteger(r[2].body, "audioFormat"), 16777216);

    EXPECT_EQ(log->calls, (std::vector<std::string>{"startVideo", "startRemoteControl", "startAudio"}));
    EXPECT_EQ(log->audioPort, receiver.audio().port());
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
    EXPECT_TRUE(session->isBusy());

    // The keep-aspect setting is read for every request.
    UserDefaults::standard().setValue("kKeepScreenRatioKey", 1);
    session->sendScreenChange();
    ASSERT_TRUE(pump([&] {
        return std::any_of(requests().begin(), requests().end(), [](const auto& q) {
            return q.method == "SET_PARAMETER" && q.header("AspectRatio") == "1";
        });
    }));
}

TEST_F(RTSP2Test, UnusableDataPortMakesNoAudioButSetParameterFollows)
{
    for (std::optional<qint64> port : {std::optional<qint64>{}, std::optional<qint64>{0},
                                       std::optional<qint64>{65536}, std::optional<qint64>{70000}}) {
        log->calls.clear();
        receiver.control().setAudioDataPort(port);
        const size_t before = requests().size();
        auto session = makeSession();
        session->startMrror();
        ASSERT_TRUE(pump([&] {
            return requests().size() >= before + 4 && requests().back().method == "SET_PARAMETER";
        })) << port.value_or(-1);
        EXPECT_FALSE(called("startAudio")) << port.value_or(-1);
        session->stopMirror();
        ASSERT_TRUE(pump([&] { return receiver.control().openConnections() == 0; }));
    }
}

TEST_F(RTSP2Test, HeartbeatKeepsTheSessionUntilSixGoUnanswered)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return requestsNamed("OPTIONS") >= 1; })); // at once
    // Answered, the heartbeat runs on and on, once a second.
    test::advanceWithIo(timing, 15s);
    EXPECT_EQ(requestsNamed("OPTIONS"), 16u);
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});

    // Unanswered: six more go out, and the seventh second ends the session.
    receiver.control().setAnswerOptions(false);
    log->calls.clear();
    test::advanceWithIo(timing, 6s);
    EXPECT_EQ(requestsNamed("OPTIONS"), 22u);
    EXPECT_EQ(codes.size(), 1u);
    test::advanceWithIo(timing, 1s);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes.back(), MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    EXPECT_FALSE(session->isBusy());
    // The media and remote-control links end with the time-out, as with a drop, while the session
    // object (an extra receiver's, say) still lives on until the whole cast stops.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"stopVideo", "stopRemoteControl", "stopAudio"}));
    EXPECT_TRUE(pump([&] { return receiver.control().openConnections() == 0; }));
}

TEST_F(RTSP2Test, EncoderRequestsInOptionsReplies)
{
    std::vector<QVariantMap> posted;
    NotificationCenter::defaultCenter().addObserver("changeEncoderAttributeRelated", this,
                                                   [&](const Notification& n) { posted.push_back(n.object.toMap()); });
    receiver.control().queueEncoderRequest(
        R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})");
    receiver.control().queueEncoderRequest(
        R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,"feature":3})");
    auto session = makeSession();
    session->startMrror();
    test::advanceWithIo(timing, 3s); // an OPTIONS at once and three more, their replies in
    EXPECT_EQ(requestsNamed("OPTIONS"), 4u);
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(posted.size(), 1u); // feature 2 asked for nothing
    EXPECT_EQ(posted[0].value("encoder_width"), QVariant(QStringLiteral("1280")));
    EXPECT_EQ(posted[0].value("encoder_height"), QVariant(QStringLiteral("720")));
    EXPECT_EQ(posted[0].value("encoder_fps"), QVariant(QStringLiteral("20")));
}

TEST_F(RTSP2Test, StopSendsTeardownAndEndsTheLinksAtOnce)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pump([&] { return requests().size() >= 4; }));
    log->calls.clear();

    session->stopMirror();
    // The links end with the stop itself.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"stopVideo", "stopRemoteControl", "stopAudio"}));
    EXPECT_TRUE(session->isBusy());
    ASSERT_TRUE(pump([&] { return requests().back().method == "TEARDOWN"; }));
    EXPECT_EQ(sim::streamInteger(requests().back().body, "type"), 110);
    EXPECT_EQ(requests().back().cseq(), requests()[requests().size() - 2].cseq() + 1);
    EXPECT_TRUE(pump([&] { return receiver.control().openConnections() == 0; }));
    timing.advance(399ms);
    EXPECT_TRUE(session->isBusy()) << "the socket is kept 0.4 s, so that the TEARDOWN leaves";
    timing.advance(1ms);
    EXPECT_FALSE(session->isBusy());
    // Nothing is reported for a stop.
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RTSP2Test, ReceiverClosingIsAnError)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pump([&] { return requests().size() >= 4; }));
    receiver.control().dropConnections();
    ASSERT_TRUE(pump([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes.back(), MIRROR_SOCKET_CLOSE_BY_ERROR);
    EXPECT_TRUE(called("stopVideo"));
    EXPECT_TRUE(called("stopRemoteControl"));
    EXPECT_FALSE(session->isBusy());

    // A drop of the video link reaches the same callback.
    log->videoMonitor(MIRROR_SOCKET_CLOSE_BY_ERROR);
    EXPECT_EQ(codes.back(), MIRROR_SOCKET_CLOSE_BY_ERROR);
}

TEST_F(RTSP2Test, SessionReleasedRightAfterItsStopStillSendsTheTeardown)
{
    auto session = makeSession();
    session->startMrror();
    ASSERT_TRUE(pump([&] { return requests().size() >= 4; }));
    session->stopMirror();
    session.reset();
    ASSERT_TRUE(pump([&] { return requests().back().method == "TEARDOWN"; }));
    EXPECT_TRUE(pump([&] { return receiver.control().openConnections() == 0; }));
}

TEST_F(RTSP2Test, OnlyAnUnreachableNetworkIsRetried)
{
    // No route to the network: the session tries again every half second without a word, and
    // goes on as usual once the network is back.
    const QString host = QStringLiteral("127.0.0.1");
    sockets.setConnectError(host, ENETUNREACH);
    auto session = makeSession();
    session->startMrror();
    test::advanceWithIo(timing, 2500ms, 250ms);
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(session->isBusy());
    EXPECT_TRUE(requests().empty());
    sockets.setConnectError(host, 0);
    test::advanceWithIo(timing, 500ms, 250ms);
    // The conversation runs as on a first connect: each reply taken as its own request's.
    ASSERT_TRUE(pump([&] { return requestsNamed("SET_PARAMETER") == 1; }));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"startVideo", "startRemoteControl", "startAudio"}));
    EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
    session->stopMirror();
    session.reset();
    ASSERT_TRUE(pump([&] { return receiver.control().openConnections() == 0; }));

    // A host that is unreachable or down is an answer: the session ends at once with -1, and is
    // neither retried nor left to the heartbeat's time-out.
    for (const int err : {EHOSTUNREACH, EHOSTDOWN}) {
        codes.clear();
        log->calls.clear();
        sockets.setConnectError(host, err);
        auto s = makeSession();
        s->startMrror();
        ASSERT_TRUE(pump([&] { return !codes.empty(); })) << err;
        EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CLOSE_BY_ERROR}) << err;
        EXPECT_FALSE(s->isBusy()) << err;
        EXPECT_TRUE(called("stopVideo")) << err;
        test::advanceWithIo(timing, 8s, 250ms);
        EXPECT_EQ(codes, std::vector<int32_t>{MIRROR_SOCKET_CLOSE_BY_ERROR}) << err;
    }
}
