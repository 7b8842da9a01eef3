#include "app/AppDelegate.h"

#include "app/ComponentWiring.h"

#include "base/AppPaths.h"
#include "base/Dispatch.h"
#include "base/ExitFlush.h"
#include "base/Log.h"
#include "base/LogArchive.h"
#include "base/LogFile.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/AppComponents.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "model/QXStore.h"
#include "platform/api/KeepAwake.h"
#include "platform/api/PermissionStore.h"
#include "platform/api/PlatformInfo.h"
#include "platform/api/RevealFolder.h"
#include "platform/linux/LinuxHostFacts.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/TerminationSignals.h"
#include "platform/linux/WifiMonitor.h"
#include "base/BuildInfo.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/UpdatePrompts.h"
#include "ui/update/UpdateWindows.h"
#include "ui/shell/ApplicationMenus.h"
#include "ui/shell/UiHooks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <csignal>
#include <string>

namespace quorix {
namespace {

const QString kFirstTimeInstallPkg = QStringLiteral("QuorixFirstTimeInstallPkg");
const QString kClientFirstTimeInstall = QStringLiteral("QuorixClientFirstTimeInstall");
const QString kClientName = QStringLiteral("QuorixMacClientName");
const QString kRsAskFirstTime = QStringLiteral("rsAskFirstTime");
const QString kAxAskFirstTime = QStringLiteral("axAskFirstTime");

bool atLeastMacOS14()
{
    return platform::PlatformInfo::atLeast(14, 0);
}

} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("AppDelegate"));
}

AppDelegate::~AppDelegate()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // The window outlives the menus among the members below; its own end must not reach the filter.
    if (window_)
        window_->removeEventFilter(this);
    if (deviceViews_ && window_)
        window_->setContentView(nullptr); // the device views own their views
}

MainWindow* AppDelegate::window() const
{
    return window_.get();
}

// ---- first launch phase ---------------------------------------------------------------------------

bool AppDelegate::applicationWillFinishLaunching()
{
    // 1. One client per user.
    instanceLock_ = std::make_unique<platform::SingleInstanceLock>();
    if (!instanceLock_->tryLock()) {
        if (instanceLock_->heldByAnotherProcess()) {
            QString error;
            if (platform::InstanceChannel::askToShow(platform::InstanceChannel::socketPathFor(instanceLock_->path()),
                                                     launchActivationToken_, &error))
                QX_CONSOLE("another Quorix is running (process {}); its window is brought to the front and this one ends",
                           instanceLock_->holderProcessId());
            else
                QX_CONSOLE("another Quorix is running (process {}) but could not be asked to show its window ({}); "
                           "this one ends", instanceLock_->holderProcessId(), error);
            return false;
        }
        // The lock could not be made at all; that says nothing about another client, so go on.
        QX_CONSOLE("single-instance lock {} could not be made; going on without it", instanceLock_->path());
    } else {
        listenForLaterStarts();
    }

    // 2. First installation: the permissions are reset.
    resetPermissionsOnFirstInstall();

    // 3. The location poller (from macOS 14, where the Wi-Fi name needs the location permission).
    if (atLeastMacOS14())
        QXLocationServer::getInstance();

    // 4. A peer that closes its end must not end the client.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void AppDelegate::listenForLaterStarts()
{
    instanceChannel_ = std::make_unique<platform::InstanceChannel>();
    const QString socket = platform::InstanceChannel::socketPathFor(instanceLock_->path());
    QString error;
    if (!instanceChannel_->listen(socket, [this](const QString& token) { bringToFront(token); }, &error)) {
        // Later starts still end; they cannot show this one's window.
        QX_CONSOLE("a later start cannot reach this client at {}: {}", socket, error);
        instanceChannel_.reset();
    }
}

void AppDelegate::resetPermissionsOnFirstInstall()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.hasStoredValue(kFirstTimeInstallPkg))
        return;
    const QString output = platform::tccutilReset(QStringLiteral("All"), QStringLiteral(QUORIX_BUNDLE_ID));
    QX_CONSOLE("runscriptRet = {}", output);
    if (output.isEmpty())
        return; // tried again at the next launch
    defaults.setValue(kFirstTimeInstallPkg, QStringLiteral("NotFirstTimeInstallPkg"));
    defaults.setValue(kRsAskFirstTime, 1);
    defaults.setValue(kAxAskFirstTime, 1);
}

