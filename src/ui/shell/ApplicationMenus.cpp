/*
 * Keeps the application menu, the help menu and the status menu in step with the stored settings.
 * The constructor creates and connects the entries, initMenus gives them their localized texts and
 * stored states, initSatausItem adds the status menu, and addListen follows changes made
 * elsewhere. Clicks go to handlers that update the settings or call the delegate's functions. The
 * stored settings are the common ground with the session's gear menu, which announces its changes
 * by notifications.
 */
#include "ui/shell/ApplicationMenus.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "base/BuildInfo.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/MainWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace quorix {
namespace {

// The gear menu's key as well: both menus read and write this one setting.
const QString kAutoAcceptKey = QStringLiteral("QuorixMacClientAutoAccept");

// The parent owns the action but does not show it; it appears only once addAction puts it into a
// menu.
QAction* makeAction(QObject* parent, const char* outlet)
{
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(outlet));
    return action;
}

qint64 keepAspectValue()
{
    return settings::getKeepAspectValue();
}

} // namespace

// Casting state and the two setters get a fallback here, before the menus are built, so clicks
// find them filled. The delegate's other functions may stay empty and are tested where they are
// used.
ApplicationMenus::ApplicationMenus(MainWindow* window, Delegate delegate, QObject* parent)
    : QObject(parent)
    , window_(window)
    , delegate_(std::move(delegate))
{
    // The process-wide state answers what the delegate leaves open.
    if (!delegate_.isCasting)
        delegate_.isCasting = [] { return QuorixGlobal::getIsCasting(); };
    if (!delegate_.setIsCastAutoAccept)
        delegate_.setIsCastAutoAccept = [](bool on) { QuorixGlobal::setIsCastAutoAccept(on); };
    if (!delegate_.setIsKeepAspectRatio)
        delegate_.setIsKeepAspectRatio = [](bool on) { QuorixGlobal::setIsKeepAspectRatio(on); };
    setObjectName(QStringLiteral("applicationMenus"));
    buildMainMenu();
}

// The observers registered by addListen capture this object, so they must be gone before it is.
ApplicationMenus::~ApplicationMenus()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Runs once, from the constructor, and leaves most texts empty until initMenus. Without a window
// there is no menu bar; the menus are then made on their own, so that the actions exist and the
// other methods can use them without tests for null.
void ApplicationMenus::buildMainMenu()
{
    QMenuBar* bar = window_ ? window_->menuBar() : nullptr;
    QMenu* appMenu = bar ? bar->addMenu(QStringLiteral("Orvane")) : new QMenu(QStringLiteral("Orvane"));
    appMenu->setObjectName(QStringLiteral("appMenu"));
    if (!bar)
        appMenu->setParent(window_);

    about_ = makeAction(appMenu, "about");
    deviceName_ = makeAction(appMenu, "deviceName");
    castRequestMenu_ = new QMenu(appMenu);
    castRequestMenu_->setObjectName(QStringLiteral("castRequest_subMenu"));
    // A submenu is shown through its own menu action, so this pointer is what carries the text and
    // goes into the parent menu.
    castRequest_ = castRequestMenu_->menuAction();
    castRequest_->setObjectName(QStringLiteral("castRequest"));
    autoAccept_ = makeAction(castRequestMenu_, "castRequest_subMenuAutoAccept");
    needAuth_ = makeAction(castRequestMenu_, "castRequest_subMenuNeedAuth");
    autoAccept_->setCheckable(true);
    needAuth_->setCheckable(true);
    castRequestMenu_->addAction(autoAccept_);
    castRequestMenu_->addAction(needAuth_);
    allowBackControl_ = makeAction(appMenu, "allowBackControl");
    maintainAspectRatio_ = makeAction(appMenu, "maintainAspectRatio");
    maintainAspectRatio_->setCheckable(true);
    getLogs_ = makeAction(appMenu, "getLogs");
    touchBack_ = makeAction(appMenu, "touchBack");
    touchBack_->setText(QStringLiteral("Touch Bar"));
    touchBack_->setVisible(false); // a touch-bar entry: nothing on this platform shows it
    quit_ = makeAction(appMenu, "quit");
    // The role tells Qt which entry quits, so that a platform with a fixed place for it, such as
    // macOS, can move it there.
    quit_->setMenuRole(QAction::QuitRole);

    appMenu->addAction(about_);
    appMenu->addSeparator();
    appMenu->addAction(deviceName_);
    appMenu->addAction(castRequest_);
    appMenu->addAction(allowBackControl_);
    appMenu->addAction(maintainAspectRatio_);
    appMenu->addSeparator();
    appMenu->addAction(getLogs_);
    appMenu->addAction(touchBack_);
    appMenu->addSeparator();
    appMenu->addAction(quit_);

    // The title is empty for now; initMenus sets it through the menu's action.
    QMenu* helpMenu = bar ? bar->addMenu(QString()) : new QMenu(appMenu);
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    help_ = helpMenu->menuAction();
    help_->setObjectName(QStringLiteral("help"));
    helpSubItem_ = makeAction(helpMenu, "helpSubItem");
    reportIssue_ = makeAction(helpMenu, "reportIssue");
    helpMenu->addAction(helpSubItem_);
    helpMenu->addAction(reportIssue_);

    // Connected to triggered, not toggled: setChecked from code does not emit triggered, so
    // bringing the marks up to date never runs a click handler and cannot store a setting again.
    connect(about_, &QAction::triggered, this, [this] { aboutClickAction(); });
    connect(deviceName_, &QAction::triggered, this, [this] { deviceNameClickAction(); });
    connect(autoAccept_, &QAction::triggered, this, [this] { castRequestSub_autoAcceptClickAction(); });
    connect(needAuth_, &QAction::triggered, this, [this] { castRequestSub_needAuthClickAction(); });
    connect(allowBackControl_, &QAction::triggered, this, [this] { allowBackControlClickAction(); });
    connect(maintainAspectRatio_, &QAction::triggered, this, [this] { maintainAspectRatio(); });
    connect(getLogs_, &QAction::triggered, this, [this] { getLogsItemClickAction(); });
    connect(helpSubItem_, &QAction::triggered, this, [this] { helpSubItemClickAction(); });
    connect(reportIssue_, &QAction::triggered, this, [this] { reportIssueClickAction(); });
    connect(quit_, &QAction::triggered, this, [this] {
        if (delegate_.appQuit)
            delegate_.appQuit();
    });
}

