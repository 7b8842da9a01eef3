// The session view against the simulated receiver: set-up on the wire, the disconnect sequence, the
// receiver's events and the moderator dialogue.
#include "SessionFixture.h"

#include "control/QuorixGlobalCommands.h"

#include "ui/kit/FlatButton.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

namespace quorix::test {
namespace {

// Calls back when the watched widget gets its show event.
class ShowWatch : public QObject {
public:
    ShowWatch(QWidget* widget, std::function<void()> shown) : shown_(std::move(shown)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            shown_();
        return false;
    }

private:
    std::function<void()> shown_;
};

void pause(int ms) { waitUntil([] { return false; }, ms); }

// Milliseconds from now until `closed` holds (or -1).
qint64 closeTime(const std::function<bool()>& closed, int timeoutMs = 2000)
{
    QElapsedTimer clock;
    clock.start();
    return waitUntil(closed, timeoutMs) ? clock.elapsed() : -1;
}

TEST_F(SessionTest, ModeratorSetUpOpensEveryLinkAndTheDisconnectSaysGoodbyeOnTheChannel)
{
    connectSession(true);
    EXPECT_TRUE(QuorixGlobal::getIsSupportMasterCon());
    ASSERT_TRUE(waitUntil([&] { return masterMessages("reportClientInfo") >= 1 && masterMessages("heartbeat") >= 2; }, 4000));
    const auto info = receiver.masterControl().messagesWith("reportClientInfo").front().object;
    EXPECT_EQ(info.value("clientType").toInt(), 5);
    EXPECT_EQ(info.value("isTouchable").toInt(), 0);

    ASSERT_TRUE(waitUntil([&] { return direct.heartbeats().size() >= 3; }, 5000));
    const auto& beats = direct.heartbeats();
    const auto first = beats.front();
    EXPECT_EQ(first.text, QStringLiteral("OPTIONS rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: %1\r\nName: Test Mac\r\nStatus: 0\r\n"
                                         "System: 1\r\nContent-Length: 0\r\n\r\n").arg(first.cseq).toUtf8());
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].cseq, beats[i - 1].cseq + 1);
        EXPECT_NEAR(double(beats[i].atMs - beats[i - 1].atMs), 1000.0, 350.0);
    }

    view->connectSucceed_disconnectButton()->click();
    EXPECT_TRUE(view->session().deviceAckTimeout());
    EXPECT_FALSE(QuorixGlobal::getIsSupportMasterCon());
    EXPECT_EQ(delegate.calls, 1);
    const qint64 closedMs = closeTime([&] {
        return receiver.commands().openConnections() == 0 && receiver.masterControl().openConnections() == 0;
    });
    EXPECT_GE(closedMs, 200);
    EXPECT_LE(closedMs, 600);
    EXPECT_EQ(masterMessages("disconnect"), 1);
    EXPECT_TRUE(receiver.commands().commandsNamed("sayByebye").empty());

    // Detached: no more heartbeats, and the direct-cast socket is closed with the session.
    const size_t beatsAtEnd = direct.heartbeats().size();
    EXPECT_TRUE(waitUntil([&] { return direct.openConnections() == 0; }, 1000));
    pause(1500);
    EXPECT_LE(direct.heartbeats().size(), beatsAtEnd + 1);
    EXPECT_FALSE(QuorixGlobalCommands::directCastSocket());
    EXPECT_FALSE(view->session().directCast()->isHeartbeatRunning());
}

TEST_F(SessionTest, WithoutModeratorTheGoodbyeIsSayByebyeOnTheCommandSocket)
{
    connectSession(false);
    EXPECT_FALSE(QuorixGlobal::getIsSupportMasterCon());
    view->connectSucceed_disconnectButton()->click();
    const qint64 closedMs = closeTime([&] { return receiver.commands().openConnections() == 0; });
    EXPECT_GE(closedMs, 200);
    EXPECT_LE(closedMs, 600);
    const auto byes = receiver.commands().commandsNamed("sayByebye");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes.front().raw, QByteArray("sayByebye\r\nTest Mac\r\n\r\n"));
    EXPECT_EQ(receiver.masterControl().acceptedConnections(), 0);

    // A second run (the application quits later) is tolerated and tells the delegate again.
    view->cast_disConnectOperator();
    EXPECT_EQ(delegate.calls, 2);
}

TEST_F(SessionTest, ReceiverOrderedDisconnectSendsNoGoodbye)
{
    connectSession(true);
    receiver.masterControl().disconnectClient();
    ASSERT_TRUE(waitUntil([&] { return delegate.calls == 1; }));
    EXPECT_TRUE(view->session().isIniativeDisconnect());
    pause(700);
    EXPECT_EQ(masterMessages("disconnect"), 0);
    EXPECT_TRUE(receiver.commands().commandsNamed("sayByebye").empty());
    EXPECT_EQ(receiver.commands().openConnections(), 0);
}