// ---- second launch phase --------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    UserDefaults& defaults = UserDefaults::standard();

    // 1. The persistent store, migrated before anything else touches it.
    storeOpened_ = QXStore::defaultStore().migrationConfigWithNewVersion(QXStore::kSchemaVersion);

    // 2. First installation: the keep-aspect-ratio default.
    if (!defaults.hasStoredValue(kClientFirstTimeInstall)) {
        defaults.setValue(kClientFirstTimeInstall, QStringLiteral("isFirstTimeInstall"));
        settings::initKeepAspectValue();
    }

    // 3. Logging.
    log::initLogTool();
    if (!storeOpened_)
        QX_LOGE("persistent store {} could not be opened; past receivers are not kept this run",
                QXStore::defaultStore().filePath());
    // What a crashed cast of an earlier run changed is put back before anything else runs.
    putBackAfterEarlierCast();

    // 4, 5. The banner and the facts of this machine.
    QX_LOGI("{}", std::string(kAsteriskLineLength, '*'));
    QX_LOGI("{} version {} ({})", QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
            QStringLiteral(QUORIX_BUILD_VERSION));
    logSystemAndHardware();

    // 6. The main window.
    installQuorixGlobalUiHooks();
    QuorixGlobal::setHostFactsSource(std::make_shared<platform::LinuxHostFacts>());
    LogArchiver::setRevealFolder(platform::revealFolder);
    window_ = std::make_unique<MainWindow>();
    window_->setWindowTitle(QStringLiteral("Orvane"));

    // 7. The processor brand.
    recordProcessorBrand();

    // 8. Keep the computer awake for the whole run.
    beginActivity();

    // 9. Registered defaults.
    defaults.registerDefaults({{kRsAskFirstTime, 1}, {kAxAskFirstTime, 1}});

    // 10. Shared flags and the shared main window.
    QuorixGlobal::setIsConnectByIp(false);
    QuorixGlobal::setIsConnectByPin(false);
    QuorixGlobal::setIsFirstSearchDevice(true);
    QuorixGlobal::setOnlyWindow(window_.get());

    // 11. The shared queues, in this order.
    QuorixGlobal::createHistoryQueue();
    QuorixGlobal::createPingQueue();
    QuorixGlobal::createCaptureQueue();

    // 12. Menus and the status item.
    ApplicationMenus::Delegate menuDelegate;
    menuDelegate.showHideWindow = [this] { showHideWindow(); };
    menuDelegate.appQuit = [this] { appQuit(); };
    menuDelegate.archiveLogs = [this] { getLogsItemClickAction(); };
    if (const auto& show = appComponents().showClientNameWindowFromMenu)
        menuDelegate.showClientNameWindow = show;
    menus_ = std::make_unique<ApplicationMenus>(window_.get(), std::move(menuDelegate));
    menus_->initMenus();
    menus_->initSatausItem();

    // 13. The device list and the search page.
    makeDeviceViews();

    // 14. Wi-Fi monitoring.
    setCwwifiClient();

    // 15. The views take the window; the device list starts discovery as it loads.
    showContentViews();

    // 16.
    QX_LOGI("<applicationDidFinishLaunching no ssid> change view");

    // 17. The client's name.
    if (defaults.hasStoredValue(kClientName))
        defaults.setValue(kClientFirstTimeInstall, QStringLiteral("notFirstTimeInstall"));
    else
        askForClientNameOnFirstLaunch();

    // 18. The window in front, the search page first responder.
    window_->show();
    window_->raise();
    if (deviceViews_ && deviceViews_->searchView())
        deviceViews_->searchView()->setFocus(Qt::OtherFocusReason);

    // 19. Observers.
    addListen();
    // An update that the relaunch tool could not put in place is reported once.
    reportFailedUpdate(window_.get());

    // 20, 21. The Mac's own receiver.
    startReceiver();

    // 22. The silent update check.
    updatePrompts_->UpdateNotificationReceived();

    // 23. The local-network permission check (acts from macOS 15).
    localNetworkCheck_ = std::make_unique<LocalNetworkCheck>();
    localNetworkCheck_->triggerLocalNetworkPrivacyAlert();

    // 24. The user's language.
    const QString language = QLocale::system().uiLanguages().value(0);
    QX_LOGI("Language : {}", language);
    QuorixGlobal::setLanguage(language);

    // 25. The location tip, a second after start (from macOS 14).
    if (atLeastMacOS14()) {
        QPointer<MainWindow> window = window_.get();
        QTimer::singleShot(1000, this, [window] {
            if (window)
                checkLocationTips(window);
        });
    }

    // 26. The camera bridge.
    takeCameraBridge();

    // Requests to end the process by signal take the ordinary quit path.
    signals_ = std::make_unique<platform::TerminationSignals>([this](int) { terminate(); });
    // Without a status area, closing the window must not leave a client nobody can reach.
    QApplication::setQuitOnLastWindowClosed(!menus_->statusItem() || !menus_->statusItem()->isShownInTray());
    window_->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { applicationWillTerminate(); });
}

