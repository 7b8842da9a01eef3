#pragma once
// The application delegate: the client's entry. It makes sure only one client runs per user, resets
// the permissions on a first installation, brings up the process-wide state, the logs, the main
// window, the menus and the status item, and starts the background parts (the Mac's own receiver,
// the silent update check, the permission checks, the camera bridge) in one fixed order on the main
// thread. On quit it puts back the output device that a cast switched, tells the connected session
// to stop, and lets the session's goodbye reach the receiver before the process ends.
//
// It owns what lives for the whole run: the main window, the menus, the device views, the update
// prompts, the Wi-Fi monitor, the keep-awake activity and the single-instance lock.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace quorix {

class ApplicationMenus;
class CameraBridge;
class DeviceViews;
class LocalNetworkCheck;
class MainWindow;
class ReceiverService;
class UpdatePrompts;

namespace platform {
class InstanceChannel;
class KeepAwakeActivity;
class SingleInstanceLock;
class TerminationSignals;
class WifiMonitor;
} // namespace platform

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // How long quitting waits for the session's last writes (its goodbye to the receiver).
    static constexpr std::chrono::milliseconds kExitFlushBound{500};
    static constexpr int kAsteriskLineLength = 94;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The activation token the launcher gave this process (XDG_ACTIVATION_TOKEN), read before the
    // application object was made. A second start hands it to the running client.
    void setLaunchActivationToken(const QString& token) { launchActivationToken_ = token; }

    // First launch phase. False when another client of this user is running: this one has asked it
    // to show its window and must end (through applicationWillTerminate) without going on.
    bool applicationWillFinishLaunching();
    // Second launch phase: every start-up step in its order.
    void applicationDidFinishLaunching();
    // The last step of every termination, whatever asked for it; runs once however often it is reached.
    void applicationWillTerminate();

    // The status menu's "Show": makes the main window key and brings it to the front.
    void showMainWindow();
    void showHideWindow() { showMainWindow(); }
    // A later start asked for the window: un-minimised, raised and activated, on Wayland with the
    // later start's activation token, which lets the compositor give it the focus.
    void bringToFront(const QString& activationToken);
    // The status menu's Quit: puts back the output device when a cast runs, then terminates.
    void appQuit();
    // On "TerminateSelfForUpdate": terminates.
    void terminateSelf();
    // Asks the application to end: applicationWillTerminate, then the event loop stops.
    void terminate();

    // The main menu's log item: earlier archives in the cache folder deleted, the folder archived.
    void getLogsItemClickAction();

    MainWindow* window() const;
    ApplicationMenus* menus() const { return menus_.get(); }
    DeviceViews* showDeviceViewController() const { return deviceViews_.get(); }
    UpdatePrompts* updatePrompts() const { return updatePrompts_.get(); }
    bool hasActivity() const { return activity_ != nullptr; }
    bool isTerminating() const { return terminating_; }

    // How long quitting waits for pending writes (tests shorten or lengthen it).
    void setExitFlushBound(std::chrono::milliseconds bound) { exitFlushBound_ = bound; }

protected:
    // Without a status item, closing the main window while a session is connected minimises it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listenForLaterStarts();
    void resetPermissionsOnFirstInstall();
    void logSystemAndHardware();
    void recordProcessorBrand();
    void beginActivity();
    void makeDeviceViews();
    void setCwwifiClient();
    void showContentViews();
    void askForClientNameOnFirstLaunch();
    void addListen();
    void startReceiver();
    void takeCameraBridge();
    void restoreOutputDeviceIfCasting(const char* road);
    void flushPendingWrites();

    std::unique_ptr<platform::SingleInstanceLock> instanceLock_;
    std::unique_ptr<platform::InstanceChannel> instanceChannel_;
    QString launchActivationToken_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ApplicationMenus> menus_;
    std::unique_ptr<DeviceViews> deviceViews_;
    std::unique_ptr<platform::WifiMonitor> wifi_;
    std::unique_ptr<platform::KeepAwakeActivity> activity_;
    std::unique_ptr<UpdatePrompts> updatePrompts_;
    std::unique_ptr<LocalNetworkCheck> localNetworkCheck_;
    std::unique_ptr<ReceiverService> receiver_;
    std::unique_ptr<platform::TerminationSignals> signals_;
    CameraBridge* byomManager_ = nullptr;
    bool storeOpened_ = false;
    bool outputRestored_ = false;
    bool terminating_ = false;
    std::chrono::milliseconds exitFlushBound_ = kExitFlushBound;
};

} // namespace quorix
