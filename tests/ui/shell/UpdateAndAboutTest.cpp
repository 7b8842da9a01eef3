// The automatic update prompt, its placement, and the About window's manual check.
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "platform/testing/FakeTiming.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/UpdatePrompts.h"
#include "ui/kit/ViewIdentifier.h"
#include "UiTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Records what the fakes were asked to do. The makers hand their objects over as unique_ptr, so a
// test keeps no pointer to them and reads the results here instead.
struct Calls {
    int controllersMade = 0;
    int dialogsMade = 0;
    // One entry per check in call order, holding the type passed in: 0 from UpdatePrompts, 1 from
    // the About window's button.
    QList<int> checks;
    int updates = 0;
    // The type each dialog was shown with: 0 for the automatic prompt, 1 for the dialog that
    // follows a manual check.
    QList<int> shownFrom;
    QString details;
};

Calls g_calls;

class FakeController : public UpdateController {
public:
    void getSoftwareUpdate(int type) override { g_calls.checks << type; }
    void UpdateSoftware() override { ++g_calls.updates; }
};

class FakeDialog : public UpdateDetailDialog {
public:
    FakeDialog() { widget_.resize(400, 300); }
    QWidget* window() override { return &widget_; }
    void showWindow(int fromType) override
    {
        g_calls.shownFrom << fromType;
        widget_.show();
    }
    void setUpdateDetails(const QString& text) override { g_calls.details = text; }

private:
    QWidget widget_;
};

// Clears the record before registering, so a test counts from zero. Making and using are counted
// apart, which lets a test tell one controller used twice from two controllers. Call it before the
// code under test makes its first controller or dialog.
void registerFakes()
{
    g_calls = {};
    update::registerMakers(
        [] {
            ++g_calls.controllersMade;
            return std::make_unique<FakeController>();
        },
        [] {
            ++g_calls.dialogsMade;
            return std::make_unique<FakeDialog>();
        });
}

} // namespace

TEST(UpdatePrompts, QuietPeriodHoldsTheAutomaticPromptBackForThreeDays)
{
    registerFakes();
    const double now = 1'800'000'000.0;
    // No stored decline shows the prompt at once. One day (86400 s) after a decline is inside the
    // quiet period; exactly kQuietPeriodSeconds is already outside it, so the bound itself counts
    // as over; 400000 s is about 4.6 days.
    struct Case {
        std::optional<double> declinedAt;
        bool shown;
    } cases[] = {
        {std::nullopt, true},
        {now - 86400.0, false},
        {now - UpdatePrompts::kQuietPeriodSeconds, true},
        {now - 400000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declinedAt.value_or(-1));
        // The defaults outlive a round of the loop, so the case without a decline has to remove
        // the key rather than just not set it.
        if (c.declinedAt)
            UserDefaults::standard().setValue(QStringLiteral("ReqUpdateTimeRemain"), *c.declinedAt);
        else
            UserDefaults::standard().remove(QStringLiteral("ReqUpdateTimeRemain"));
        g_calls.shownFrom.clear();
        test::FakeTiming timing;
        // The fake clock stands at `now` before the prompt arrives, which makes the elapsed time
        // exact enough to test the boundary case.
        timing.clock().setSecondsSince1970(now);
        // The argument is the quit callback; it may stay empty because nothing here posts
        // TerminateSelfForUpdate.
        UpdatePrompts prompts({});
        prompts.addListen();
        test::LogCapture log;
        // No event loop runs between this post and the checks, so the listener has to answer
        // within the call.
        NotificationCenter::defaultCenter().post(notification::app_popUpdateDialog, QStringLiteral("What's new"));
        // Two empty QLists are not compared: Qt's comparison hands memcmp their null data.
        if (c.shown)
            EXPECT_EQ(g_calls.shownFrom, QList<int>{0});
        else
            EXPECT_TRUE(g_calls.shownFrom.isEmpty());
        if (c.shown) {
            EXPECT_EQ(g_calls.details, "What's new");
        } else {
            // The figure logged is the time since the decline, not what is left of the period: now
            // - (now - 86400) = 86400, with six decimals.
            EXPECT_TRUE(log->contains(QStringLiteral("Request update time remain:86400.000000")));
        }
    }
}

TEST(UpdatePrompts, CheckStartAndQuitGoToTheControllerAndTheQuitPath)
{
    registerFakes();
    int terminated = 0;
    UpdatePrompts prompts([&] { ++terminated; });
    prompts.addListen();
    prompts.UpdateNotificationReceived();
    EXPECT_EQ(g_calls.checks, QList<int>{0});
    NotificationCenter::defaultCenter().post(notification::app_QuorixStartUpdate);
    EXPECT_EQ(g_calls.updates, 1);
    // The check made the controller and the start of the update reused it; a second one would not
    // know what the first had found.
    EXPECT_EQ(g_calls.controllersMade, 1) << "one controller for the run";
    NotificationCenter::defaultCenter().post(notification::TerminateSelfForUpdate);
    // Quitting goes through the callback given to the constructor, so the test can count it
    // without ending its own process.
    EXPECT_EQ(terminated, 1);
}

