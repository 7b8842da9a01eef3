// The moderator's windows, the gear menu, the signal levels and the direct-cast wire texts.
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "platform/testing/FakeTiming.h"
#include "session/DirectCastChannel.h"
#include "session/LinkPing.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"
#include "ui/session/ReceiveProgressWindowController.h"
#include "ui/session/SessionSettingsMenu.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// This records the names of the watched notifications in the order they are posted, for as long as
// the object lives, so a scope decides which notifications belong to a check.
struct Posted {
    explicit Posted(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification& n) { names_ << n.name; });
    }
    // The callbacks hold this, so they must be taken off the notification centre before the object
    // goes; a later post would otherwise call into a dead object.
    ~Posted() { NotificationCenter::defaultCenter().removeObserver(this); }
    QStringList names_;
};

// Every case watches all four names, so a button that posts the wrong one, or one too many, is
// caught as well as one that posts nothing.
const std::initializer_list<const char*> kWithdrawals = {"iniativeCancelRequestCast", "iniativeCancelRequestIfp",
                                                         "iniativeCancelFullScreen", "iniativeCancelRequestFileShare"};

TEST(MasterControlWarnWindow, ButtonWithdrawsOnlyAPendingRequest)
{
    // A null in the second column means the button just closes the tip. That holds for tips that
    // report an outcome, such as cast_timeout, and for an empty identifier: there is no pending
    // request to withdraw.
    const struct { const char* identifier; const char* posts; } cases[] = {
        {"cast_initiativeRequest", "iniativeCancelRequestCast"},
        {"ifp_initiativeRequest", "iniativeCancelRequestIfp"},
        {"cast_initiativeFullScreen", "iniativeCancelFullScreen"},
        {"fileShare_initiativeRequest", "iniativeCancelRequestFileShare"},
        {"cast_timeout", nullptr},
        {"cast_rejected", nullptr},
        {"", nullptr},
    };
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    for (const auto& c : cases) {
        // A fresh recorder for each case starts with an empty list, so nothing carries over from
        // the case before.
        Posted posted(kWithdrawals);
        tip->show();
        tip->setMessage(QStringLiteral("text"), QStringLiteral("Cancel"), QString::fromLatin1(c.identifier));
        tip->masterConWarn_button()->click();
        EXPECT_FALSE(tip->isVisible()) << c.identifier;
        // The whole list is compared, so a pending request must be withdrawn exactly once.
        EXPECT_EQ(posted.names_, c.posts ? QStringList {QString::fromLatin1(c.posts)} : QStringList {}) << c.identifier;
    }
}

TEST(MasterControlWarnWindow, ReturnActsLikeTheButtonAndASecondCallerReplacesTheTip)
{
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    tip->show();
    tip->setMessage(QStringLiteral("first"), QStringLiteral("A"), QStringLiteral("cast_forbid"));
    // There is one tip window, and a second message takes over its text, button title and
    // identifier together. The identifier matters most, as it decides which request is withdrawn
    // below.
    tip->setMessage(QStringLiteral("second"), QStringLiteral("B"), QStringLiteral("ifp_initiativeRequest"));
    EXPECT_EQ(tip->masterConWarn_multiText()->text(), "second");
    EXPECT_EQ(tip->masterConWarn_button()->title(), "B");
    EXPECT_EQ(MasterControlWarnWindowController::sharedInteractionTipWindow(), tip);

    Posted posted(kWithdrawals);
    // The key goes to the window and not to the button, so the window itself has to treat Return
    // as a click.
    QTest::keyClick(tip, Qt::Key_Return);
    EXPECT_EQ(posted.names_, QStringList {"iniativeCancelRequestIfp"});
    EXPECT_FALSE(tip->isVisible());
}

TEST(MasterControlRequestWindow, ButtonsAnswerOnlyAnInvitation)
{
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    {
        // The inner scope ends this recorder before the next one begins, which keeps the two
        // halves of the test apart.
        Posted posted({"confirmInviteCast", "cancelInviteCast"});
        request->show();
        request->setRequest(QStringLiteral("something else"), QStringLiteral("other_request"));
        EXPECT_EQ(request->masterConReq_confirmButton()->title(), QStringLiteral("OK"));
        // With an identifier other than the invitation's, the button still closes the window but
        // tells nobody.
        request->masterConReq_cancelButton()->click();
        EXPECT_FALSE(request->isVisible());
        EXPECT_TRUE(posted.names_.isEmpty());
    }
    Posted posted({"confirmInviteCast", "cancelInviteCast"});
    request->show();
    request->setRequest(QStringLiteral("invited"), QString::fromLatin1(tipid::kServerInviteCast));
    EXPECT_EQ(request->masterConReq_confirmButton()->title(), QStringLiteral("Share"));
    EXPECT_EQ(request->masterConReq_cancelButton()->title(), QStringLiteral("Not Now"));
    request->masterConReq_cancelButton()->click();
    // The first click closed the window, so it is shown again. setRequest() is not repeated: the
    // identifier has to outlast the closing for the confirm button to post its answer.
    request->show();
    request->masterConReq_confirmButton()->click();
    EXPECT_EQ(posted.names_, (QStringList {"cancelInviteCast", "confirmInviteCast"}));
    // The invitation's own titles stay on the buttons until they are reset; after this call the
    // cancel button reads "Cancel" again and not "Not Now".
    request->resetButtonTitles();
    EXPECT_EQ(request->masterConReq_cancelButton()->title(), QStringLiteral("Cancel"));
}

