// The shared pop-up pattern, the tip windows and the permission prompts.
#include "base/UserDefaults.h"
#include "platform/api/PermissionStore.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "UiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorix;

// Shows the pop-up windows over a plain caller window and checks where they appear, what closes
// them and what their buttons store or open. Windows reached through a shared function are single
// instances that closing only hides, so their texts carry over between tests; KeyboardReqWindow is
// built afresh. Opened settings panes are read from the log, so a LogCapture has to exist before
// the button is pressed. In the first test a 300 by 200 tip over a 1000 by 600 caller at 100,100
// lands at 450,300: 100 + 700 / 2 and 100 + 400 / 2.
TEST(PopupWindow, CentredOverItsCallersWindowAndFloating)
{
    QWidget caller;
    caller.setGeometry(100, 100, 1000, 600);
    caller.show();
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    tip->resize(300, 200);
    tip->showRelativeToWindow(&caller);
    // Called on a window already on screen. Qt hides a widget when its window flags change, so
    // position, size and visibility are all checked after this call.
    setFloatingLevel(tip);
    EXPECT_EQ(tip->frameGeometry().topLeft(), QPoint(450, 300));
    EXPECT_EQ(tip->size(), QSize(300, 200));
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(isFloatingLevel(tip));
    EXPECT_TRUE(tip->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    tip->close();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(OtherTipWindowController::sharedOtherTipWindow(), tip) << "closing only hides the one instance";

    // Without a window to centre on nothing moves and nothing shows.
    tip->move(5, 5);
    // The position 5,5 is one that centring on the caller would not give, so any move would be
    // noticed.
    tip->showRelativeToWindow(nullptr);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(tip->pos(), QPoint(5, 5));
}

// Esc closes a pop-up from whichever of its controls has the keyboard, as its title bar's Close does;
// Esc with a modifier, or another key, leaves it open.
TEST(PopupWindow, EscClosesEveryKindOfPopUp)
{
    // Never shown: its geometry is enough to centre the pop-ups on.
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    KeyboardReqWindow keyboard;
    const std::vector<std::pair<const char*, QWidget*>> popups = {
        {"one-button tip", OtherTipWindowController::sharedOtherTipWindow()},
        {"permission prompt", GetPermissionWindowController::sharedGetPermissionWindow()},
        {"alert", AlertWindowController::sharedAlertWindow()},
        {"on-screen keyboard tip", &keyboard},
    };
    for (const auto& [what, popup] : popups) {
        SCOPED_TRACE(what);
        quorix::showRelativeToWindow(popup, &caller);
        ASSERT_TRUE(popup->isVisible());
        // Any button will do. The key goes to this child first, so the test covers Esc reaching
        // the pop-up from a focused control.
        QWidget* button = popup->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        // The keys that must not close come first, while the pop-up is still open to prove it.
        QTest::keyClick(button, Qt::Key_Escape, Qt::ShiftModifier);
        QTest::keyClick(popup, Qt::Key_A);
        EXPECT_TRUE(popup->isVisible());
        QTest::keyClick(button, Qt::Key_Escape);
        EXPECT_FALSE(popup->isVisible());
        // The first Esc has hidden the pop-up, so it is shown again to try the key on the window
        // itself.
        quorix::showRelativeToWindow(popup, &caller);
        QTest::keyClick(popup, Qt::Key_Escape);
        EXPECT_FALSE(popup->isVisible());
    }
}

TEST(PopupWindow, OneButtonTipShowsTheLastCallersTexts)
{
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    tip->showRelativeToWindow(&caller);
    // The texts are set on a window already shown, and the second call replaces the message, the
    // button title and the identifier together, leaving nothing of the first caller.
    tip->setMessage(QStringLiteral("First"), QStringLiteral("OK"), QStringLiteral("first_id"));
    tip->showRelativeToWindow(&caller);
    tip->setMessage(QStringLiteral("Second"), QStringLiteral("Fine"), QStringLiteral("second_id"));
    EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), "Second");
    EXPECT_EQ(tip->otherTipWindow_button()->title(), "Fine");
    EXPECT_EQ(viewIdentifier(tip->otherTipWindow_button()), "second_id");
    tip->otherTipWindow_buttonClickAction();
    EXPECT_FALSE(tip->isVisible());
}

TEST(PopupWindow, SpinnerTipsCarryTheirTexts)
{
    EXPECT_EQ(GetingLogsWindowController::sharedGetingLogsWindow()->getingLogs_tipsLabel()->text(),
              QXLocalized("QuorixMenuItem_GetingLogs"));
    EXPECT_EQ(UpdatingTipsWindowController::sharedUpdatingTipsWindow()->updatingTips_tipsLabel()->text(),
              QXLocalized("Update_UpdatingTips"));
    // The comparison above looks the same key up twice and would also pass if the bare key came
    // back each time; this one rules that out.
    EXPECT_NE(QXLocalized("Update_UpdatingTips"), "Update_UpdatingTips") << "the key has an English text";
}

