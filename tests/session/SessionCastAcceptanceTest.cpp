// The cast seen from outside: the real session view, its cast hand and the real cast parts (capture
// from a synthetic screen) against a simulated receiver in the test's own network namespace, with a
// PulseAudio daemon of the test's own whose default output is a null sink.
#include "SessionFixture.h"

#include "app/SessionCast.h"
#include "cast/manager/ReceiverCastParts.h"
#include "LogCapture.h"
#include "platform/api/InputInjector.h"
#include "PrivateXServer.h"
#include "PulseAudioDaemon.h"
#include "SimCastReceiver.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"
#include "video/VideoTestSupport.h"

#include <QPushButton>

#include <iostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix::test {
namespace {

// Runs whole casts on the wall clock. A press on the session view's button starts the real cast
// parts on a synthetic 1280 x 720 screen, and the simulated receiver records the requests, links
// and video that come out. The fixture brings up the sound daemon and the receiver before it
// installs the cast part, and takes them down after the session. Tests wait for a condition with a
// limit; pause waits on a condition that is never true, for the places where a test must show that
// nothing more happens.
void pause(int ms) { waitUntil([] { return false; }, ms); }

// A listener on the receiver's control port whose one-place accept queue is already full: the
// kernel drops every further connection request, so connecting times out as with a receiver that
// has gone from the network.
class FullListener {
public:
    // Returns false if the port cannot be bound or the filling connection fails. Another socket
    // still listening on the same address and port makes the bind fail, so that one has to stop
    // first.
    bool open(const QString& ip, quint16 port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // On Linux a backlog of 0 still admits one finished connection, which is the place the
        // filler takes.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0)
            return false;
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The connect returns once the kernel has done the handshake, although accept is never
        // called. The connection therefore stays in the queue and keeps it full for as long as
        // this object lives.
        return ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~FullListener()
    {
        // -1 marks a socket that was not made, so an open that failed halfway is cleaned up too.
        for (int fd : {filler_, listener_})
            if (fd >= 0)
                ::close(fd);
    }

private:
    int listener_ = -1;
    int filler_ = -1;
};

class SessionCastAcceptance : public LiveSessionTest {
protected:
    void SetUp() override
    {
        LiveSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Speakers stands for the user's own output and DazaZavaz for the cast driver's. The
        // default is set last, because the sink it names has to exist by then.
        pulse = std::make_unique<PulseAudioDaemon>(QStringList {
            QStringLiteral("load-module module-null-sink sink_name=Speakers sink_properties=device.description=Speakers"),
            QStringLiteral("load-module module-null-sink sink_name=DazaZavaz sink_properties=device.description=DazaZavaz"),
            QStringLiteral("set-default-sink Speakers"),
        });
        // A machine where the daemon cannot run skips these tests instead of failing them.
        if (!pulse->isRunning())
            GTEST_SKIP() << pulse->failure().toStdString();
        QString error;
        ASSERT_TRUE(rx.start(QHostAddress(kReceiverIp), {}, &error)) << error.toStdString();
        QuorixGlobal::setIsCreatedVirtualDisplay(true);
        // Real casting, from a synthetic screen, with the session's heartbeat and connect time-out shortened.
        SessionParts::setFactory([](ConnectedSession&) {
            // Begins with empty parts and fills in the cast alone, so that no fake coordinator
            // stands between the session and the receiver.
            SessionParts parts;
            parts.cast = std::make_shared<SessionCast>([] {
                VideoCaptureStream::Environment env;
                env.screens = std::make_shared<FakeScreenProvider>(QSize(1280, 720));
                auto castParts = std::make_shared<ReceiverCastParts>(Timing::main(), env);
                castParts->setSessionTiming({kHeartbeatMs, kConnectTimeoutSeconds});
                return castParts;
            });
            return parts;
        });
    }
    void TearDown() override
    {
        // The session goes first, while the receiver and the sound daemon it may still be talking
        // to are up.
        LiveSessionTest::TearDown();
        rx.stop();
        pulse.reset();
    }

