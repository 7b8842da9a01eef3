// The session view's cast road against the simulated receiver on the fake clock, with a fake coordinator: the cast
// button's permission check and the moderator's policy, start and stop with what they change on
// this computer, the extended display, pause, the cast-source menu, and the re-cast monitor.
#include "SessionFixture.h"

#include "LogCapture.h"

#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;

// Follows a session through casting with no real cast behind it. The session view and
// ConnectedSession are real, while the fake coordinator notes what it is asked to do and keeps the
// callbacks it gets. A test presses the cast button or speaks for the coordinator, through report,
// answered or a kept completion, and then compares the fake's lists with the windows shown and the
// flags in QuorixGlobal. The tip, reconnecting and permission windows are shared across tests, as
// are the globals, so what one test leaves open or set would reach the next.
MasterControlWarnWindowController* tip() { return MasterControlWarnWindowController::sharedInteractionTipWindow(); }
ReconnectingWindowController* reconnecting() { return ReconnectingWindowController::sharedReconnectingWindow(); }

class SessionCastFlowTest : public SessionTest {
protected:
    void TearDown() override
    {
        // A tip left open would make the next test's press do nothing, as the end of the cast mode
        // test shows.
        tip()->close();
        reconnecting()->close();
        GetPermissionWindowController::sharedGetPermissionWindow()->close();
        SessionTest::TearDown();
    }
    void press() { view->connectSucceed_castButton()->click(); }
    std::shared_ptr<Device> current() { return DataManage::sharedDataManage().curConnectDevice(); }
    // Speaks as the coordinator for the receiver now connected. The device matters, because the
    // session ignores a report about another one.
    void report(int32_t code) { fake->monitor(current(), code); }
    // Counts over the whole session, so a test with several presses has to keep a running total.
    int requestsOfKind(int kind)
    {
        int n = 0;
        for (const auto& m : receiver.masterControl().messagesWith("requestCast"))
            n += m.object.value("requestCast").toInt() == kind;
        return n;
    }
};

TEST_F(SessionCastFlowTest, TheModeratorsCastModeDecidesWhatAPressDoes)
{
    connectSession(true);
    struct Case {
        int64_t mode;
        int64_t preview;
        bool starts;
        const char* tipIdentifier; // nullptr: no tip
        int requests;              // requestCast 7 sent
    };
    // The modes that refuse or ask do so without a start. The last row has the mode that allows
    // casting, so its refusal comes from the open preview alone.
    const Case cases[] = {
        {1, 0, true, nullptr, 0},
        {0, 0, false, "cast_forbid", 0},
        {2, 0, false, "cast_initiativeRequest", 1},
        {4, 0, false, nullptr, 1}, // the waiting room asks too
        {3, 0, false, nullptr, 0},
        {1, 1, false, "forbid_ifpWithCast", 0},
    };
    // The expected total over all rows so far: 0, 0, 1, 2, 2, 2.
    int requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " preview " << c.preview);
        // An open tip from the row before would swallow this press.
        tip()->close();
        fake->starts.clear();
        // Puts the fake back to a coordinator that was never made, so that the row does not depend
        // on the one before it.
        fake->mirroring = fake->made = false;
        current()->setSendfileModel(c.mode);
        current()->setWaitStaus(0);
        QuorixGlobal::setIsHostPreview(c.preview);
        const CastViewController* before = view->castViewController();
        press();
        // A new panel on every press that passes the permission check.
        ASSERT_NE(view->castViewController(), nullptr);
        // The panel is renewed even in the rows that are refused: the permission check comes
        // before it is made, the moderator's policy after.
        EXPECT_NE(view->castViewController(), before);
        EXPECT_EQ(view->castViewController()->castDelegate(), view.data());
        EXPECT_EQ(fake->starts.size(), c.starts ? 1u : 0u);
        EXPECT_EQ(tip()->isVisible(), c.tipIdentifier != nullptr);
        if (c.tipIdentifier) {
            EXPECT_EQ(tip()->buttonIdentifier(), QString::fromLatin1(c.tipIdentifier));
        }
        requests += c.requests;
        // Where a row sends nothing, the total is already reached and this returns at once. A
        // request too many that arrives later breaks the total in the next row.
        EXPECT_TRUE(pump([&] { return requestsOfKind(7) == requests; }));
        // Ends the cast the row started; otherwise the next press would meet a session that is
        // still casting.
        if (c.starts)
            view->session().resetCastStaus(true, false, false);
    }
    QuorixGlobal::setIsHostPreview(0);

    // The request runs until the moderator says yes (or 11.0 s pass).
    current()->setSendfileModel(2);
    tip()->close();
    fake->starts.clear();
    press();
    EXPECT_EQ(tip()->masterConWarn_multiText()->text(), QXLocalized("Master_Request"));
    EXPECT_TRUE(view->session().isRequestTimerRunning());
    // Time passes without an answer from the moderator, and the cast must not start by itself.
    elapse(300ms);
    EXPECT_TRUE(fake->starts.empty());
    receiver.masterControl().replyCastRequest(1);
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 1; }));
    EXPECT_FALSE(tip()->isVisible());

    // While the tip shows, a press does nothing at all.
    view->session().resetCastStaus(true, false, false);
    // Brings the tip up directly, so that the press below meets an open tip and no other reason to
    // be refused.
    view->creatWarnWindow(QStringLiteral("tip"), QStringLiteral("OK"), QStringLiteral("cast_forbid"));
    const CastViewController* panelBefore = view->castViewController();
    press();
    EXPECT_EQ(view->castViewController(), panelBefore);
    EXPECT_EQ(fake->starts.size(), 1u);
}

