// The shared windows of ui/kit and the shell, opened as the client opens them.
#include "WindowCatalogue.h"

#include "base/Localization.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/shell/ApplicationMenus.h"

#include <QLabel>

namespace quorix::test {

// At its first size, with the idle content and, as on a desktop without a system tray, the
// application's menus in its menu bar.
QX_WINDOW(MainWindow)
{
    // A main window of its own, so the menus are not added to the stage's, which the other entries
    // share. tidyUp() spares only the stage's main window, so this one is closed and then deleted.
    auto* window = new MainWindow;
    stage.deleteLater(window);
    auto* menus = new ApplicationMenus(window, {}, window);
    menus->initMenus();
    window->showAndActivate();
    return window;
}

// The scan finds these base classes as windows too, so without an entry the catalogue test would
// fail. Having no function to open them, they are passed over by the layout test.
QX_NOT_A_WINDOW(SpinnerTipWindow, "the base of the log and update spinners");
QX_NOT_A_WINDOW(PermissionPrompt, "the base of the two permission prompts");

QX_WINDOW(AboutWindowController)
{
    auto* about = AboutWindowController::sharedInteractionTipWindow();
    about->showRelativeToWindow(stage.main());
    return about;
}

QX_WINDOW(OtherTipWindowController)
{
    auto* tip = OtherTipWindowController::sharedOtherTipWindow();
    tip->showRelativeToWindow(stage.main());
    setFloatingLevel(tip);
    // The message and the button text arrive after the window is shown, so they have to fit the
    // size it then takes.
    tip->setMessage(QXLocalized("Update_ConnectFail"), QXLocalized("ConfirmButton"), QStringLiteral("about_update_noNeed"));
    return tip;
}

QX_WINDOW(GetingLogsWindowController)
{
    auto* tip = GetingLogsWindowController::sharedGetingLogsWindow();
    tip->showRelativeToWindow(stage.main());
    tip->getingLogs_tipsCircularIndicator()->startAnimation();
    return tip;
}

QX_WINDOW(UpdatingTipsWindowController)
{
    auto* tip = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    tip->showRelativeToWindow(stage.main());
    tip->updatingTips_tipsCircularIndicator()->startAnimation();
    return tip;
}

QX_WINDOW(KeyboardReqWindow)
{
    // Made afresh, not shared, so nothing else here would delete it and the stage has to. It is
    // placed by the free function showRelativeToWindow(), which takes the window as its first
    // argument.
    auto* tip = new KeyboardReqWindow;
    stage.deleteLater(tip);
    showRelativeToWindow(tip, stage.main());
    return tip;
}

QX_WINDOW(GetPermissionWindowController)
{
    auto* prompt = GetPermissionWindowController::sharedGetPermissionWindow();
    prompt->showRelativeToWindow(stage.main());
    setFloatingLevel(prompt);
    // "%@" is not a placeholder QString::arg() knows, so it is replaced by hand; left alone, it
    // would be measured as part of the title.
    prompt->getPermission_title()->setText(QXLocalized("GetPermission_Title_LocationInfo").replace(QStringLiteral("%@"), QStringLiteral("Quorix")));
    prompt->getPermission_text()->setText(QXLocalized("GetPermission_Text"));
    setViewIdentifier(prompt->getPermission_openButton(), QStringLiteral("getPermission_remoteControl"));
    return prompt;
}

QX_WINDOW(AlertWindowController)
{
    auto* alert = AlertWindowController::sharedAlertWindow();
    alert->showRelativeToWindow(stage.main());
    setFloatingLevel(alert);
    // The same replacement as in the permission prompt above: the title is measured with a name in
    // it.
    alert->alert_tittle()->setText(QXLocalized("GetPermission_Title_RemoteControl").replace(QStringLiteral("%@"), QStringLiteral("Quorix")));
    alert->alert_tipText()->setText(QXLocalized("Alert_TipText"));
    return alert;
}

QX_WINDOW(LocalNetworkPermissionWin)
{
    // The alert is opened through the function, and the shared window is fetched afterwards to be
    // checked. If the call had not shown that window, the test's isVisible() check would fail.
    showLocalNetworkPermissionAlert(stage.main());
    return LocalNetworkPermissionWin::sharedTipWindow();
}

QX_WINDOW(LocationTipsWinController)
{
    // Needs no texts from here: it is checked with those it brings itself.
    auto* tip = LocationTipsWinController::sharedLocationTipWindow();
    tip->showRelativeToWindow(stage.main());
    return tip;
}

} // namespace quorix::test
