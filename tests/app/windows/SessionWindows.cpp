// The connected session's view, the casting panel and the windows of the dialogue with the receiver.
#include "WindowCatalogue.h"

#include "base/Localization.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PopupWindow.h"
#include "ui/session/AddDeviceCastWindowController.h"
#include "ui/session/CastViewController.h"
#include "ui/session/ConnectSucceedViewController.h"
#include "ui/session/MasterControlWindows.h"
#include "ui/session/ReceiveFileWindowController.h"
#include "ui/session/ReceiveProgressWindowController.h"

#include <QLabel>

namespace quorix::test {

QX_WINDOW(ConnectSucceedViewController)
{
    // The cast-source arrow is drawn over the right edge of its button.
    stage.allowTouching(QStringLiteral("connectSucceed_castSourceButton"), QStringLiteral("connectSucceed_castSourceImgButton"));
    return stage.showInMainWindow(new ConnectSucceedViewController);
}

QX_WINDOW(CastViewController)
{
    // The session view puts the panel into the main window while a cast runs.
    return stage.showInMainWindow(new CastViewController);
}

QX_WINDOW(MasterControlWarnWindowController)
{
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    tip->showRelativeToWindow(stage.main());
    setFloatingLevel(tip);
    tip->setMessage(QXLocalized("Cast_WaylandDesktop"), QXLocalized("ConfirmButton"), QStringLiteral("cast_waylandDesktop"));
    return tip;
}

QX_WINDOW(MasterControlRequestWindowController)
{
    auto* request = MasterControlRequestWindowController::sharedInteractionTipWindow();
    request->showRelativeToWindow(stage.main());
    setFloatingLevel(request);
    request->setRequest(QXLocalized("Master_InviteCastText").replace(QStringLiteral("%1"), WindowStage::receiverName()),
                        QStringLiteral("inviteCast"));
    return request;
}

QX_WINDOW(ReconnectingWindowController)
{
    auto* window = ReconnectingWindowController::sharedReconnectingWindow();
    window->showRelativeToWindow(stage.main());
    setFloatingLevel(window);
    window->reconnecting_tipContext()->setText(QXLocalized("Reconnect_tipContext").replace(QStringLiteral("%ld"), QStringLiteral("3")));
    window->reconnecting_cancelButton()->setTitle(QXLocalized("CancelButton"));
    return window;
}

QX_WINDOW(ReceiveFileWindowController)
{
    auto* window = ReceiveFileWindowController::sharedReceiveFileWindow();
    window->showRelativeToWindow(stage.main());
    window->updateUI(WindowStage::receiverName(), QStringLiteral("Quarterly results of the northern region 2026 final.pptx"),
                     QStringLiteral("http://127.0.0.77:56000/file"));
    window->showWindow();
    setFloatingLevel(window);
    return window;
}

// The download of a saved offer, at its end with the longest text it shows: a failure.
QX_WINDOW(ReceiveProgressWindowController)
{
    auto* window = ReceiveProgressWindowController::sharedReceiveProgressWindow();
    window->showRelativeToWindow(stage.main());
    setFloatingLevel(window);
    const QString name = QStringLiteral("Quarterly results of the northern region 2026 final.pptx");
    window->showProgress(name, 1234567, 9876543);
    window->showResult(name, QStringLiteral("the transfer ended after 1234567 of 9876543 bytes"));
    return window;
}

} // namespace quorix::test

namespace quorix::test {

// Nothing opens it yet; shown over the main window as a small window of its own.
QX_WINDOW(AddDeviceCastWindowController)
{
    auto* window = new AddDeviceCastWindowController;
    stage.deleteLater(window);
    showRelativeToWindow(window, stage.main());
    return window;
}

} // namespace quorix::test