    // The heartbeat is in milliseconds and the connect time-out in seconds. Both are short so that
    // five failed attempts fit into a test.
    static constexpr int kHeartbeatMs = 500;
    static constexpr double kConnectTimeoutSeconds = 1.0;

    void press() { view->connectSucceed_castButton()->click(); }
    QByteArray defaultSink() const { return pulse->pactl({QStringLiteral("get-default-sink")}); }
    // Counts since the receiver was started, so a test that needs new requests has to compare with
    // what came before.
    int requestsNamed(const char* method) const
    {
        int n = 0;
        for (const auto& r : rx.control().requests())
            n += r.method == method;
        return n;
    }
    int controlConnections() const
    {
        int n = 0;
        // links() holds closed links and those to other ports as well; only open ones on the
        // control port count.
        for (const auto& l : rx.links())
            n += l.open && l.port == sim::SimControlServer::kDefaultPort;
        return n;
    }

    std::unique_ptr<PulseAudioDaemon> pulse;
    sim::SimCastReceiver rx;
};

TEST_F(SessionCastAcceptance, APressCastsWithTheSoundOnTheDriverAndTheStopGivesItBack)
{
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return !direct.heartbeats().empty(); }, 3000));
    EXPECT_EQ(direct.heartbeats().back().status, 0);

    press();
    ASSERT_TRUE(waitUntil([&] { return rx.control().requests().size() >= 2; }));
    const auto& first = rx.control().requests()[0];
    EXPECT_EQ(first.method, "OPTIONS");
    EXPECT_EQ(first.cseq(), 1);
    EXPECT_EQ(rx.control().requests()[1].method, "SETUP");
    // The sound has moved to the driver by the time SETUP has arrived, before any video is seen.
    EXPECT_EQ(defaultSink(), QByteArray("DazaZavaz"));
    ASSERT_TRUE(waitUntil([&] { return !rx.video().units().empty(); }, 8000));
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().back().status == 1; }, 3000));
    EXPECT_EQ(main->contentView(), view->castViewController());

    // The panel's pause reaches the cast once the window has gone (or after the fallback); resume at once.
    CastViewController* panel = view->castViewController();
    panel->cast_pauseButton()->click();
    EXPECT_TRUE(QuorixGlobal::getIsPauseCast());
    ASSERT_TRUE(waitUntil([&] { return view->session().parts().cast->getPauseMark(); }, 4000));
    panel->cast_pauseButton()->click();
    // No wait here, unlike for the pause above: a resume reaches the cast within the click.
    EXPECT_FALSE(view->session().parts().cast->getPauseMark());
    EXPECT_FALSE(QuorixGlobal::getIsPauseCast());

    view->castViewController()->cast_stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return requestsNamed("TEARDOWN") == 1; }));
    EXPECT_EQ(defaultSink(), QByteArray("Speakers"));
    EXPECT_EQ(main->contentView(), view.data());
    // The last heartbeat already received may still carry status 1, so the check below needs one
    // that arrived after the stop.
    const size_t beatsAtStop = direct.heartbeats().size();
    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().size() > beatsAtStop; }, 3000));
    EXPECT_EQ(direct.heartbeats().back().status, 0);
}