// The origin is the screen's corner plus half the space left over: x = 1920 + (1280 - 400) / 2 =
// 2360 and y = 0 + (1024 - 300) / 2 = 362.
TEST(UpdatePrompts, DialogIsCentredOnItsScreensWholeGeometry)
{
    // A secondary screen to the right of the first: its origin counts.
    EXPECT_EQ(UpdatePrompts::centredOrigin(QRect(1920, 0, 1280, 1024), QSize(400, 300)), QPoint(2360, 362));
    EXPECT_EQ(UpdatePrompts::centredOrigin(QRect(0, 0, 800, 600), QSize(400, 300)), QPoint(200, 150));

    QWidget w;
    w.resize(200, 100);
    UpdatePrompts::centreOnScreen(&w);
    // This is geometry(), not availableGeometry(): panels and docks do not shift the centre.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The size is that of the frame, which can be larger than the 200 x 100 content where the
    // platform draws decorations.
    EXPECT_EQ(w.pos(), UpdatePrompts::centredOrigin(screen, w.frameGeometry().size()));
}

TEST(AboutWindow, TextsAndHiddenLinks)
{
    AboutWindowController* about = AboutWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(about->about_appName()->text(), "Quorix");
    EXPECT_EQ(about->about_appVersion()->text(), "v1.0.0");
    EXPECT_EQ(about->about_windowTipTittle()->text(), QXLocalized("About_WindowTipTittle"));
    EXPECT_EQ(about->about_versionUpdateButton()->title(), QXLocalized("About_VersionUpdateButton"));
    // isVisible() is false for any child of a window that is not shown, so without this call the
    // three checks for hidden links would pass whatever their state.
    about->show();
    EXPECT_FALSE(about->about_privacyPolicyButton()->isVisible());
    EXPECT_FALSE(about->about_serviceAgreementButton()->isVisible());
    EXPECT_FALSE(about->about_separateLabel()->isVisible());
    EXPECT_TRUE(about->about_copyRightOne()->isVisible());
    about->close();
}

// The steps build on one another: the same About, spinner and tip windows are used throughout, and
// the counts in g_calls run on to the end. The fake controller never answers a check, so the test
// posts the answers itself.
TEST(AboutWindow, ManualCheckShowsTheSpinnerAndTurnsAnswersIntoTips)
{
    registerFakes();
    AboutWindowController* about = AboutWindowController::sharedInteractionTipWindow();
    about->setGeometry(300, 200, 360, 330);
    about->show();
    about->about_versionUpdateButtonClickAction();
    about->about_versionUpdateButtonClickAction();
    EXPECT_EQ(g_calls.controllersMade, 1) << "one checker for two presses";
    // The second press is passed on too, although the first check is unanswered. The parentheses
    // keep the macro from splitting the list at its comma.
    EXPECT_EQ(g_calls.checks, (QList<int>{1, 1}));
    UpdatingTipsWindowController* spinner = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->updatingTips_tipsCircularIndicator()->isAnimating());
    EXPECT_TRUE(isFloatingLevel(spinner));

    NotificationCenter::defaultCenter().post(notification::noNeedUpdate);
    EXPECT_FALSE(spinner->isVisible());
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), QXLocalized("Master_Update"));
    EXPECT_EQ(tip->otherTipWindow_button()->title(), QXLocalized("ConfirmButton"));
    // One tip window serves several answers; the identifier of its button tells which answer it is
    // showing.
    EXPECT_EQ(viewIdentifier(tip->otherTipWindow_button()), "about_update_noNeed");

    // Closing the About window while a check runs takes the spinner and the tip with it.
    about->about_versionUpdateButtonClickAction();
    about->close();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(tip->isVisible());

    // An answer after that still brings up its tip, where the About window was.
    NotificationCenter::defaultCenter().post(notification::update_requestFail);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(viewIdentifier(tip->otherTipWindow_button()), "about_update_requestFail");
    EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), QXLocalized("Update_ConnectFail"));
    // The tip is closed between answers, so that its being visible again can only come from the
    // next one.
    tip->close();
    // With no update server set the tip says so, not that the connection failed.
    NotificationCenter::defaultCenter().post(notification::update_requestFail, QString(notification::update_noServerSet));
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), QXLocalized("Update_NoServer"));
    // Both sides of the comparison above come from the same lookup and would agree even if the
    // text were missing; this checks the actual wording.
    EXPECT_TRUE(tip->otherTipWindow_textLabel()->text().contains("No update server is set"));
    tip->close();

    NotificationCenter::defaultCenter().post(notification::popUpdateDialog, QStringLiteral("2.0 notes"));
    // No UpdatePrompts lives in this test, so the dialog is opened by the About window's side,
    // with type 1 instead of 0.
    EXPECT_EQ(g_calls.shownFrom, QList<int>{1});
    EXPECT_EQ(g_calls.details, "2.0 notes");
    NotificationCenter::defaultCenter().post(notification::QuorixStartUpdate);
    EXPECT_EQ(g_calls.updates, 1);
}