TEST_F(SessionTest, UnansweredInvitationAndFileOfferTimeOut)
{
    UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "false");
    connectSession(true);
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    auto* offer = ReceiveFileWindowController::sharedReceiveFileWindow();
    // Both time-outs run from the windows' showing, which is taken from their show events: a wait that
    // notices the windows later would start the clock late. Qt's coarse timers may end up to 5% early;
    // a busy machine may deliver the answers late.
    QElapsedTimer clock;
    clock.start();
    qint64 requestShownMs = -1, offerShownMs = -1;
    ShowWatch requestShown(request, [&] { requestShownMs = clock.elapsed(); });
    ShowWatch offerShown(offer, [&] { offerShownMs = clock.elapsed(); });
    receiver.masterControl().inviteCast(QStringLiteral("Teacher"));
    receiver.masterControl().requestShareFile(QStringLiteral("http://127.0.0.2:8000/f.pdf"), QStringLiteral("application/pdf"),
                                              QStringLiteral("f.pdf"));
    ASSERT_TRUE(waitUntil([&] { return request->isVisible() && offer->isVisible(); }));
    ASSERT_GE(requestShownMs, 0);
    ASSERT_GE(offerShownMs, 0);
    EXPECT_EQ(request->confirmIdentifier(), QString::fromLatin1(tipid::kServerInviteCast));
    EXPECT_EQ(request->masterConReq_multiText()->text(), QStringLiteral("Teacher invites you to share your screen."));

    ASSERT_TRUE(waitUntil([&] { return masterMessages("replyShareFile") == 1; }, 12000));
    EXPECT_GE(clock.elapsed() - offerShownMs, 9500);
    EXPECT_LE(clock.elapsed() - offerShownMs, 11500);
    EXPECT_EQ(receiver.masterControl().messagesWith("replyShareFile").front().object.value("replyShareFile").toInt(), 2);
    ASSERT_TRUE(waitUntil([&] { return masterMessages("replyCastInvite") == 1; }, 3000));
    EXPECT_GE(clock.elapsed() - requestShownMs, 10450);
    EXPECT_LE(clock.elapsed() - requestShownMs, 12500);
    EXPECT_EQ(receiver.masterControl().messagesWith("replyCastInvite").front().object.value("replyCastInvite").toInt(), 2);
    EXPECT_FALSE(request->isVisible());
    EXPECT_EQ(request->masterConReq_confirmButton()->title(), QStringLiteral("OK"));
    EXPECT_TRUE(fake->starts.empty());
}

TEST_F(SessionTest, AModeratorsYesAfterTheUserWithdrewIsIgnored)
{
    connectSession(true);
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    view->creatWarnWindow(QStringLiteral("waiting"), QStringLiteral("Cancel"), QString::fromLatin1(tipid::kCastRequest));
    tip->masterConWarn_button()->click();
    ASSERT_TRUE(waitUntil([&] { return masterMessages("cancelCastRequest") == 1; }));
    receiver.masterControl().replyCastRequest(1);
    pause(400);
    EXPECT_TRUE(fake->starts.empty());

    // Not withdrawn: the yes starts the cast.
    view->creatWarnWindow(QStringLiteral("waiting"), QStringLiteral("Cancel"), QString::fromLatin1(tipid::kCastRequest));
    receiver.masterControl().replyCastRequest(1);
    ASSERT_TRUE(waitUntil([&] { return fake->starts.size() == 1; }));
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(SessionTest, AFileOfferWhileCastingShowsOverTheMainWindowAndIsAnswered)
{
    connectSession(true);
    fake->mirroring = true;
    auto* panel = new QWidget;
    std::unique_ptr<QWidget> keep(main->setContentView(panel)); // the casting panel takes the window
    main->resize(800, 500);
    main->show();
    receiver.masterControl().requestShareFile(QStringLiteral("http://127.0.0.2:8000/x.txt"), QStringLiteral("text/plain"),
                                              QStringLiteral("x.txt"));
    auto* offer = ReceiveFileWindowController::sharedReceiveFileWindow();
    ASSERT_TRUE(waitUntil([&] { return offer->isVisible(); }));
    EXPECT_TRUE(offer->isOfferTimerRunning());
    EXPECT_LE((offer->geometry().center() - main->geometry().center()).manhattanLength(), 8);
    offer->cancelBtn()->click();
    ASSERT_TRUE(waitUntil([&] { return masterMessages("replyShareFile") == 1; }));
    EXPECT_EQ(receiver.masterControl().messagesWith("replyShareFile").front().object.value("replyShareFile").toInt(), 0);
    main->setContentView(keep.release());
}

TEST_F(SessionTest, AnInvitationWhileCastingLeavesTheCastRunning)
{
    connectSession(true);
    fake->mirroring = true;
    receiver.masterControl().inviteCast(QStringLiteral("Teacher"));
    ASSERT_TRUE(waitUntil([&] { return masterMessages("replyCastInvite") == 1; }));
    pause(200);
    EXPECT_TRUE(fake->starts.empty());
    EXPECT_TRUE(fake->mirroring);
    EXPECT_TRUE(view->session().isInviteCast());
}

TEST_F(SessionTest, RecastCountIsResetAtSetUpAndDisconnect)
{
    ConnectedSession::setRecastAttempts(3);
    connectSession(false);
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    ConnectedSession::setRecastAttempts(4);
    view->cast_disConnectOperator();
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
}

TEST_F(SessionTest, TheDelayedCloseSparesANewConnectionsSocket)
{
    connectSession(false);
    view->cast_disConnectOperator();
    connectCommandSocket(); // the next session's command socket, within the 0.25 s
    pause(700);
    EXPECT_EQ(receiver.commands().openConnections(), 1);
}

TEST_F(SessionTest, ResetsTheSleepingCastAndOnlyLogsTheWake)
{
    connectSession(false);
    fake->mirroring = true;
    view->session().sleepWatcher()->simulate(true);
    EXPECT_EQ(fake->stops, 1);
    view->session().sleepWatcher()->simulate(false);
    EXPECT_EQ(fake->stops, 1);
}

} // namespace
} // namespace quorix::test
