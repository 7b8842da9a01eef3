#pragma once
// The application's two menus: the main menu of the main window (about, client name, cast-request
// choice, keep-aspect-ratio, logs, help, quit) with its check marks kept in step with the settings,
// and the status menu (version line, Show, Quit) attached to the status item.
#include "ui/shell/StatusItem.h"

#include <QWidget>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace quorix {

class MainWindow;

class ApplicationMenus : public QObject {
    Q_OBJECT
public:
    // What the menus ask of the application delegate and of the process-wide state.
    struct Delegate {
        std::function<void()> showHideWindow;
        std::function<void()> appQuit;
        std::function<void()> archiveLogs;                       // the main menu's log item
        std::function<void(QWidget* mainWindow)> showClientNameWindow;
        std::function<bool()> isCasting;
        std::function<void(bool)> setIsCastAutoAccept;            // mirrors nobody reads
        std::function<void(bool)> setIsKeepAspectRatio;
    };

    ApplicationMenus(MainWindow* window, Delegate delegate, QObject* parent = nullptr);
    ~ApplicationMenus() override;

    // Titles and check marks of the main menu (once, at start-up).
    void initMenus();
    // Builds the status menu and the status item; where the desktop has no tray, the main window's
    // menu bar carries the status menu's items.
    void initSatausItem();
    // Observers of "castRequestSetChange" and "maintainAspectRatioSetChange".
    void addListen();

    // Main-menu actions.
    void aboutClickAction();
    void deviceNameClickAction();
    void castRequestSub_autoAcceptClickAction();
    void castRequestSub_needAuthClickAction();
    void allowBackControlClickAction() {}
    void maintainAspectRatio();
    void getLogsItemClickAction();
    void helpSubItemClickAction() {}
    void reportIssueClickAction() {}

    void castRequestSetChange();
    void maintainAspectRatioSetChange();

    // Outlets (objectName = the outlet's name).
    QAction* about() const { return about_; }
    QAction* deviceName() const { return deviceName_; }
    QAction* castRequest() const { return castRequest_; }
    QMenu* castRequest_subMenu() const { return castRequestMenu_; }
    QAction* castRequest_subMenuAutoAccept() const { return autoAccept_; }
    QAction* castRequest_subMenuNeedAuth() const { return needAuth_; }
    QAction* allowBackControl() const { return allowBackControl_; }
    QAction* maintainAspectRatioItem() const { return maintainAspectRatio_; }
    QAction* help() const { return help_; }
    QAction* helpSubItem() const { return helpSubItem_; }
    QAction* reportIssue() const { return reportIssue_; }
    QAction* getLogs() const { return getLogs_; }
    QAction* quit() const { return quit_; }
    QAction* touchBack() const { return touchBack_; }

    QMenu* statusMenu() const { return statusMenu_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    QWidget* aboutWindow() const { return aboutWindow_; }

private:
    void buildMainMenu();
    void setAutoAcceptStates(bool autoAccept);

    QPointer<MainWindow> window_;
    Delegate delegate_;
    QAction* about_ = nullptr;
    QAction* deviceName_ = nullptr;
    QAction* castRequest_ = nullptr;
    QMenu* castRequestMenu_ = nullptr;
    QAction* autoAccept_ = nullptr;
    QAction* needAuth_ = nullptr;
    QAction* allowBackControl_ = nullptr;
    QAction* maintainAspectRatio_ = nullptr;
    QAction* help_ = nullptr;
    QAction* helpSubItem_ = nullptr;
    QAction* reportIssue_ = nullptr;
    QAction* getLogs_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* touchBack_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    std::unique_ptr<StatusItem> statusItem_;
    QPointer<QWidget> aboutWindow_;
};

} // namespace quorix
