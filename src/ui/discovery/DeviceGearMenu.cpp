/*
 * Builds the gear menu anew for each pop-up, so its check marks come from the stored settings at
 * that moment and need no later syncing. Choosing an entry runs an action here that opens a
 * window, changes a setting or collects the logs. The actions that change a setting store it first
 * and post their notification afterwards, so an observer that reads the setting finds the new
 * value. The click counter is independent of the menu and works purely from the times passed to
 * it.
 */
#include "ui/discovery/DeviceGearMenu.h"

#include "base/AppPaths.h"
#include "base/Dispatch.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/LogArchive.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "platform/api/RevealFolder.h"
#include "base/BuildInfo.h"
#include "ui/discovery/ModifyDeviceNameWindowController.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/ViewIdentifier.h"

#include <QDateTime>
#include <QMenu>
#include <QWidget>

#include <thread>

namespace quorix {

namespace {
const QString kAutoAcceptKey = QStringLiteral("QuorixMacClientAutoAccept");
}

ButtonExpand* DeviceGearMenu::makeGearButton(QWidget* page, ButtonExpandOperator* delegate, const QString& objectName,
                                             const QString& identifier)
{
    auto* button = new ButtonExpand(QStringLiteral("⚙"), page);
    button->setObjectName(objectName);
    describeIconControl(button, QXLocalized("ShowDevice_SetButton"));
    button->setFixedSize(36, 28);
    setViewIdentifier(button, identifier);
    button->setButtonExpandDelegate(delegate);
    return button;
}

DeviceGearMenu::DeviceGearMenu(QWidget* page) : QObject(page), page_(page) {}

QMenu* DeviceGearMenu::buildMenu()
{
    auto* menu = new QMenu(page_);
    menu->setObjectName(QStringLiteral("setButtonMenu"));
    menu->setTitle(QStringLiteral("setButtonMenu"));
    // The menu deletes itself once it closes, so a caller must not keep the pointer beyond that.
    // One that is built but never shown lives until the page, its parent, is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QXLocalized("QuorixMenuItem_About"), this, [this] { aboutMenuItemAction(); });
    menu->addAction(QXLocalized("QuorixMenuItem_DeviceName"), this, [this] { nameMenuItemAction(); });
    QMenu* requests = menu->addMenu(QXLocalized("QuorixMenuItem_CastRequest"));
    requests->setObjectName(QStringLiteral("castRequestMenu"));
    // The setting is kept as text. Exactly "true" checks the first entry and exactly "false" the
    // second; with any other text neither is checked.
    const QString accept = UserDefaults::standard().string(kAutoAcceptKey);
    QAction* autoAccept = requests->addAction(QXLocalized("QuorixMenuSubItem_AutoAccept"), this,
                                              [this] { castRequest_autoAcceptMenuItemAction(); });
    autoAccept->setCheckable(true);
    autoAccept->setChecked(accept == QLatin1String("true"));
    QAction* ask = requests->addAction(QXLocalized("QuorixMenuSubItem_NeedAuth"), this,
                                       [this] { castRequest_needAuthMenuItemAction(); });
    ask->setCheckable(true);
    ask->setChecked(accept == QLatin1String("false"));
    QAction* ratio = menu->addAction(QXLocalized("QuorixMenuItem_MaintainAspectRatio"), this,
                                     [this] { maintainAspectRatioAction(); });
    ratio->setCheckable(true);
    // The stored value runs opposite to the check mark: 0 means that the ratio is kept.
    ratio->setChecked(settings::getKeepAspectValue() == 0);
    menu->addAction(QXLocalized("QuorixMenuItem_Log"), this, [this] { logMenuItemAction(); });
    return menu;
}

void DeviceGearMenu::popUp()
{
    QMenu* menu = buildMenu();
    QWidget* window = page_->window();
    // popup() returns at once, so the menu outlives this call. In a window 600 high the point is
    // (18, 415), mapped to the screen.
    menu->popup(window->mapToGlobal(QPoint(18, window->height() - 185)));
}

void DeviceGearMenu::aboutMenuItemAction()
{
    AboutWindowController::sharedInteractionTipWindow()->showRelativeToWindow(page_->window());
}

void DeviceGearMenu::nameMenuItemAction()
{
    ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showFromMenu(page_->window());
}

void DeviceGearMenu::castRequest_autoAcceptMenuItemAction()
{
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("true"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
}

void DeviceGearMenu::castRequest_needAuthMenuItemAction()
{
    UserDefaults::standard().setValue(kAutoAcceptKey, QStringLiteral("false"));
    NotificationCenter::defaultCenter().post(notification::castRequestSetChange);
}

void DeviceGearMenu::maintainAspectRatioAction()
{
    // Toggles from the stored value, not from the action's check mark: 0 becomes 1, and anything
    // else becomes 0.
    const int64_t value = settings::getKeepAspectValue() == 0 ? 1 : 0;
    settings::setKeepAspectValue(value);
    QX_LOGD("ratio after edit= {}", value);
    NotificationCenter::defaultCenter().post(notification::maintainAspectRatioSetChange);
}

QString DeviceGearMenu::logArchiveName(const QDateTime& time)
{
    return LogArchiver::archiveName(time);
}

void DeviceGearMenu::logMenuItemAction()
{
    LogArchiver::collectLogs(paths::ensure(paths::logsDir()), false);
}

// A gap of exactly 500 ms still continues the run; at 501 ms the click starts a new run as its
// first. Clicks at 0, 400, 800 and so on return true at 3600, the tenth, and the count then
// resets, so ten more are needed for the next true. All times have to come from the same
// millisecond clock.
bool TenClickCounter::click(qint64 nowMs)
{
    count_ = (count_ > 0 && nowMs - lastMs_ <= 500) ? count_ + 1 : 1;
    lastMs_ = nowMs;
    if (count_ >= 10) {
        count_ = 0;
        return true;
    }
    return false;
}

} // namespace quorix
