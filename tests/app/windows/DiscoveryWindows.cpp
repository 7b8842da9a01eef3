// The device views of the main window and the windows of a connection attempt.
#include "WindowCatalogue.h"

#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "discovery/HistoryStore.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/HistoryDeviceViewController.h"
#include "ui/discovery/ModifyDeviceNameWindowController.h"
#include "ui/discovery/SearchDeviceViewController.h"
#include "ui/discovery/ShowDeviceViewController.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PopupWindow.h"

#include <QLabel>

namespace quorix::test {

namespace {

// A receiver with just the fields set here; the two made below differ in name and address only.
Device listedReceiver(const QString& name, const QString& address)
{
    Device d;
    d.setMDevicename(name);
    d.setMHostIp(address);
    d.setMServer_features(0x1);
    return d;
}

} // namespace

// The list with two receivers found, one of them long-named; discovery is the test's.
QX_WINDOW(ShowDeviceViewController)
{
    // Written before the view is made and loaded, so that both find it in place.
    UserDefaults::standard().setValue("QuorixClientFirstTimeInstall", "notFirstTimeInstall");
    auto* search = new SearchDeviceViewController;
    auto* list = new ShowDeviceViewController(stage.main(), search, [] { return nullptr; });
    // The search view is not shown here, so no showInMainWindow() call takes it over and it has to
    // be handed to the stage separately. tidyUp() deletes in the order of handing over: the search
    // view first, then the list.
    stage.deleteLater(search);
    // Has to be in place before viewDidLoad() below. The first function reports both receivers at
    // once, inside the call, so the list does not depend on what the network holds; the second has
    // nothing to stop.
    list->setDiscoveryForTesting(
        [](std::function<void(const std::vector<Device>&, int64_t)> report) {
            report({listedReceiver(WindowStage::receiverName(), QStringLiteral("127.0.0.77")),
                    listedReceiver(QStringLiteral("Lab"), QStringLiteral("127.0.0.78"))},
                   0);
        },
        [] {});
    stage.showInMainWindow(list);
    list->viewDidLoad();
    return stage.main();
}

QX_WINDOW(SearchDeviceViewController)
{
    auto* search = new SearchDeviceViewController;
    // showInMainWindow() also takes over the view. Calling deleteLater() for it as well would
    // delete it twice.
    return stage.showInMainWindow(search);
}

QX_WINDOW(HistoryDeviceViewController)
{
    return stage.showInMainWindow(new HistoryDeviceViewController);
}

QX_WINDOW(ConnectTipWindowController)
{
    // The shared window is not handed to the stage: tidyUp() closes it but does not delete it. The
    // same goes for the other shared windows below.
    auto* tip = ConnectTipWindowController::sharedConnectTipWindow();
    tip->showRelativeToWindow(stage.main());
    setFloatingLevel(tip);
    // The texts are set once the window is up, so its layout has to follow them; the test lets it
    // settle before it measures.
    tip->connectTip_tipLabel()->setText(QXLocalized("ConnectTip_TipLabel"));
    tip->connectTip_cancelButton()->setTitle(QXLocalized("CancelButton"));
    tip->connectTip_tipCircularIndicator()->startAnimation();
    return tip;
}

QX_WINDOW(PinOrIpFailWindowController)
{
    auto* fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
    fail->showRelativeToWindow(stage.main());
    setFloatingLevel(fail);
    return fail;
}

QX_WINDOW(PinOrIpTimeoutWindowController)
{
    auto* tip = PinOrIpTimeoutWindowController::sharedInteractionTipWindow();
    tip->showRelativeToWindow(stage.main());
    setFloatingLevel(tip);
    return tip;
}

QX_WINDOW(EnterPinWindowController)
{
    auto* window = EnterPinWindowController::sharedInteractionTipWindow();
    window->showRelativeToWindow(stage.main());
    setFloatingLevel(window);
    return window;
}

QX_WINDOW(ModifyDeviceNameWindowController)
{
    auto* window = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    // Opened by its own menu call, which takes the main window, in place of the
    // showRelativeToWindow() used by the other pop-ups here.
    window->showFromMenu(stage.main());
    return window;
}

} // namespace quorix::test