void AppDelegate::logSystemAndHardware()
{
    const platform::SystemVersion system = platform::PlatformInfo::systemVersion();
    QX_LOGI("=== system information ===");
    QX_LOGI("system name: {}", system.name);
    QX_LOGI("system version: {}", system.version);
    QX_LOGI("build version: {}", system.build);

    QX_LOGI("=== hardware information ===");
    QX_LOGI("system model: {}", platform::PlatformInfo::hardwareModel());
    QX_LOGI("cpu: {}", platform::PlatformInfo::cpuBrandString());
    QX_LOGI("system memsize: {:.1f} GB", double(platform::PlatformInfo::memorySize()) / double(1ull << 30));
}

void AppDelegate::recordProcessorBrand()
{
    QuorixGlobal::setMacCpuChipBrand(platform::PlatformInfo::cpuChipBrandFrom(platform::PlatformInfo::cpuBrandString()));
}

void AppDelegate::beginActivity()
{
    activity_ = platform::KeepAwakeActivity::begin(QStringLiteral("Quorix cast screen"));
}

void AppDelegate::makeDeviceViews()
{
    if (const auto& make = appComponents().makeDeviceViews)
        deviceViews_ = make();
    if (!deviceViews_)
        QX_LOGI("device list absent: no discovery runs and the window keeps its start view");
}

void AppDelegate::setCwwifiClient()
{
    wifi_ = std::make_unique<platform::WifiMonitor>();
    const QString error = wifi_->startMonitoring([this](const QString& interfaceName) {
        if (deviceViews_)
            deviceViews_->ssidDidChange(interfaceName);
    });
    if (!error.isEmpty())
        QX_CONSOLE("error : {}", error);
}

void AppDelegate::showContentViews()
{
    if (!deviceViews_)
        return;
    if (QWidget* list = deviceViews_->deviceListView())
        window_->setContentView(list);
    if (QWidget* search = deviceViews_->searchView()) {
        window_->setContentView(search);
        QuorixGlobal::setSearchView(search);
    }
}

void AppDelegate::askForClientNameOnFirstLaunch()
{
    if (const auto& show = appComponents().showClientNameWindowAtFirstLaunch)
        show(window_.get());
    else
        QX_LOGI("client-name window absent: the client goes on without a name");
}

