// The session view against the simulated receiver on the fake clock: set-up on the wire, the
// disconnect sequence, the receiver's events and the moderator dialogue.
#include "SessionFixture.h"

#include "base/Localization.h"
#include "control/QuorixGlobalCommands.h"

#include "ui/kit/FlatButton.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"

#include <QEvent>
#include <QJsonObject>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

// Calls back when the watched widget gets its show event.
class ShowWatch : public QObject {
public:
    // Qt drops an event filter when the filter object is destroyed, so a watch local to a test can
    // safely observe a shared window that outlives it.
    ShowWatch(QWidget* widget, std::function<void()> shown) : shown_(std::move(shown)) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The event is delivered during the show itself, so a callback that reads the fake clock
        // gets the moment of showing and not that of a later poll.
        if (event->type() == QEvent::Show)
            shown_();
        // Returning false passes the event on to the widget; true would keep it from its own
        // handling.
        return false;
    }

private:
    std::function<void()> shown_;
};

class SessionViewTest : public SessionTest {
protected:
    // The sockets close 0.25 s after the disconnect: still open 1 ms before, closed then.
    void expectClosedAfterTheDelay(const std::function<bool()>& closed)
    {
        // With a delay of 250 ms this moves to 249 ms, where the sockets must still be open, and
        // the last millisecond then makes the close due. The receiver learns of a close through
        // the event loop, hence pump() for the second check and none for the first.
        elapse(ConnectedSession::kSocketCloseDelay - 1ms);
        EXPECT_FALSE(closed());
        timing.advance(1ms);
        EXPECT_TRUE(pump(closed));
    }
};

// This follows one moderated session from the set-up messages through the heartbeat rhythm to the
// disconnect, and checks on the receiver's side what went over each link.
TEST_F(SessionViewTest, ModeratorSetUpOpensEveryLinkAndTheDisconnectSaysGoodbyeOnTheChannel)
{
    connectSession(true);
    EXPECT_TRUE(QuorixGlobal::getIsSupportMasterCon());
    ASSERT_TRUE(within(4s, [&] { return masterMessages("reportClientInfo") >= 1 && masterMessages("heartbeat") >= 2; }, 1s));
    const auto info = receiver.masterControl().messagesWith("reportClientInfo").front().object;
    EXPECT_EQ(info.value("clientType").toInt(), 5);
    EXPECT_EQ(info.value("isTouchable").toInt(), 0);

    // Three heartbeats give two intervals to measure below.
    ASSERT_TRUE(within(5s, [&] { return direct.heartbeats().size() >= 3; }, 1s));
    const auto& beats = direct.heartbeats();
    const auto first = beats.front();
    // The sequence number is taken from the message itself, because its starting value is no part
    // of the rule; what counts is that each later heartbeat adds one. The empty line at the end
    // closes the request, which has no body.
    EXPECT_EQ(first.text, QStringLiteral("OPTIONS rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: %1\r\nName: Test Mac\r\nStatus: 0\r\n"
                                         "System: 1\r\nContent-Length: 0\r\n\r\n").arg(first.cseq).toUtf8());
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].cseq, beats[i - 1].cseq + 1);
        // The interval can be compared exactly because the heartbeat timer runs on the fake clock.
        EXPECT_EQ(beats[i].atMs - beats[i - 1].atMs, 1000);
    }

    view->connectSucceed_disconnectButton()->click();
    // Nothing is pumped between the click and these checks, so the flags must have changed and the
    // delegate must have been told before click() returned.
    EXPECT_TRUE(view->session().deviceAckTimeout());
    EXPECT_FALSE(QuorixGlobal::getIsSupportMasterCon());
    EXPECT_EQ(delegate.calls, 1);
    expectClosedAfterTheDelay([&] {
        return receiver.commands().openConnections() == 0 && receiver.masterControl().openConnections() == 0;
    });
    // The two goodbyes exclude each other: with a moderator it goes over the master-control
    // channel, and the command socket closes without its sayByebye.
    EXPECT_EQ(masterMessages("disconnect"), 1);
    EXPECT_TRUE(receiver.commands().commandsNamed("sayByebye").empty());

    // Detached: no more heartbeats, and the direct-cast socket is closed with the session.
    const size_t beatsAtEnd = direct.heartbeats().size();
    EXPECT_TRUE(pump([&] { return direct.openConnections() == 0; }));
    elapse(1500ms);
    // One more is allowed for a heartbeat already on its way when the count was taken. That the
    // timer has stopped is checked directly below.
    EXPECT_LE(direct.heartbeats().size(), beatsAtEnd + 1);
    EXPECT_FALSE(QuorixGlobalCommands::directCastSocket());
    EXPECT_FALSE(view->session().directCast()->isHeartbeatRunning());
}