TEST_F(SessionCastAcceptance, CastModeTwoAsksTheModeratorAndConnectsOnlyAfterItsYes)
{
    // Given to the receiver before the session connects. The wait below then makes sure that mode
    // 2 has reached the device, or the press would be judged by the mode held before.
    receiver.masterControl().setHeartbeatState(
        {{"castMode", 2}, {"castState", 0}, {"mirrorMode", 1}, {"multiScreen", 0}, {"hardCodeState", 1}});
    connectSession(true);
    ASSERT_TRUE(waitUntil([&] { return DataManage::sharedDataManage().curConnectDevice()->sendfileModel() == 2; }, 4000));

    press();
    ASSERT_TRUE(waitUntil([&] { return masterMessages("requestCast") == 1; }));
    EXPECT_EQ(receiver.masterControl().messagesWith("requestCast").front().object.value("requestCast").toInt(), 7);
    // A full second without a control connection shows that the request by itself opens nothing.
    pause(1000);
    EXPECT_EQ(controlConnections(), 0);

    receiver.masterControl().replyCastRequest(1);
    ASSERT_TRUE(waitUntil([&] { return requestsNamed("SETUP") >= 1; }));
    EXPECT_EQ(controlConnections(), 1);
}

TEST_F(SessionCastAcceptance, ASilentReceiverIsReCastAndAnUnreachableOneGetsExactlyFiveMoreTries)
{
    connectSession(false);
    LogCapture log;
    // Prints the cast's log lines from its destructor, so they appear even when an ASSERT leaves
    // the test early. It has to be declared after the log, because locals are destroyed in reverse
    // order and it still reads the log then.
    struct ShowLogOnFailure {
        const LogCapture& log;
        ~ShowLogOnFailure()
        {
            if (::testing::Test::HasFailure())
                for (const QString& line : log->lines())
                    if (line.contains(QLatin1String("rtsp2")) || line.contains(QLatin1String("status code"))
                        || line.contains(QLatin1String("re-cast")) || line.contains(QLatin1String("reconnecting")))
                        std::cerr << line.toStdString() << '\n';
        }
    } showLog {log};
    press();
    ASSERT_TRUE(waitUntil([&] { return requestsNamed("SETUP") >= 2; }));

    // The receiver stops answering the heartbeat: a new cast, which counts once the receiver answers.
    const int connectionsBefore = controlConnections();
    rx.control().setAnswerOptions(false);
    ASSERT_TRUE(waitUntil([&] { return QuorixGlobal::getIsRecasting(); }, 8000));
    EXPECT_TRUE(ReconnectingWindowController::sharedReconnectingWindow()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return controlConnections() > connectionsBefore; }, 3000));
    // The answers come back during the first re-cast. That ends it and sets the attempts back to
    // 0, so the second half of the test starts with all five.
    rx.control().setAnswerOptions(true);
    ASSERT_TRUE(waitUntil([&] { return !QuorixGlobal::getIsRecasting(); }, 3000));
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    EXPECT_EQ(defaultSink(), QByteArray("DazaZavaz"));

    // Then it goes from the network: five further attempts, then the session view is back.
    const int madeBefore = log->count(QStringLiteral("cast coordinator made"));
    // The order matters: the port has to be free before FullListener can bind it, and the answers
    // stop last, so that the new attempts meet the full queue from the first one on.
    rx.control().stopListening();
    FullListener gone;
    ASSERT_TRUE(gone.open(kReceiverIp, sim::SimControlServer::kDefaultPort));
    rx.control().setAnswerOptions(false);
    // Five attempts of 1.0 s each, plus the time to notice the silence, fit well within the 15 s.
    ASSERT_TRUE(waitUntil([&] { return main->contentView() == view.data(); }, 15000));
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_EQ(log->count(QStringLiteral("cast coordinator made")) - madeBefore, 5);
    // Earlier connections succeeded, so the total is exactly one time-out for each of the five
    // attempts.
    EXPECT_EQ(log->count(QStringLiteral("rtsp2 connect timeout")), 5);
    EXPECT_FALSE(view->session().isMirroring());
    EXPECT_EQ(defaultSink(), QByteArray("Speakers"));
    // Three more heartbeat periods, 1500 ms, in which a sixth attempt would show.
    pause(3 * kHeartbeatMs);
    EXPECT_EQ(log->count(QStringLiteral("cast coordinator made")) - madeBefore, 5);
}