TEST_F(SessionCastFlowTest, OnAWaylandDesktopThePressSaysSoAndAsksNoModerator)
{
    connectSession(true);
    // Under a mode that asks, the absence of a request below shows that the desktop check comes
    // first.
    current()->setSendfileModel(2); // the moderator would be asked
    QuorixGlobal::setCastSourceType(0);
    // A reason set here makes the fake report that the desktop's screen cannot be captured.
    fake->hidden = QStringLiteral("the desktop session is a Wayland session");
    press();
    EXPECT_TRUE(tip()->isVisible());
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("cast_waylandDesktop"));
    EXPECT_EQ(tip()->masterConWarn_multiText()->text(), QXLocalized("Cast_WaylandDesktop"));
    // This refusal comes earlier than the moderator's ones, which leave a new panel behind.
    EXPECT_EQ(view->castViewController(), nullptr) << "no casting panel is made";
    // Gives a request sent by mistake the time to reach the receiver before it is counted.
    elapse(300ms);
    EXPECT_EQ(requestsOfKind(7), 0);
    EXPECT_TRUE(fake->starts.empty());

    // The extended display does not depend on capturing the desktop's own screen: a desktop that
    // can be extended casts it.
    tip()->close();
    current()->setSendfileModel(1);
    QuorixGlobal::setCastSourceType(1);
    press();
    EXPECT_FALSE(tip()->isVisible());
    // The hidden desktop is still set in the fake; the choice of source alone lets this press
    // through.
    EXPECT_EQ(fake->displayTimeouts.size(), 1u) << "the extended display is being made";
    QuorixGlobal::setCastSourceType(0);
}

TEST_F(SessionCastFlowTest, ADesktopThatCannotBeExtendedSaysSoAndAsksNothingOfTheReceiver)
{
    connectSession(true);
    current()->setSendfileModel(2); // the moderator would be asked
    QuorixGlobal::setCastSourceType(1);
    fake->extendedUnavailable = QStringLiteral("the desktop cannot be extended: the screen cannot grow");
    LogCapture log;
    press();
    // One press asks the coordinator once whether the desktop can be extended.
    EXPECT_EQ(fake->extendedChecks, 1);
    EXPECT_TRUE(tip()->isVisible());
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("cast_extendedDisplayUnavailable"));
    EXPECT_EQ(tip()->masterConWarn_multiText()->text(), QXLocalized("Cast_ExtendedDisplayUnavailable"));
    // The accessible name has to follow the text, so that a screen reader gives the same reason as
    // the window shows.
    EXPECT_EQ(tip()->masterConWarn_multiText()->accessibleName(), QXLocalized("Cast_ExtendedDisplayUnavailable"));
    EXPECT_TRUE(log->contains(QStringLiteral("extended cast refused: the desktop cannot be extended: the screen cannot grow")));
    EXPECT_EQ(view->castViewController(), nullptr) << "no casting panel is made";
    elapse(300ms);
    EXPECT_EQ(requestsOfKind(7), 0) << "the moderator is not asked";
    EXPECT_TRUE(fake->displayTimeouts.empty()) << "no display is made";
    EXPECT_TRUE(fake->starts.empty());

    // The main screen is not the extended display's business: it casts as before.
    tip()->close();
    current()->setSendfileModel(1);
    QuorixGlobal::setCastSourceType(0);
    press();
    EXPECT_FALSE(tip()->isVisible());
    // Still 1: a press that casts the main screen does not ask whether the desktop can be
    // extended.
    EXPECT_EQ(fake->extendedChecks, 1);
    EXPECT_EQ(fake->starts.size(), 1u);
}