void AppDelegate::addListen()
{
    menus_->addListen();
    updatePrompts_ = std::make_unique<UpdatePrompts>([this] { terminate(); });
    updatePrompts_->addListen();
}

void AppDelegate::startReceiver()
{
    if (const auto& make = appComponents().makeReceiverService)
        receiver_ = make();
    if (!receiver_) {
        QX_LOGI("receiver library absent: the receiver's screen and sound cannot reach this computer");
        return;
    }
    receiver_->clearRememberedAudioFormat();
    if (!receiver_->startAirPlayRaopServicePack())
        QX_LOGE("receiver library did not start: the receiver's screen and sound cannot reach this computer");
}

void AppDelegate::takeCameraBridge()
{
    if (const auto& instance = appComponents().cameraBridgeInstance)
        byomManager_ = instance();
    if (!byomManager_)
        QX_LOGI("camera bridge absent: the room camera and microphone are not offered");
    else if (receiver_)
        receiver_->setCameraBridge(byomManager_);
}

// ---- windows and menu actions -----------------------------------------------------------------------

void AppDelegate::showMainWindow()
{
    if (window_)
        window_->showAndActivate();
}

void AppDelegate::bringToFront(const QString& activationToken)
{
    if (!window_)
        return;
    // Qt's Wayland side activates with the token it finds here, once.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    QX_LOGI("a later start asked for the window");
    window_->showAndActivate();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_.get() || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    const bool statusItemShown = menus_ && menus_->statusItem() && menus_->statusItem()->isShownInTray();
    if (!terminating_ && !statusItemShown && DataManage::sharedDataManage().curConnectDevice()) {
        // With no status item the window is the only way back to the client: a connected
        // session is kept and the window goes to the task bar instead of ending it.
        event->ignore();
        window_->showMinimized();
        QX_LOGI("main window closed while connected and without a status item: minimised");
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::getLogsItemClickAction()
{
    LogArchiver::collectLogs(paths::ensure(paths::cacheDir()), false);
}

// ---- termination ------------------------------------------------------------------------------------

void AppDelegate::appQuit()
{
    restoreOutputDeviceIfCasting("quit");
    terminate();
}

void AppDelegate::terminateSelf()
{
    terminate();
}

void AppDelegate::terminate()
{
    applicationWillTerminate();
    QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate()
{
    if (terminating_)
        return;
    terminating_ = true;
    QX_LOGI("application will terminate");
    restoreOutputDeviceIfCasting("terminate");
    // The connected session stops inside the post (its goodbye to the receiver, the cast, the camera bridge).
    NotificationCenter::defaultCenter().post(notification::stopBeforeAppWillExit);
    flushPendingWrites();
    log::flush();
}

void AppDelegate::restoreOutputDeviceIfCasting(const char* road)
{
    if (outputRestored_ || !QuorixGlobal::getIsCasting())
        return;
    const uint32_t saved = QuorixGlobal::getDefaultAudioId();
    if (saved == 0) {
        QX_LOGW("{}: a cast runs but no output device was saved; the output stays as it is", road);
        return;
    }
    const auto& set = appComponents().setOutputDeviceId;
    if (!set) {
        QX_LOGW("{}: output switching absent; output device {} cannot be put back", road, saved);
        return;
    }
    outputRestored_ = set(saved);
    if (outputRestored_)
        QX_LOGI("{}: output device {} put back", road, saved);
    else
        QX_LOGE("{}: output device {} could not be put back", road, saved);
}

void AppDelegate::flushPendingWrites()
{
    if (ExitFlush::pending() == 0)
        return;
    const bool flushed = ExitFlush::waitUntilFlushed(exitFlushBound_, [] {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
    if (flushed)
        QX_LOGI("last writes sent before exit");
    else
        QX_LOGW("last writes of {} not sent within {} ms; the process ends without them",
                ExitFlush::pendingSources().join(QStringLiteral(", ")), exitFlushBound_.count());
}

} // namespace quorix