// The receiver drives this computer's pointer (a private X server) while the user's grant is given
// and the cast is not paused from the panel.
TEST_F(SessionCastAcceptance, RecordsMoveThePointerWithTheGrantAndNothingWhilePausedOrWithoutIt)
{
    PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    // The remote control's injector opens $DISPLAY when the cast starts.
    struct DisplayVariable {
        // Read when the object is made, before DISPLAY is changed below, and put back even when an
        // ASSERT leaves the test. An empty value counts as not set.
        const QByteArray before = qgetenv("DISPLAY");
        ~DisplayVariable() { before.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", before); }
    } restoreDisplay;
    qputenv("DISPLAY", x.display().toLatin1());
    auto& permissions = platform::PermissionStore::shared();
    permissions.setGranted(platform::Permission::Accessibility, true);
    // A second connection to the same X server, used just to read where the pointer is,
    // independently of the injector under test.
    const auto observer = platform::openX11InputInjector(x.display());
    ASSERT_TRUE(observer);
    // Allows one pixel of difference on each axis and up to 3 s for the records to travel.
    const auto pointerAt = [&](QPointF want) {
        return waitUntil([&] {
            const QPointF at = observer->pointerPosition();
            return std::abs(at.x() - want.x()) <= 1 && std::abs(at.y() - want.y()) <= 1;
        }, 3000);
    };

    connectSession(false);
    press();
    ASSERT_TRUE(waitUntil([&] { return rx.remoteControl().openConnections() == 1; }, 8000));
    rx.remoteControl().sendRecords({{8, 5500}, {9, 5500}});
    EXPECT_TRUE(pointerAt({640, 400}));
    // These records move relative to the present place: 640 + 10 = 650 and 400 + 20 = 420.
    rx.remoteControl().sendRecords({{6, 10}, {7, 20}});
    EXPECT_TRUE(pointerAt({650, 420}));

    CastViewController* panel = view->castViewController();
    panel->cast_pauseButton()->click();
    rx.remoteControl().sendRecords({{6, 100}, {7, 100}});
    // The pointer is already at the wanted place, so pointerAt would succeed at once. The pause
    // gives a wrong move, to (750, 520), time to happen first.
    pause(400);
    EXPECT_TRUE(pointerAt({650, 420}));
    panel->cast_pauseButton()->click();
    rx.remoteControl().sendRecords({{6, 10}, {7, 20}});
    // 650 + 10 and 420 + 20: the records that came while paused were dropped, not kept for the
    // resume.
    EXPECT_TRUE(pointerAt({660, 440}));

    // Withdrawn while the cast runs, which shows that the grant counts for records that arrive
    // later and not just at the start.
    permissions.setGranted(platform::Permission::Accessibility, false);
    rx.remoteControl().sendRecords({{6, 10}, {7, 20}});
    pause(400);
    EXPECT_TRUE(pointerAt({660, 440}));

    view->cast_stopCastOperator();
}

TEST_F(SessionCastAcceptance, TheReceiversStartCommandCastsAndItsStopCommandEndsTheCast)
{
    // Without heartbeat answers, the "hello" below is the first thing the receiver sends on this
    // connection.
    direct.setAnswerHeartbeats(false);
    connectSession(false);
    ASSERT_TRUE(waitUntil([&] { return !direct.heartbeats().empty(); }, 4000));
    direct.sendRaw("hello"); // the first chunk of a connection is not looked at
    // TCP may join two sends into one chunk. Settling in between keeps the command out of the
    // first chunk, which is ignored.
    settleDirectCast();

    direct.sendCommand(768);
    ASSERT_TRUE(waitUntil([&] { return requestsNamed("SETUP") >= 1; }));
    settleDirectCast();
    direct.sendCommand(769);
    ASSERT_TRUE(waitUntil([&] { return requestsNamed("TEARDOWN") == 1; }));
    EXPECT_EQ(defaultSink(), QByteArray("Speakers"));
}

} // namespace
} // namespace quorix::test
