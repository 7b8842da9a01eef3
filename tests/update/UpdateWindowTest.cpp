// The update dialog (its buttons, the decline time, its accessible names) and the About window's
// manual check with the real update check behind it.
#include "TestSupport.h"
#include "base/Localization.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "platform/testing/FakeTiming.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipWindows.h"
#include "ui/update/UpdateDetailWindow.h"
#include "ui/update/UpdateWindows.h"
#include "update/UpdateConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Records the names of the notifications a dialog posts, in order, and gives it a clock that the
// test sets.
class UpdateDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults outlive a single test, so a time stored by an earlier one would upset the
        // checks that nothing is stored.
        UserDefaults::standard().remove(QStringLiteral("ReqUpdateTimeRemain"));
        for (const char* name : {"QuorixStartUpdate", "app_QuorixStartUpdate", "stopMirrorToHost"})
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this,
                                                            [this](const Notification& n) { posted_ << n.name; });
        // The half second shows whether the stored time keeps its fraction.
        timing_.clock().setSecondsSince1970(1'800'000'000.5);
    }
    // The observer's callback captures this fixture, and the shared center outlives it, so it has
    // to be removed before the fixture goes.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

    test::FakeTiming timing_;
    QStringList posted_;
};

} // namespace

// The number given to showWindow picks the notification: 0 posts app_QuorixStartUpdate and 1 posts
// QuorixStartUpdate. When a dialog is shown twice, as with 1 and then 0, the last call decides.
// Comparing the whole list also catches a notification posted twice or in the wrong order.
TEST_F(UpdateDialog, UpdateNowPostsTheStartOfItsOwnerOnceAndCloses)
{
    const struct {
        QList<int> shownWith;
        QStringList posted;
    } cases[] = {
        {{0}, {"app_QuorixStartUpdate", "stopMirrorToHost"}},
        {{1}, {"QuorixStartUpdate", "stopMirrorToHost"}},
        {{1, 0}, {"app_QuorixStartUpdate", "stopMirrorToHost"}},
    };
    for (const auto& c : cases) {
        UpdateDetailWindow dialog(timing_.timing());
        for (int from : c.shownWith)
            dialog.showWindow(from);
        // Drops whatever showing the dialog or an earlier case posted, so only the click counts.
        posted_.clear();
        dialog.updateBtn()->click();
        EXPECT_EQ(posted_, c.posted);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(UpdateDialog, DecliningTheAutomaticPromptStoresTheTimeAndTheManualOneNothing)
{
    UpdateDetailWindow dialog(timing_.timing());
    // The cases that store nothing come first, since the value would stay set after the last one.
    // 1 is the manual prompt and 0 the automatic one.
    dialog.showWindow(1);
    dialog.cancelBtn()->click();
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(QStringLiteral("ReqUpdateTimeRemain")));
    EXPECT_FALSE(dialog.isVisible());
    dialog.showWindow(0);
    dialog.close(); // closed by other means: nothing stored
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(QStringLiteral("ReqUpdateTimeRemain")));
    dialog.showWindow(0);
    dialog.cancelBtn()->click();
    EXPECT_DOUBLE_EQ(UserDefaults::standard().real(QStringLiteral("ReqUpdateTimeRemain")), 1'800'000'000.5);
    EXPECT_TRUE(posted_.isEmpty());
}

TEST_F(UpdateDialog, ShowsItsTextsAndNamesEveryControl)
{
    UpdateDetailWindow dialog(timing_.timing());
    dialog.showWindow(0);
    dialog.setUpdateDetails(QStringLiteral("Faster casting"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("UpdateDetailDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quorix"));
    EXPECT_EQ(dialog.updateDetails()->toPlainText(), QStringLiteral("Faster casting"));
    EXPECT_EQ(dialog.updateBtn()->text(), QXLocalized("Update_Now"));
    EXPECT_EQ(dialog.cancelBtn()->text(), QXLocalized("Update_Cancel"));
    EXPECT_EQ(dialog.updateTitle()->text(), QXLocalized("Update_Available"));
    // The list type is spelled out because the pointers have different widget types, from which
    // none could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{&dialog, dialog.updateBtn(), dialog.cancelBtn(), dialog.updateTitle(),
                                                    dialog.updateDTitle(), dialog.updateDetails()})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    dialog.setCanUpdateInPlace(false);
    // Asks for the button's own hidden state, which does not depend on whether its window is on
    // screen.
    EXPECT_TRUE(dialog.updateBtn()->isHidden());
}

TEST(AboutWindowUpdate, TheSpinnerEndsWithTheChecksAnswer)
{
    // No update server is set: the manual check answers at once, saying that none is set (nothing
    // was asked, so nothing failed to connect).
    registerUpdateWindows();
    // A shared controller that outlives the test, hence the close at the end.
    AboutWindowController* about = AboutWindowController::sharedInteractionTipWindow();
    about->show();
    about->about_versionUpdateButton()->click();
    ASSERT_NE(about->updatingTipsWindowController(), nullptr);
    // The spinner must still be up when click() returns, so the answer may not close it within the
    // click itself.
    EXPECT_TRUE(about->updatingTipsWindowController()->isVisible());
    EXPECT_TRUE(quorix::test::waitUntil([&] { return !about->updatingTipsWindowController()->isVisible(); }, 2000));
    ASSERT_NE(about->otherTipWindowController(), nullptr);
    EXPECT_TRUE(about->otherTipWindowController()->isVisible());
    EXPECT_EQ(about->otherTipWindowController()->otherTipWindow_textLabel()->text(), QXLocalized("Update_NoServer"));
    EXPECT_NE(about->otherTipWindowController()->otherTipWindow_textLabel()->text(), QXLocalized("Update_ConnectFail"));
    about->close();
}

TEST(FailedUpdateNote, TheNextStartSaysTheUpdateFailedOnce)
{
    // With no note on disk there is nothing to tell, so even a null window must be fine.
    EXPECT_FALSE(reportFailedUpdate(nullptr));
    QFile note(update::updateFailureNotePath());
    // Opening a file for writing does not make its folder.
    QDir().mkpath(QFileInfo(note).absolutePath());
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("the install could not be swapped: Permission denied\n");
    // Closing flushes the text, so the report below reads the whole note from disk.
    note.close();
    QWidget main;
    main.show();
    EXPECT_TRUE(reportFailedUpdate(&main));
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->otherTipWindow_textLabel()->text().contains(QStringLiteral("could not be swapped")));
    // The report deletes the note, and that is what makes the second call return false.
    EXPECT_FALSE(QFile::exists(update::updateFailureNotePath()));
    tip->close();
    EXPECT_FALSE(reportFailedUpdate(&main));
}