TEST_F(SessionCastFlowTest, OnAWaylandDesktopThePortalDialogStandsForTheScreenRecordingPermission)
{
    using Outcome = platform::CapturePreparation::Outcome;
    // An X probe of a Wayland desktop says nothing useful: the dialog's answer decides.
    UserDefaults::standard().setValue("rsAskFirstTime", 0);
    // Stays false to the end of the test. The cast that starts at the end therefore rests on the
    // portal's grant alone.
    screenRecording = false;
    connectSession(true);
    current()->setSendfileModel(1);
    QuorixGlobal::setCastSourceType(0);
    auto* permission = GetPermissionWindowController::sharedGetPermissionWindow();

    // Refused in the dialog: the refused permission's window; no moderator, no cast.
    fake->preparation = {Outcome::Refused, QStringLiteral("refused at Start")};
    // Here the fake answers the preparation at once, so the windows can be checked right after the
    // press.
    press();
    EXPECT_TRUE(permission->isVisible());
    EXPECT_EQ(viewIdentifier(permission->getPermission_openButton()), QStringLiteral("getPermission_captureScreen"));
    EXPECT_EQ(view->castViewController(), nullptr);
    permission->close();

    // No portal answers: the Wayland tip, as before the portal road.
    fake->preparation = {Outcome::Unavailable, QStringLiteral("no desktop portal on the session bus")};
    press();
    EXPECT_TRUE(tip()->isVisible());
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("cast_waylandDesktop"));
    tip()->close();
    EXPECT_TRUE(fake->starts.empty());

    // The dialog is open: a second press does not ask again; the grant casts without the X probe.
    fake->holdPreparation = true;
    // From here the fake keeps the callback instead of answering, which leaves the dialog open for
    // as long as the test needs.
    press();
    press();
    // One for the refusal, one for the missing portal and one for the first of the two presses
    // above; the second of them added none.
    EXPECT_EQ(fake->preparations, 3);
    ASSERT_TRUE(fake->pendingPreparation);
    EXPECT_TRUE(fake->starts.empty());
    // Moved out of the fake before it is called, so that the fake no longer holds it while the
    // session reacts.
    auto answer = std::move(fake->pendingPreparation);
    answer({Outcome::Granted, {}});
    ASSERT_TRUE(pump([&] { return fake->starts.size() == 1; }));
    EXPECT_FALSE(permission->isVisible());
    EXPECT_FALSE(tip()->isVisible());
}

TEST_F(SessionCastFlowTest, WithoutScreenRecordingTheFirstPressAsksTheSystemOnceAndLaterPressesPrompt)
{
    // 1 marks that the system has not yet been asked. The first press turns it to 0 and shows no
    // window of its own; the second press finds 0 and shows one.
    UserDefaults::standard().setValue("rsAskFirstTime", 1);
    screenRecording = false;
    connectSession(false);
    auto* permission = GetPermissionWindowController::sharedGetPermissionWindow();
    EXPECT_TRUE(view->session().isRsFirstTime());

    press();
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("rsAskFirstTime")), 0);
    EXPECT_FALSE(permission->isVisible());
    press();
    EXPECT_TRUE(permission->isVisible());
    EXPECT_EQ(viewIdentifier(permission->getPermission_openButton()), QStringLiteral("getPermission_captureScreen"));
    EXPECT_EQ(permission->getPermission_title()->text(), QStringLiteral("Quorix needs permission to record the screen"));
    EXPECT_EQ(view->castViewController(), nullptr);
    EXPECT_TRUE(fake->starts.empty());

    // The permission is looked at again on each press, so a grant given in the meantime works
    // without a new session.
    screenRecording = true;
    press();
    EXPECT_EQ(fake->starts.size(), 1u);
}