TEST(ReconnectingWindow, CancelClosesWithOrWithoutDelegate)
{
    struct Delegate : ReconnectingWindowOperator {
        int calls = 0;
        void reconnecting_cancelButtonClick() override { ++calls; }
    } delegate;
    auto* window = ReconnectingWindowController::sharedReconnectingWindow();
    // A null delegate is a permitted state. The window closes by itself, and the delegate is
    // merely told of the click if there is one.
    window->setReconnectingWindowDelegate(nullptr);
    window->show();
    window->reconnecting_cancelButton()->click();
    EXPECT_FALSE(window->isVisible());
    window->setReconnectingWindowDelegate(&delegate);
    window->show();
    window->reconnecting_cancelButton()->click();
    EXPECT_EQ(delegate.calls, 1);
    // The delegate is a local object and the shared window outlives it, so the pointer has to be
    // cleared before the test returns.
    window->setReconnectingWindowDelegate(nullptr);
}

TEST(Windows, EveryControlHasAnAccessibleName)
{
    for (QWidget* window : std::initializer_list<QWidget*> {MasterControlWarnWindowController::sharedInteractionTipWindow(),
                                                            MasterControlRequestWindowController::sharedInteractionTipWindow(),
                                                            ReconnectingWindowController::sharedReconnectingWindow(),
                                                            ReceiveFileWindowController::sharedReceiveFileWindow(),
                                                            ReceiveProgressWindowController::sharedReceiveProgressWindow()}) {
        EXPECT_FALSE(window->windowTitle().isEmpty()) << window->objectName().toStdString();
        // findChildren() searches at every depth, so buttons inside nested layouts and containers
        // are covered, including those added later. The object name in the message tells which one
        // lacks its accessible name.
        for (auto* button : window->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
}

TEST(ReceiveFileWindow, OfferedNameIsAPlainFileName)
{
    // What follows the last slash of either kind is the name. "dir/" has nothing after it and ".."
    // is no file name, so both give an empty proposal; no address is at hand here to take a name
    // from.
    const struct { const char* offered; const char* proposed; } cases[] = {
        {"report.pdf", "report.pdf"}, {"../../.bashrc", ".bashrc"}, {"a/b/c.txt", "c.txt"},
        {"..\\..\\evil.exe", "evil.exe"}, {"..", ""}, {"dir/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiveFileWindowController::proposedName(QString::fromUtf8(c.offered)), QString::fromUtf8(c.proposed)) << c.offered;
}

TEST(ReceiveFileWindow, AnUnansweredOfferTimesOutAfterTenSecondsAndAnAnsweredOneNever)
{
    using namespace std::chrono_literals;
    // The answers are collected in order, so the test sees their number as well as their values.
    // saveOffer() has nothing to do because Save is not pressed here.
    struct Answers : ReceiveFileWinOperator {
        std::vector<qint64> given;
        void buttonClickEvent(qint64 answer) override { given.push_back(answer); }
        void saveOffer(const QString&, const QString&, const QString&) override {}
    } answers;
    // The fake clock must exist before the window is shown, since showing it starts the offer
    // timer.
    test::FakeTiming timing;
    auto* offer = ReceiveFileWindowController::sharedReceiveFileWindow();
    offer->setDelegate(&answers);
    offer->updateUI(QStringLiteral("Room 4"), QStringLiteral("f.pdf"), QStringLiteral("http://127.0.0.2:8000/f.pdf"));

    offer->showWindow();
    timing.advance(9999ms);
    EXPECT_TRUE(answers.given.empty());
    EXPECT_TRUE(offer->isVisible());
    timing.advance(1ms);
    // The time-out gives the answer 2 exactly once, closes the window and stops the timer.
    EXPECT_EQ(answers.given, std::vector<qint64>{2});
    EXPECT_FALSE(offer->isVisible());
    EXPECT_FALSE(offer->isOfferTimerRunning());

    // A second offer restarts the ten seconds; Cancel answers it, and no time-out follows.
    offer->showWindow();
    timing.advance(5s);
    offer->showWindow();
    timing.advance(9s);
    // By now 14 s have passed since the first of these two showings but 9 s since the second. A
    // timer that was not restarted would have added another 2 at the 10 s mark.
    EXPECT_EQ(answers.given, std::vector<qint64>{2});
    offer->cancelBtn()->click();
    // Twenty seconds is twice the time-out, enough for a timer left running after Cancel to betray
    // itself by a further answer.
    timing.advance(20s);
    EXPECT_EQ(answers.given, (std::vector<qint64>{2, 0}));
    EXPECT_FALSE(offer->isOfferTimerRunning());
    // The shared window must not keep a pointer to this local object.
    offer->setDelegate(nullptr);
}

TEST(SignalLevel, RoundTripBoundaries)
{
    // Both limits belong to Yellow: Green ends just below 50, and Red begins just above 100.
    EXPECT_EQ(signalLevelForRoundTrip(49.9), SignalLevel::Green);
    EXPECT_EQ(signalLevelForRoundTrip(50.0), SignalLevel::Yellow);
    EXPECT_EQ(signalLevelForRoundTrip(100.0), SignalLevel::Yellow);
    EXPECT_EQ(signalLevelForRoundTrip(100.1), SignalLevel::Red);
    EXPECT_EQ(signalImageName(SignalLevel::Green), "ic_signal_green");
    EXPECT_EQ(signalImageName(SignalLevel::Yellow), "ic_signal_yellow");
    EXPECT_EQ(signalImageName(SignalLevel::Red), "ic_signal_red");
}

QAction* findAction(QMenu* menu, const char* name)
{
    // The search takes in submenus, which is how the two items under the cast request are found.
    // An unknown name gives null, and the callers below use the result without checking it.
    return menu->findChild<QAction*>(QString::fromLatin1(name));
}

TEST(GearMenu, StatesFollowTheSettingsAndItemsStoreThem)
{
    QWidget owner;
    // Only the exact texts "true" and "false" tick an item. Any other stored value, such as
    // "maybe", leaves both unticked.
    const struct { const char* setting; bool accept, ask; } cases[] = {
        {"true", true, false}, {"false", false, true}, {"maybe", false, false}};
    for (const auto& c : cases) {
        UserDefaults::standard().setValue(QStringLiteral("QuorixMacClientAutoAccept"), QString::fromLatin1(c.setting));
        // A menu takes its ticks from the settings when it is built, so each stored value needs a
        // new menu.
        std::unique_ptr<QMenu> menu(SessionSettingsMenu::build(&owner));
        EXPECT_EQ(findAction(menu.get(), "QuorixMenuSubItem_AutoAccept")->isChecked(), c.accept) << c.setting;
        EXPECT_EQ(findAction(menu.get(), "QuorixMenuSubItem_NeedAuth")->isChecked(), c.ask) << c.setting;
    }
    // The setting and the tick run opposite ways: 1 leaves the aspect-ratio item unticked and 0
    // ticks it. Starting from a known value makes the two triggers below go from 1 to 0 and back.
    settings::setKeepAspectValue(1);
    // changeAspectAtCasting is watched although it is not expected: the final comparison shows
    // that these clicks do not post it.
    Posted posted({"castRequestSetChange", "maintainAspectRatioSetChange", "changeAspectAtCasting"});
    std::unique_ptr<QMenu> menu(SessionSettingsMenu::build(&owner));
    findAction(menu.get(), "QuorixMenuSubItem_AutoAccept")->trigger();
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("QuorixMacClientAutoAccept")), "true");
    findAction(menu.get(), "QuorixMenuSubItem_NeedAuth")->trigger();
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("QuorixMacClientAutoAccept")), "false");

    EXPECT_FALSE(findAction(menu.get(), "QuorixMenuItem_MaintainAspectRatio")->isChecked());
    findAction(menu.get(), "QuorixMenuItem_MaintainAspectRatio")->trigger();
    EXPECT_EQ(settings::getKeepAspectValue(), 0);
    // Building a second menu shows that the change was stored and does not live merely in the item
    // that was clicked.
    std::unique_ptr<QMenu> next(SessionSettingsMenu::build(&owner));
    EXPECT_TRUE(findAction(next.get(), "QuorixMenuItem_MaintainAspectRatio")->isChecked());
    findAction(next.get(), "QuorixMenuItem_MaintainAspectRatio")->trigger();
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    // Four triggers give four notifications in the order of the clicks, two for the cast request
    // and two for the aspect ratio.
    EXPECT_EQ(posted.names_, (QStringList {"castRequestSetChange", "castRequestSetChange", "maintainAspectRatioSetChange",
                                           "maintainAspectRatioSetChange"}));
    // actions() lists the top level alone, so the two answers to a cast request are absent from
    // the expected order. A separator would appear in the list as an entry of its own.
    const QStringList order = [&] {
        QStringList names;
        for (QAction* action : next->actions())
            names << action->objectName();
        return names;
    }();
    EXPECT_EQ(order, (QStringList {"QuorixMenuItem_About", "QuorixMenuItem_DeviceName", "QuorixMenuItem_CastRequest",
                                   "QuorixMenuItem_MaintainAspectRatio", "QuorixMenuItem_Log"}));
}

} // namespace
} // namespace quorix