TEST_F(SessionViewTest, WithoutModeratorTheGoodbyeIsSayByebyeOnTheCommandSocket)
{
    connectSession(false);
    EXPECT_FALSE(QuorixGlobal::getIsSupportMasterCon());
    view->connectSucceed_disconnectButton()->click();
    expectClosedAfterTheDelay([&] { return receiver.commands().openConnections() == 0; });
    const auto byes = receiver.commands().commandsNamed("sayByebye");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes.front().raw, QByteArray("sayByebye\r\nTest Mac\r\n\r\n"));
    // Accepted connections are counted here, not open ones, so the check also rules out a channel
    // that was opened and closed again.
    EXPECT_EQ(receiver.masterControl().acceptedConnections(), 0);

    // A second run (the application quits later) is tolerated and tells the delegate again.
    view->cast_disConnectOperator();
    EXPECT_EQ(delegate.calls, 2);
}

// A receiver without preview: the preview button goes, the cast button moves to the middle and the
// cast-source row over it moves with it; the caption under the buttons shows either way. Found by
// object name, as the window holds them.
TEST_F(SessionViewTest, WithoutPreviewTheCastSourceRowMovesWithTheCastButton)
{
    // The moderator's answer to the client's information says the receiver has no preview.
    QJsonObject reply = receiver.masterControl().clientInfoReply();
    // The receiver's standard reply is changed in one field and keeps the rest. It has to be set
    // before connecting, because the client's information is answered during set-up.
    reply.insert(QStringLiteral("supportMirror"), 0);
    receiver.masterControl().setClientInfoReply(reply);
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();
    const auto child = [&](const char* name) { return view->findChild<QWidget*>(QString::fromLatin1(name)); };
    QWidget* cast = child("connectSucceed_castButton");
    QWidget* preview = child("connectSucceed_ifpButton");
    QWidget* sourceLabel = child("connectSucceed_castSourceLabel");
    QWidget* sourceButton = child("connectSucceed_castSourceButton");
    auto* caption = view->findChild<QLabel*>(QStringLiteral("connectSucceed_imageViewLabel"));
    ASSERT_TRUE(cast && preview && sourceLabel && sourceButton && caption);
    // The sequence begins with the state that came over the wire, then switches preview on and off
    // again. The third pass shows that the layout returns to the same place and does not drift
    // with each change.
    for (bool previewable : {false, true, false}) {
        SCOPED_TRACE(previewable ? "with preview" : "without preview");
        // unnSupportMirror is the opposite of previewable, so equal values mean the device is in
        // the other state and must be switched. If the receiver's answer has already set it to
        // true, the first pass leaves it alone and tests that answer.
        if (previewable || device->unnSupportMirror() == previewable) {
            device->setUnnSupportMirror(!previewable); // later answers, as a re-sent one would say
            view->session().replyClientInfo();
        }
        // isHidden() reports whether the button itself was hidden, whereas isVisible() would also
        // depend on its window being shown.
        ASSERT_TRUE(pump([&] { return preview->isHidden() != previewable; }));
        const QRect castFrame = cast->geometry();
        // Without preview the button moves 152 pixels to the right and keeps its size and height.
        // The source label must follow from (208, 143) to (360, 143).
        EXPECT_EQ(castFrame, previewable ? QRect(198, 167, 160, 50) : QRect(350, 167, 160, 50));
        EXPECT_EQ(sourceLabel->geometry().topLeft(), QPoint(castFrame.x() + 10, castFrame.y() - 24));
        // QRect::right() is the last column inside the rectangle, so 1 is added to reach the edge,
        // and 5 is the gap.
        EXPECT_EQ(sourceButton->x(), sourceLabel->geometry().right() + 1 + 5);
        EXPECT_FALSE(sourceLabel->isHidden());
        EXPECT_FALSE(caption->isHidden());
        EXPECT_EQ(caption->text(), QXLocalized("ConnectSucceed_imageViewLabel"));
        EXPECT_FALSE(caption->text().isEmpty());
        EXPECT_FALSE(caption->geometry().intersects(castFrame));
        // Without preview the caption must be centred under the cast button to within a pixel.
        // With preview it belongs to both buttons, so the 400 leaves its horizontal place almost
        // free.
        EXPECT_NEAR(caption->geometry().center().x(), castFrame.center().x(), previewable ? 400 : 1);
    }
}