TEST_F(SessionCastFlowTest, StartAndStopTakeAndGiveBackTheHostAndTheWindow)
{
    connectSession(false);
    // The window has to be shown first, so that the checks below can tell a minimized window from
    // one that was never opened.
    main->show();
    press();
    ASSERT_EQ(fake->starts, std::vector<QString> {kReceiverIp});
    EXPECT_TRUE(view->session().isCast());
    EXPECT_TRUE(view->session().isMirroring());
    EXPECT_TRUE(view->session().hasRequestedMirror());
    EXPECT_TRUE(fake->awake);
    EXPECT_TRUE(fake->driverOutput);
    EXPECT_EQ(QuorixGlobal::getDefaultAudioId(), 7u);
    EXPECT_TRUE(QuorixGlobal::getIsCasting());
    EXPECT_TRUE(main->isMinimized());
    EXPECT_EQ(main->contentView(), view->castViewController());

    // The receiver's start command while casting toggles: the cast stops, the window stays back.
    QuorixGlobal::setIsPauseCast(true);
    view->session().startCastOperator(1);
    // true lets the extended display go with the cast; a re-cast passes false to keep it.
    EXPECT_EQ(fake->cleanups, std::vector<bool> {true});
    EXPECT_FALSE(view->session().isCast());
    EXPECT_FALSE(view->session().hasRequestedMirror());
    EXPECT_FALSE(fake->awake);
    EXPECT_FALSE(fake->driverOutput);
    EXPECT_FALSE(QuorixGlobal::getIsCasting());
    EXPECT_FALSE(QuorixGlobal::getIsPauseCast());
    EXPECT_EQ(main->contentView(), view.data());
    // A stop that the receiver asked for does not bring the window forward, whereas the panel's
    // own stop below does.
    EXPECT_TRUE(main->isMinimized());

    // The panel's stop brings the window to the front.
    press();
    view->cast_stopCastOperator();
    EXPECT_FALSE(main->isMinimized());

    // A stop during the disconnect leaves the window to the device list.
    press();
    auto* other = new QWidget;
    // setContentView returns the widget it replaces and the caller then owns it, hence the
    // unique_ptr. The last line of the test hands it back to the window.
    std::unique_ptr<QWidget> keep(main->setContentView(other));
    view->cast_disConnectOperator();
    EXPECT_EQ(fake->cleanups.back(), true);
    EXPECT_FALSE(QuorixGlobal::getIsCasting());
    // An ordinary stop puts the session view back; here the widget set in the meantime has to
    // stay.
    EXPECT_EQ(main->contentView(), other);
    main->setContentView(keep.release());
}

