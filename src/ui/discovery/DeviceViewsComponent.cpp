/*
 * Creates the device list and the search page as a pair on first request and passes network
 * changes on to the list. Registering only stores factories and callbacks, so no view exists until
 * one of the two getters is called. Changes arrive either through ssidDidChange() or from Qt's
 * reachability signal, and both end in the list's scheduleHandleNetworkChange().
 */
#include "ui/discovery/DeviceViewsComponent.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/ModifyDeviceNameWindowController.h"
#include "ui/discovery/SearchDeviceViewController.h"
#include "ui/discovery/ShowDeviceViewController.h"
#include "ui/kit/MainWindow.h"

#include <QNetworkInformation>
#include <QPointer>

namespace quorix {

namespace {

class DiscoveryDeviceViews : public DeviceViews {
public:
    explicit DiscoveryDeviceViews(SessionScreenFactory makeSession) : makeSession_(std::move(makeSession)) {}
    ~DiscoveryDeviceViews() override
    {
        // The QPointers become null if a Qt parent has already destroyed the views, and deleting
        // null does nothing. The list goes first because it was constructed with a pointer to the
        // search page.
        delete list_;
        delete search_;
    }

    QWidget* deviceListView() override
    {
        makeViews();
        return list_;
    }

    QWidget* searchView() override
    {
        makeViews();
        return search_;
    }

    void ssidDidChange(const QString& interfaceName) override
    {
        QX_LOGI("-- {} ssidDidChange---------", interfaceName);
        if (list_)
            list_->scheduleHandleNetworkChange();
    }

private:
    SessionScreenFactory makeSession_;

    void makeViews()
    {
        // The list stands for the pair: whichever getter is called first builds both views, and
        // later calls return the same ones.
        if (list_)
            return;
        // The cast gives null unless the only window is a MainWindow, so that window has to exist
        // before a view is first requested.
        auto* window = qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow());
        search_ = new SearchDeviceViewController;
        list_ = new ShowDeviceViewController(window, search_, makeSession_);
        // The view's set-up runs once start-up has put both views in place.
        QPointer<ShowDeviceViewController> list = list_.data();
        // The task holds a QPointer, so a list destroyed before the main queue gets to it is
        // skipped.
        dispatchMain([list] {
            if (list)
                list->viewDidLoad();
        });
        followNetworkChanges();
    }

    // The system's network reachability, where a backend reports it; each change (and the first
    // report) is handled after the debounce.
    void followNetworkChanges()
    {
        // The second load is tried only when the default backend fails. Without a loaded backend
        // QNetworkInformation::instance() is null, so returning here also protects the calls
        // below.
        if (!QNetworkInformation::loadDefaultBackend() && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            QX_LOGI("network changes: no reachability backend; the Wi-Fi monitor's changes are followed");
            return;
        }
        QNetworkInformation* info = QNetworkInformation::instance();
        QX_LOGI("NWPathMonitor: network path changed, status={}", int(info->reachability()));
        QPointer<ShowDeviceViewController> list = list_.data();
        // Using the list as the context object ends the connection when the list is destroyed.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, list_,
                         [list](QNetworkInformation::Reachability r) {
                             QX_LOGI("NWPathMonitor: network path changed, status={}", int(r));
                             if (list)
                                 list->scheduleHandleNetworkChange();
                         });
    }

    QPointer<SearchDeviceViewController> search_;
    QPointer<ShowDeviceViewController> list_;
};

} // namespace

void registerDeviceViewComponents(AppComponents& components, SessionScreenFactory makeSession)
{
    // The factory is copied into the closure and again into each DiscoveryDeviceViews, so whatever
    // it captures by reference must outlive them.
    components.makeDeviceViews = [makeSession] { return std::make_unique<DiscoveryDeviceViews>(makeSession); };
    components.showClientNameWindowAtFirstLaunch = [](QWidget* mainWindow) {
        ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showForFirstLaunch(mainWindow);
    };
    components.showClientNameWindowFromMenu = [](QWidget* mainWindow) {
        ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showFromMenu(mainWindow);
    };
}

} // namespace quorix