// Needs the actions made by the constructor. It sets texts and states on the existing entries and
// adds none, so running it again creates no duplicates.
void ApplicationMenus::initMenus()
{
    about_->setText(QXLocalized("QuorixMenuItem_About"));
    deviceName_->setText(QXLocalized("QuorixMenuItem_DeviceName"));
    castRequest_->setText(QXLocalized("QuorixMenuItem_CastRequest"));
    allowBackControl_->setText(QXLocalized("QuorixMenuItem_AllowBackControl"));
    maintainAspectRatio_->setText(QXLocalized("QuorixMenuItem_MaintainAspectRatio"));

    // Inverted on purpose of the stored form: 0 stands for a kept ratio and gives the check mark.
    maintainAspectRatio_->setChecked(keepAspectValue() == 0);

    help_->setText(QXLocalized("QuorixMenuItem_Help"));
    reportIssue_->setText(QXLocalized("QuorixMenuItem_ReportIssue"));
    helpSubItem_->setText(QXLocalized("QuorixMenuItem_Help"));
    quit_->setText(QStringLiteral("%1 Orvane").arg(QXLocalized("Quit")));
    autoAccept_->setText(QXLocalized("QuorixMenuSubItem_AutoAccept"));
    needAuth_->setText(QXLocalized("QuorixMenuSubItem_NeedAuth"));

    UserDefaults& defaults = UserDefaults::standard();
    // Asks whether a value is stored at all, which the text alone might not tell. With none,
    // automatic acceptance is switched on and written down, so the next run finds "true".
    if (defaults.hasStoredValue(kAutoAcceptKey)) {
        const QString value = defaults.string(kAutoAcceptKey);
        if (value == QLatin1String("true"))
            setAutoAcceptStates(true);
        else if (value == QLatin1String("false"))
            setAutoAcceptStates(false);
        // any other stored value leaves both items as they are
    } else {
        setAutoAcceptStates(true);
        defaults.setValue(kAutoAcceptKey, QStringLiteral("true"));
    }

    getLogs_->setText(QXLocalized("QuorixMenuItem_Log"));
}

// Keeps the two entries opposite and passes the choice on, but does not store it; that is left to
// the callers. Setting both marks matters on a click: choosing the entry that is already checked
// makes Qt uncheck it, and this checks it again.
void ApplicationMenus::setAutoAcceptStates(bool autoAccept)
{
    autoAccept_->setChecked(autoAccept);
    needAuth_->setChecked(!autoAccept);
    if (delegate_.setIsCastAutoAccept)
        delegate_.setIsCastAutoAccept(autoAccept);
}

