/*
 * Builds the gear menu and carries out its entries. A choice is written to the stored settings
 * first and then announced by a notification, so that observers reading the setting find the new
 * value. The log entry runs as a chain of callbacks: the archiver calls a preparation step, which
 * fetches the receiver's log, and that step's reply lets the archiver proceed. The two share a
 * string holding the path of the saved log.
 */
#include "ui/session/SessionSettingsMenu.h"

#include "base/AppPaths.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/LogArchive.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/TaskRunner.h"
#include "base/UserDefaults.h"
#include "control/HttpPort.h"
#include "model/AppComponents.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"

#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>

namespace quorix {

namespace {

// The application menu uses the same key, so both menus work on one setting, stored as the text
// "true" or "false".
const QString kAutoAcceptKey = QStringLiteral("QuorixMacClientAutoAccept");

// The key serves twice: it is looked up for the visible text and kept as the object name, which
// therefore stays the same in every language.
QAction* addItem(QMenu* menu, const char* key, std::function<void()> action)
{
    QAction* item = menu->addAction(localized(QString::fromLatin1(key)));
    item->setObjectName(QString::fromLatin1(key));
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

// The check marks are read from the settings once, here, and nothing in the menu refreshes them. A
// later change shows up in a newly built menu.
QMenu* SessionSettingsMenu::build(QWidget* owner, Mode mode)
{
    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("setButtonMenu"));
    menu->setTitle(QStringLiteral("setButtonMenu"));
    // Guarded, so an entry chosen after the owner has gone hands on null, which the actions accept
    // as having no window.
    QPointer<QWidget> over = owner;
    addItem(menu, "QuorixMenuItem_About", [over] { aboutMenuItemAction(over); });
    addItem(menu, "QuorixMenuItem_DeviceName", [over] { nameMenuItemAction(over); });

    auto* castRequest = menu->addMenu(QXLocalized("QuorixMenuItem_CastRequest"));
    castRequest->setObjectName(QStringLiteral("castRequestMenu"));
    castRequest->menuAction()->setObjectName(QStringLiteral("QuorixMenuItem_CastRequest"));
    const QString autoAccept = UserDefaults::standard().string(kAutoAcceptKey);
    QAction* accept = addItem(castRequest, "QuorixMenuSubItem_AutoAccept", [] { castRequest_autoAcceptMenuItemAction(); });
    QAction* ask = addItem(castRequest, "QuorixMenuSubItem_NeedAuth", [] { castRequest_needAuthMenuItemAction(); });
    accept->setCheckable(true);
    ask->setCheckable(true);
    // Compared with both texts separately: a missing or different value leaves both entries
    // unchecked.
    accept->setChecked(autoAccept == QLatin1String("true"));
    ask->setChecked(autoAccept == QLatin1String("false"));

    QAction* aspect = addItem(menu, "QuorixMenuItem_MaintainAspectRatio", [mode] { maintainAspectRatioAction(mode); });
    aspect->setCheckable(true);
    // The stored value runs against the check mark: 0 means the ratio is kept, anything else that
    // it is not.
    aspect->setChecked(settings::getKeepAspectValue() == 0);
    addItem(menu, "QuorixMenuItem_Log", [over] { SessionLogCollector::logMenuItemAction(over); });
    return menu;
}

void SessionSettingsMenu::aboutMenuItemAction(QWidget* over)
{
    AboutWindowController::sharedInteractionTipWindow()->showRelativeToWindow(over ? over->window() : nullptr);
}

// The window is opened through a callback registered in the application's components; while none
// is registered, the entry does nothing.
void SessionSettingsMenu::nameMenuItemAction(QWidget* over)
{
    // The client-name window is the device list's; it puts the stored name into its field.
    if (const auto& show = appComponents().showClientNameWindowFromMenu)
        show(over ? over->window() : nullptr);
}

// Stored before posting, because the application menu answers this notification by reading the
// setting back.
void SessionSettingsMenu::castRequest_autoAcceptMenuItemAction()
{
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("true"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
}

void SessionSettingsMenu::castRequest_needAuthMenuItemAction()
{
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("false"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
}

// Turns the stored value round rather than using the entry's check mark: 0 (kept) becomes 1, and 1
// or any other value becomes 0. The second notification goes out only for the casting panel's
// menu.
void SessionSettingsMenu::maintainAspectRatioAction(Mode mode)
{
    const int64_t value = settings::getKeepAspectValue() != 0 ? 0 : 1;
    settings::setKeepAspectValue(value);
    QX_LOGI("ratio after edit= {}", value);
    NotificationCenter::defaultCenter().post(notification::maintainAspectRatioSetChange);
    if (mode == WhileCasting)
        NotificationCenter::defaultCenter().post(notification::changeAspectAtCasting);
}

// The time is written with hyphens only, without the colons that some file systems refuse in
// names.
QString SessionLogCollector::serverLogName(const QDateTime& now)
{
    return QStringLiteral("serverlog-%1.zip").arg(now.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
}

void SessionLogCollector::logMenuItemAction(QWidget* over, std::function<void(const QString&, const QString&)> done)
{
    // While an archive is being made the click changes nothing: the getting-logs window stays.
    const QString folder = paths::ensure(paths::logsDir());
    // Shared by the reply, which sets it, and the final callback, which reads it after this method
    // has returned. It stays empty unless a log was completely saved.
    auto serverLog = std::make_shared<QString>();
    const bool accepted = LogArchiver::collectLogsAfter(
        folder, true,
        [over, folder, serverLog](std::function<void()> proceed) {
            auto* window = GetingLogsWindowController::sharedGetingLogsWindow();
            window->showRelativeToWindow(over ? over->window() : nullptr);
            setFloatingLevel(window);
            window->getingLogs_tipsCircularIndicator()->startAnimation();
            HttpPort::getServerLog([folder, serverLog, proceed = std::move(proceed)](const std::optional<QXError>&,
                                                                                    const QByteArray& data) {
                // Only the length decides: 512 bytes are passed over, 513 are saved. The error
                // argument is not used, so a failed request with no data simply saves nothing.
                if (data.size() >= kMinServerLogBytes) {
                    const QString path = QDir(folder).filePath(serverLogName(Timing::main().clock().localDateTime()));
                    // QSaveFile writes to a temporary file and puts it in place on commit, so a
                    // failed write leaves no partial log under this name for the archive.
                    QSaveFile file(path);
                    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
                        QX_LOGI("server log saved: {}", path.toStdString());
                        *serverLog = path;
                    } else {
                        QX_LOGW("server log not saved: {} ({})", path.toStdString(), file.errorString().toStdString());
                    }
                }
                GetingLogsWindowController::sharedGetingLogsWindow()->close();
                // Called whether or not a log was saved, since the archiver waits for it. The
                // client's own logs are thus archived even without the receiver's.
                proceed();
            });
        },
        [serverLog, done = std::move(done)](const QString& archive, bool) {
            if (done)
                done(archive, *serverLog);
        });
    if (!accepted)
        QX_LOGI("log request while an archive is being made: nothing to do");
}

} // namespace quorix