TEST_F(SessionCastFlowTest, WithoutSoundThePictureIsCastAndThePanelAndTheLogSayWhyOnce)
{
    using SoundOff = SessionCastControl::SoundOff;
    struct Case {
        SoundOff soundOff;
        const char* tipKey; // none: no tip
        const char* logged;
    };
    const Case cases[] = {
        {SoundOff::None, nullptr, nullptr},
        {SoundOff::NoAacLibrary, "Cast_SoundOff_NoAacLibrary", "libfdk-aac.so.2 is not installed"},
        {SoundOff::NoAudioDriver, "Cast_SoundOff_NoAudioDriver", "quorix-dazazavaz is not running"},
    };
    connectSession(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.soundOff));
        // A new capture for each case, so that the counts start from zero.
        LogCapture log;
        fake->soundOff = c.soundOff;
        // Set in the case with sound as well, where nothing may be logged despite it.
        fake->soundOffDetail = QStringLiteral("/nonexistent: cannot open shared object file");
        const std::size_t before = fake->starts.size();
        press();
        ASSERT_EQ(fake->starts.size(), before + 1) << "the picture is cast all the same";
        auto* panel = view->castViewController();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(main->contentView(), panel);
        QLabel* tipLabel = panel->cast_soundOffTips();
        EXPECT_EQ(log->count(QStringLiteral("casting the picture without sound")), c.logged ? 1 : 0);
        if (c.tipKey) {
            // isHidden looks at the label's own state. isVisible would also depend on the windows
            // around it, and the main window is not shown in this test.
            EXPECT_FALSE(tipLabel->isHidden());
            EXPECT_EQ(tipLabel->text(), localized(QString::fromLatin1(c.tipKey)));
            // Text that still begins with the key's prefix would mean that the key itself is shown
            // for want of a translation.
            EXPECT_FALSE(tipLabel->text().startsWith(QLatin1String("Cast_"))) << "the text has an entry";
            EXPECT_EQ(log->count(QString::fromLatin1(c.logged)), 1);
            EXPECT_TRUE(log->contains(fake->soundOffDetail)) << "the loader's own words are kept";
        } else {
            EXPECT_TRUE(tipLabel->isHidden());
        }
        elapse(2s); // the cast runs on: nothing more is said
        EXPECT_EQ(log->count(QStringLiteral("casting the picture without sound")), c.logged ? 1 : 0);
        // Casting toggles here, so the stop is needed for the next round's press to start a cast.
        view->session().startCastOperator(1); // stop
        ASSERT_FALSE(view->session().isCast());
    }
}

TEST_F(SessionCastFlowTest, TheExtendedDisplayIsMadeOnceBeforeTheCastAndAFailureAllowsANewTry)
{
    connectSession(false);
    for (auto* button : view->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    EXPECT_FALSE(view->connectSucceed_castSourceImgButton()->toolTip().isEmpty());
    for (QAction* item : view->connectSucceed_castSourceMenu()->actions())
        EXPECT_FALSE(item->text().isEmpty()) << item->objectName().toStdString();

    // Chosen through the menu item, so the global, the button's text and both check marks have to
    // change together.
    view->connectSucceed_castFromExpandScreen()->trigger();
    EXPECT_EQ(QuorixGlobal::getCastSourceType(), 1);
    EXPECT_EQ(view->connectSucceed_castSourceButton()->text(), QXLocalized("ConnectSucceed_CastFromExpandScreen"));
    EXPECT_TRUE(view->connectSucceed_castFromExpandScreen()->isChecked());
    EXPECT_FALSE(view->connectSucceed_castFromMainScreen()->isChecked());

    press();
    press(); // before the display is ready: no second start
    // The first press waits for the display and already counts as a requested cast, so the second
    // one must not ask for another display.
    ASSERT_EQ(fake->displayCompletions.size(), 1u);
    EXPECT_EQ(fake->displayTimeouts.front(), 5.0);
    EXPECT_TRUE(fake->starts.empty());
    // The failure has to clear the requested state. If it stayed set, the next press would be
    // taken for a repeat and no new try would be possible.
    fake->displayCompletions.front()(false, QStringLiteral("not in time"));
    EXPECT_FALSE(view->session().hasRequestedMirror());
    EXPECT_TRUE(fake->starts.empty());

    press();
    ASSERT_EQ(fake->displayCompletions.size(), 2u);
    fake->displayCompletions.back()(true, {});
    EXPECT_EQ(fake->starts.size(), 1u);

    // A display that is ready only after the session ended starts no cast.
    view->session().startCastOperator(1); // stop
    // The display is asked for again after a stop, as the stop gave the earlier one up.
    press();
    ASSERT_EQ(fake->displayCompletions.size(), 3u);
    view->cast_disConnectOperator();
    // The completion is kept by the fake and outlasts the disconnect. Calling it now must leave
    // the count at the one start from before.
    fake->displayCompletions.back()(true, {});
    EXPECT_EQ(fake->starts.size(), 1u);
    EXPECT_FALSE(view->session().hasRequestedMirror());

    view->connectSucceed_castFromMainScreen()->trigger();
    EXPECT_EQ(QuorixGlobal::getCastSourceType(), 0);
    EXPECT_EQ(view->connectSucceed_castSourceButton()->text(), QXLocalized("ConnectSucceed_CastSourceButton"));
    EXPECT_TRUE(view->connectSucceed_castFromMainScreen()->isChecked());
    EXPECT_FALSE(view->connectSucceed_castFromExpandScreen()->isChecked());
}

TEST_F(SessionCastFlowTest, TheCastSourceMenuOffersTheExtendedScreensModesAndShowsTheOneItHas)
{
    // Set before the session connects, so the menu has to take its first check mark from the
    // display and not from a default.
    fake->mode = 1;
    connectSession(false);
    const QList<QAction*>& items = view->connectSucceed_expandScreenModes();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("1920 x 1080 60 Hz"));
    EXPECT_TRUE(view->connectSucceed_castSourceMenu()->actions().contains(items[1]));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked()) << "the mode chosen earlier in this run";

    // The request carries the item's place in the list, here 0, and the answer comes later through
    // a kept callback.
    items[0]->trigger();
    ASSERT_EQ(fake->modeRequests, (std::vector<std::size_t> {0}));
    // Changed before the answer is given, because the check marks follow the mode the display then
    // has.
    fake->mode = 0;
    fake->modeAnswers.back()(true);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());

    // A mode the display refuses: the item of the mode it keeps is checked again.
    items[1]->trigger();
    // The fake's mode is still 0, so the marks have to return to the first item although the
    // second was the one chosen.
    fake->modeAnswers.back()(false);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_EQ(QuorixGlobal::getCastSourceType(), 0) << "choosing a size does not change what is cast";
}