TEST_F(SessionViewTest, ReceiverOrderedDisconnectSendsNoGoodbye)
{
    connectSession(true);
    receiver.masterControl().disconnectClient();
    ASSERT_TRUE(pump([&] { return delegate.calls == 1; }));
    EXPECT_TRUE(view->session().isIniativeDisconnect());
    // The wait runs well past the 0.25 s close delay, so a goodbye sent late, together with the
    // closing of the sockets, would be seen too.
    elapse(700ms);
    EXPECT_EQ(masterMessages("disconnect"), 0);
    EXPECT_TRUE(receiver.commands().commandsNamed("sayByebye").empty());
    EXPECT_EQ(receiver.commands().openConnections(), 0);
}

TEST_F(SessionViewTest, UnansweredInvitationAndFileOfferTimeOut)
{
    // With "false" the invitation is put to the user. An automatic acceptance would leave no
    // window to time out.
    UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "false");
    connectSession(true);
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    auto* offer = ReceiveFileWindowController::sharedReceiveFileWindow();
    // Both time-outs run from the windows' showing, which is taken from their show events: the offer
    // is answered 10.0 s later, the invitation 11.0 s later, to the millisecond.
    qint64 requestShownMs = -1, offerShownMs = -1;
    // The times start at -1 and the fake clock is read in the callback, so a value of 0 or more
    // proves that the show event arrived.
    ShowWatch requestShown(request, [&] { requestShownMs = nowMs(); });
    ShowWatch offerShown(offer, [&] { offerShownMs = nowMs(); });
    receiver.masterControl().inviteCast(QStringLiteral("Teacher"));
    receiver.masterControl().requestShareFile(QStringLiteral("http://127.0.0.2:8000/f.pdf"), QStringLiteral("application/pdf"),
                                              QStringLiteral("f.pdf"));
    ASSERT_TRUE(pump([&] { return request->isVisible() && offer->isVisible(); }));
    ASSERT_GE(requestShownMs, 0);
    ASSERT_GE(offerShownMs, 0);
    EXPECT_EQ(request->confirmIdentifier(), QString::fromLatin1(tipid::kServerInviteCast));
    EXPECT_EQ(request->masterConReq_multiText()->text(), QStringLiteral("Teacher invites you to share your screen."));

    // Fake time stands still while the windows come up: both were shown at the same instant.
    elapse(std::chrono::milliseconds(offerShownMs + 9999 - nowMs()));
    EXPECT_EQ(masterMessages("replyShareFile"), 0);
    // The step before ended 9999 ms after the offer was shown, counted from the recorded time and
    // not from now. This millisecond completes the ten seconds.
    timing.advance(1ms);
    ASSERT_TRUE(pump([&] { return masterMessages("replyShareFile") == 1; }));
    EXPECT_EQ(nowMs() - offerShownMs, 10000);
    // 2 reports that nobody answered, as distinct from 0 for a refusal and 1 for an acceptance.
    EXPECT_EQ(receiver.masterControl().messagesWith("replyShareFile").front().object.value("replyShareFile").toInt(), 2);
    // The clock stands at 10000 ms after the showing, so this moves 999 ms on, to one millisecond
    // before the invitation expires.
    elapse(std::chrono::milliseconds(requestShownMs + 10999 - nowMs()));
    EXPECT_EQ(masterMessages("replyCastInvite"), 0);
    EXPECT_TRUE(request->isVisible());
    timing.advance(1ms);
    ASSERT_TRUE(pump([&] { return masterMessages("replyCastInvite") == 1; }));
    EXPECT_EQ(nowMs() - requestShownMs, 11000);
    EXPECT_EQ(receiver.masterControl().messagesWith("replyCastInvite").front().object.value("replyCastInvite").toInt(), 2);
    EXPECT_FALSE(request->isVisible());
    // The confirm button has its general title again, so the invitation's wording does not stay
    // for the next request.
    EXPECT_EQ(request->masterConReq_confirmButton()->title(), QStringLiteral("OK"));
    EXPECT_TRUE(fake->starts.empty());
}