// Builds the status menu and its tray item. Its entries get their texts here, not in initMenus,
// and Show and Quit do nothing while the delegate has no function for them.
void ApplicationMenus::initSatausItem()
{
    statusMenu_ = new QMenu(window_);
    statusMenu_->setObjectName(QStringLiteral("statusMenu"));
    statusMenu_->setTitle(QStringLiteral(QUORIX_BUNDLE_NAME));
    QAction* version = statusMenu_->addAction(
        QStringLiteral("%1:v%2").arg(QStringLiteral(QUORIX_BUNDLE_NAME), QStringLiteral(QUORIX_SHORT_VERSION)));
    version->setObjectName(QStringLiteral("versionItem"));
    version->setEnabled(false); // no action
    QAction* show = statusMenu_->addAction(QXLocalized("Show"));
    show->setObjectName(QStringLiteral("showItem"));
    connect(show, &QAction::triggered, this, [this] {
        if (delegate_.showHideWindow)
            delegate_.showHideWindow();
    });
    QAction* quit = statusMenu_->addAction(QXLocalized("Quit"));
    quit->setObjectName(QStringLiteral("quitItem"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (delegate_.appQuit)
            delegate_.appQuit();
    });

    // This object owns the item; the global state is handed only a plain pointer to it.
    statusItem_ = std::make_unique<StatusItem>(statusMenu_);
    QuorixGlobal::setStatusItem(statusItem_.get());
    if (!statusItem_->isShownInTray()) {
        QX_LOGI("no system tray on this desktop: the main window carries the status menu's items");
        // Inserted before the first menu in the bar. In an empty bar value(0) is null, and Qt then
        // appends the menu.
        if (window_)
            window_->menuBar()->insertMenu(window_->menuBar()->actions().value(0), statusMenu_);
    }
}

// Removing this object's observers first means a second call replaces them; otherwise each
// notification would be handled twice.
void ApplicationMenus::addListen()
{
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.addObserver(notification::castRequestSetChange, this, [this](const Notification&) { castRequestSetChange(); });
    center.addObserver(notification::maintainAspectRatioSetChange, this,
                       [this](const Notification&) { maintainAspectRatioSetChange(); });
}

void ApplicationMenus::aboutClickAction()
{
    AboutWindowController* about = AboutWindowController::sharedInteractionTipWindow();
    aboutWindow_ = about;
    about->showRelativeToWindow(window_);
}

// The window is opened through the delegate. Without that function the click only leaves a log
// line.
void ApplicationMenus::deviceNameClickAction()
{
    if (delegate_.showClientNameWindow)
        delegate_.showClientNameWindow(window_);
    else
        QX_LOGI("client-name window absent: the name cannot be changed from the menu");
}

// Marks and delegate are updated first, then the choice is stored as text. No notification is
// posted, as this menu already shows the new state.
void ApplicationMenus::castRequestSub_autoAcceptClickAction()
{
    setAutoAcceptStates(true);
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("true"));
}

// The counterpart for asking first: it stores "false", which initMenus and castRequestSetChange
// read back as the unchecked automatic entry.
void ApplicationMenus::castRequestSub_needAuthClickAction()
{
    setAutoAcceptStates(false);
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("false"));
}

// The stored value is turned round while the delegate gets the check mark, and the two agree as
// long as the mark mirrored the setting before the click. Checked with 0 stored, a click gives an
// unchecked mark and stores 1; unchecked with 1 stored, it gives a checked mark and stores 0. The
// setting is written before the notification, so a running cast that reads it finds the new value.
void ApplicationMenus::maintainAspectRatio()
{
    // The item's own check mark has flipped already (a checkable menu item does so when chosen).
    const bool on = maintainAspectRatio_->isChecked();
    const qint64 stored = keepAspectValue();
    const int newValue = stored != 0 ? 0 : 1;
    QX_LOGD("ratio after edit= {}", newValue);
    settings::setKeepAspectValue(newValue);
    if (delegate_.setIsKeepAspectRatio)
        delegate_.setIsKeepAspectRatio(on);
    // Asked at the moment of the click: without a running cast the new value is only stored and
    // handed to the delegate.
    if (delegate_.isCasting && delegate_.isCasting())
        NotificationCenter::defaultCenter().post(notification::changeAspectAtCasting);
}

void ApplicationMenus::getLogsItemClickAction()
{
    if (delegate_.archiveLogs)
        delegate_.archiveLogs();
    else
        QX_LOGI("log archiving absent: no archive is written");
}

// Answers a change made in another menu. The value is read from the settings because the
// notification's content is not used, and it is not written back. A text other than "true" or
// "false" leaves marks and delegate as they were.
void ApplicationMenus::castRequestSetChange()
{
    const QString value = UserDefaults::standard().string(kAutoAcceptKey);
    if (value == QLatin1String("true"))
        setAutoAcceptStates(true);
    else if (value == QLatin1String("false"))
        setAutoAcceptStates(false);
}

// Brings the mark back in line with the setting after a change elsewhere. maintainAspectRatio
// relies on this: it takes the flipped mark as the new state, which would be the wrong way round
// if the mark were out of date.
void ApplicationMenus::maintainAspectRatioSetChange()
{
    maintainAspectRatio_->setChecked(keepAspectValue() == 0);
}

} // namespace quorix