TEST_F(SessionCastFlowTest, PauseTogglesTheCoordinatorAndIsRefusedInTheWaitingRoom)
{
    connectSession(false);
    press();
    view->cast_pauseCastOperator();
    view->cast_pauseCastOperator();
    // Two calls give true and then false: each one turns the present state round.
    EXPECT_EQ(fake->pauses, (std::vector<bool> {true, false}));

    view->session().startCastOperator(1); // stop; the coordinator stays
    view->cast_pauseCastOperator();
    // With the cast stopped, the call still reaches the coordinator but asks for no pause. It is
    // the third entry in the list.
    EXPECT_EQ(fake->pauses.back(), false);

    current()->setWaitStaus(1);
    view->cast_pauseCastOperator();
    // Still three entries: in the waiting room the call is refused before it gets to the
    // coordinator.
    EXPECT_EQ(fake->pauses.size(), 3u);
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("pauseCast_waitingRoom_forbid"));
}

// A receiver whose session is lost is cast to again, at most five times; a connection alone does
// not count as success (a receiver that accepts and never answers would otherwise be re-cast for ever).
TEST_F(SessionCastFlowTest, ALostSessionIsReCastFiveTimesThenGivenUpEvenIfEachAttemptConnects)
{
    connectSession(false);
    main->show();
    press();
    report(0); // the first connection of an ordinary cast
    // Without a loss before it, a connection report is just the normal start and must not open a
    // re-cast.
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());

    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // The first loss comes with -8 and the later ones with -6, so both codes have to lead to a
        // new attempt.
        report(attempt == 1 ? -8 : -6);
        EXPECT_TRUE(QuorixGlobal::getIsRecasting());
        EXPECT_EQ(ConnectedSession::recastAttempts(), attempt);
        EXPECT_TRUE(reconnecting()->isVisible());
        EXPECT_EQ(reconnecting()->reconnecting_tipContext()->text(),
                  QStringLiteral("The cast was interrupted. Reconnecting (attempt %1 of 5)…").arg(attempt));
        // The attempt's number is part of the button's identifier: in the third round it is
        // "3_reconnect".
        EXPECT_EQ(viewIdentifier(reconnecting()->reconnecting_cancelButton()), QStringLiteral("%1_reconnect").arg(attempt));
        // The first cast counts too: after attempt 3 there are four starts.
        EXPECT_EQ(fake->starts.size(), size_t(attempt) + 1); // a new coordinator each time
        EXPECT_EQ(fake->cleanups.back(), false);             // the virtual display is kept
        EXPECT_EQ(fake->drops, attempt);
        EXPECT_TRUE(fake->awake);
        EXPECT_TRUE(QuorixGlobal::getIsCasting());
        EXPECT_FALSE(main->isMinimized());
        // If this report ended the re-cast, the attempts would go back to 0 each time and the
        // limit of five would not be reached.
        report(0); // the new session connects but never answers
        EXPECT_TRUE(QuorixGlobal::getIsRecasting());
    }
    // The sixth loss finds all five attempts used, so no start follows and the cast is given up.
    report(-6);
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    EXPECT_FALSE(reconnecting()->isVisible());
    // One ordinary cast and five re-casts.
    EXPECT_EQ(fake->starts.size(), 6u);
    EXPECT_FALSE(fake->made);
    EXPECT_EQ(fake->cleanups.back(), true); // the extended display goes with the given-up cast
    EXPECT_FALSE(view->session().isCast());
    EXPECT_FALSE(view->session().hasRequestedMirror());
    EXPECT_FALSE(fake->awake);
    EXPECT_FALSE(fake->driverOutput);
    EXPECT_FALSE(QuorixGlobal::getIsCasting());
    EXPECT_EQ(main->contentView(), view.data());

    // Giving up must leave nothing behind that blocks the button.
    press(); // a new cast as usual
    EXPECT_EQ(fake->starts.size(), 7u);
}