TEST_F(SessionViewTest, AModeratorsYesAfterTheUserWithdrewIsIgnored)
{
    connectSession(true);
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    view->creatWarnWindow(QStringLiteral("waiting"), QStringLiteral("Cancel"), QString::fromLatin1(tipid::kCastRequest));
    // The tip carries the cast request's identifier, so its button withdraws the request and the
    // receiver gets cancelCastRequest. The yes that follows stands for an answer that crossed the
    // withdrawal on its way.
    tip->masterConWarn_button()->click();
    ASSERT_TRUE(pump([&] { return masterMessages("cancelCastRequest") == 1; }));
    receiver.masterControl().replyCastRequest(1);
    elapse(400ms);
    EXPECT_TRUE(fake->starts.empty());

    // Not withdrawn: the yes starts the cast.
    view->creatWarnWindow(QStringLiteral("waiting"), QStringLiteral("Cancel"), QString::fromLatin1(tipid::kCastRequest));
    receiver.masterControl().replyCastRequest(1);
    // The new tip opened a new request, so the earlier withdrawal no longer counts and the same
    // answer now starts exactly one cast.
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 1; }));
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(SessionViewTest, AFileOfferWhileCastingShowsOverTheMainWindowAndIsAnswered)
{
    connectSession(true);
    fake->mirroring = true;
    auto* panel = new QWidget;
    // setContentView() hands back the former content. The unique_ptr owns it meanwhile, so it is
    // freed if an assertion ends the test early; release() at the end gives it back to the window.
    std::unique_ptr<QWidget> keep(main->setContentView(panel)); // the casting panel takes the window
    main->resize(800, 500);
    main->show();
    receiver.masterControl().requestShareFile(QStringLiteral("http://127.0.0.2:8000/x.txt"), QStringLiteral("text/plain"),
                                              QStringLiteral("x.txt"));
    auto* offer = ReceiveFileWindowController::sharedReceiveFileWindow();
    ASSERT_TRUE(pump([&] { return offer->isVisible(); }));
    EXPECT_TRUE(offer->isOfferTimerRunning());
    // The distance is the horizontal plus the vertical offset of the two centres: 3 across and 5
    // down still passes. The few pixels leave room for rounding and window placement.
    EXPECT_LE((offer->geometry().center() - main->geometry().center()).manhattanLength(), 8);
    offer->cancelBtn()->click();
    ASSERT_TRUE(pump([&] { return masterMessages("replyShareFile") == 1; }));
    EXPECT_EQ(receiver.masterControl().messagesWith("replyShareFile").front().object.value("replyShareFile").toInt(), 0);
    main->setContentView(keep.release());
}

TEST_F(SessionViewTest, AnInvitationWhileCastingLeavesTheCastRunning)
{
    connectSession(true);
    fake->mirroring = true;
    receiver.masterControl().inviteCast(QStringLiteral("Teacher"));
    ASSERT_TRUE(pump([&] { return masterMessages("replyCastInvite") == 1; }));
    // The reply has already gone out without a click. This pause gives a wrongly started second
    // cast time to show up before the list of starts is checked.
    elapse(200ms);
    EXPECT_TRUE(fake->starts.empty());
    EXPECT_TRUE(fake->mirroring);
    EXPECT_TRUE(view->session().isInviteCast());
}

TEST_F(SessionViewTest, RecastCountIsResetAtSetUpAndDisconnect)
{
    // The counter belongs to the class, so it survives from one session to the next. Setting 3
    // before connecting shows that set-up clears it, and setting 4 afterwards shows the same for
    // the disconnect.
    ConnectedSession::setRecastAttempts(3);
    connectSession(false);
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    ConnectedSession::setRecastAttempts(4);
    view->cast_disConnectOperator();
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
}

TEST_F(SessionViewTest, TheDelayedCloseSparesANewConnectionsSocket)
{
    connectSession(false);
    view->cast_disConnectOperator();
    connectCommandSocket(); // the next session's command socket, within the 0.25 s
    elapse(700ms);
    // One connection means the old socket was closed and the new one kept. A delayed close that
    // looked up the current socket only when it fired would close the new one as well.
    EXPECT_EQ(receiver.commands().openConnections(), 1);
}

TEST_F(SessionViewTest, ResetsTheSleepingCastAndOnlyLogsTheWake)
{
    connectSession(false);
    fake->mirroring = true;
    // True plays the computer going to sleep and false its waking. The stop count reaches 1 on
    // sleep and must stay there on wake.
    view->session().sleepWatcher()->simulate(true);
    EXPECT_EQ(fake->stops, 1);
    view->session().sleepWatcher()->simulate(false);
    EXPECT_EQ(fake->stops, 1);
}

} // namespace
} // namespace quorix::test