TEST(KeyboardTip, ConfirmStoresTheBoxAndOpensTheKeyboardPaneCloseStoresNothing)
{
    UserDefaults& defaults = UserDefaults::standard();
    const QString key = QStringLiteral("qxShowKbodTip");
    defaults.remove(key);
    const QString pane = QStringLiteral("x-apple.systempreferences:com.apple.preference.universalaccess?Virtual_Keyboard");

    {
        test::LogCapture log;
        KeyboardReqWindow tip;
        tip.show();
        tip.cbShow()->setChecked(false);
        tip.btnClose()->click();
        EXPECT_FALSE(tip.isVisible());
        // The open button stores an unticked box as 0, so what matters here is whether the key
        // exists at all and not which number it reads as.
        EXPECT_FALSE(defaults.hasStoredValue(key)) << "close stores nothing";
        EXPECT_TRUE(test::openedPanes(log).isEmpty());
    }
    // A new log and a new window for each round, so the pane opened in the first round is not
    // counted in the second. The box is stored as 1 when ticked and 0 when not, and the pane opens
    // either way.
    for (const bool ticked : {false, true}) {
        test::LogCapture log;
        KeyboardReqWindow tip;
        tip.show();
        EXPECT_EQ(tip.tvContent()->text(), QXLocalized("KdbTipContent"));
        tip.cbShow()->setChecked(ticked);
        tip.btnOpen()->click();
        EXPECT_EQ(defaults.integer(key), ticked ? 1 : 0);
        EXPECT_EQ(test::openedPanes(log), QStringList{pane});
        EXPECT_TRUE(log->contains(QStringLiteral("cbshow state=%1").arg(ticked ? 1 : 0)));
        EXPECT_FALSE(tip.isVisible());
    }
}

TEST(PermissionPrompt, OpenButtonLeadsToThePaneOfItsIdentifier)
{
    qputenv("QUORIX_EMULATED_MACOS", "15.0"); // the prompt's addresses do not switch at 15
    GetPermissionWindowController* prompt = GetPermissionWindowController::sharedGetPermissionWindow();
    EXPECT_EQ(prompt->getPermission_openButton()->title(), QXLocalized("GetPermission_OpenButtonTitle"));
    EXPECT_EQ(prompt->getPermission_closeButton()->title(), QXLocalized("CancelButton_Invitate"));

    struct Case {
        QString identifier;
        QStringList panes;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("getPermission_captureScreen"),
         {QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture")}},
        {QStringLiteral("getPermission_remoteControl"),
         {QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility")}},
        {QStringLiteral("somethingElse"), {}},
    };
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    auto& store = platform::PermissionStore::shared();
    // A grant left by an earlier test would make the first row fail.
    store.resetAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        test::LogCapture log;
        prompt->showRelativeToWindow(&caller);
        setFloatingLevel(prompt);
        // The identifier on the button decides which pane opens, so it has to be set before the
        // press. The shared prompt would otherwise still carry the one from the row before.
        setViewIdentifier(prompt->getPermission_openButton(), c.identifier);
        prompt->getPermission_openButtonClickAction();
        EXPECT_EQ(test::openedPanes(log), c.panes);
        // The prompt closes for every row, even when its identifier is empty or unknown and no
        // pane opens.
        EXPECT_FALSE(prompt->isVisible());
        // Only the remote-control prompt's Open press grants remote control.
        EXPECT_EQ(store.isGranted(platform::Permission::Accessibility),
                  c.identifier == QLatin1String("getPermission_remoteControl"));
        // The remote-control row grants Accessibility, and without this reset the grant would
        // still stand in the row after it, which expects none.
        store.resetAll();
    }
    // The variable belongs to the whole process and would otherwise make later tests run as 15.0.
    qunsetenv("QUORIX_EMULATED_MACOS");
}

TEST(LocalNetworkTip, TextCarriesTheBundleNameAndGoOpensTheLocalNetworkPane)
{
    LocalNetworkPermissionWin* tip = LocalNetworkPermissionWin::sharedTipWindow();
    const QString text = tip->tvLocalNetworkTips()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Quorix")));
    // The text is built from a format with a placeholder: the name must have been put in and the
    // placeholder must be gone.
    EXPECT_FALSE(text.contains(QStringLiteral("%@")));
    EXPECT_EQ(tip->btnLocalNetworkGo()->title(), QXLocalized("GetPermission_Button_Setting"));

    // Tried before the tip is shown, so a visible tip here could only come from this call.
    showLocalNetworkPermissionAlert(nullptr);
    EXPECT_FALSE(tip->isVisible()) << "no window: nothing shows";
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    showLocalNetworkPermissionAlert(&caller);
    EXPECT_TRUE(tip->isVisible());
    test::LogCapture log;
    tip->localNetworkGoClick();
    // The whole list is compared, so a second pane opened by the same press would fail too.
    EXPECT_EQ(test::openedPanes(log),
              QStringList{"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork"});
    EXPECT_FALSE(tip->isVisible());
}