TEST_F(SessionCastFlowTest, TheReceiversFirstAnswerEndsTheReCastAndOtherCodesKeepTheirMeaning)
{
    connectSession(false);
    main->show();
    press();
    report(-8);
    report(-6);
    EXPECT_EQ(ConnectedSession::recastAttempts(), 2);
    // The receiver's answer is a separate callback from the connection report, and it is what ends
    // the re-cast and resets the attempts.
    fake->answered(current());
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    EXPECT_FALSE(reconnecting()->isVisible());
    // The re-cast had brought the window forward; success puts it away again.
    EXPECT_TRUE(main->isMinimized());
    // The next loss starts again at attempt 1; a paused cast stays paused on the new coordinator.
    QuorixGlobal::setIsPauseCast(true);
    // Cleared so that the list below holds nothing but what the re-cast itself sends to the new
    // coordinator.
    fake->pauses.clear();
    report(-8);
    EXPECT_EQ(reconnecting()->reconnecting_tipContext()->text(),
              QStringLiteral("The cast was interrupted. Reconnecting (attempt 1 of 5)…"));
    EXPECT_EQ(fake->pauses, std::vector<bool> {true});

    // The reconnecting window's cancel ends the re-cast.
    reconnecting()->reconnecting_cancelButton()->click();
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_FALSE(fake->made);
    EXPECT_EQ(fake->cleanups.back(), true);
    EXPECT_EQ(main->contentView(), view.data());

    // Another receiver's reports are ignored; -7 changes nothing; -1 stops without the front.
    press();
    // Taken after the new press, so that a start caused by any of the reports below would show.
    const size_t made = fake->starts.size();
    auto stranger = std::make_shared<Device>();
    // Differs from the receiver's address, so the session can tell that the reports are not about
    // its own cast. One code would re-cast and the other would stop it.
    stranger->setMHostIp(QStringLiteral("127.0.0.9"));
    fake->monitor(stranger, -8);
    fake->monitor(stranger, -1);
    report(-7);
    EXPECT_TRUE(view->session().isMirroring());
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_EQ(fake->starts.size(), made);
    report(-1);
    EXPECT_FALSE(view->session().isMirroring());
    EXPECT_FALSE(QuorixGlobal::getIsCasting());
    // The session view is back in the window, but the window stays minimized, as with a stop that
    // the receiver asks for.
    EXPECT_TRUE(main->isMinimized());
    EXPECT_EQ(main->contentView(), view.data());
}

TEST_F(SessionCastFlowTest, ADisconnectDuringAReCastEndsIt)
{
    connectSession(false);
    press();
    report(-8);
    ASSERT_TRUE(QuorixGlobal::getIsRecasting());
    view->cast_disConnectOperator();
    EXPECT_FALSE(QuorixGlobal::getIsRecasting());
    EXPECT_EQ(ConnectedSession::recastAttempts(), 0);
    EXPECT_FALSE(reconnecting()->isVisible());
    // A re-cast keeps the computer awake and the sound on the driver between attempts, so a
    // disconnect in the middle has to give both back itself.
    EXPECT_FALSE(fake->awake);
    EXPECT_FALSE(fake->driverOutput);
}

} // namespace
} // namespace quorix::test
