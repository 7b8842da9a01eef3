/*
 * Answers whether input monitoring and screen recording are allowed, and opens the settings panes
 * for them. The checks return true below macOS 10.15, where these permissions don't exist, and
 * otherwise ask the backend in one shared slot. setQueries replaces that backend, and queries()
 * fills an empty slot with the platform's own. The openers don't use the backend; they pass an
 * address to ui::openSettingsPane.
 */
#include "ui/kit/PermissionUtils.h"

#include "base/Log.h"
#include "ui/kit/PlatformAccess.h"

#include <QCoreApplication>

#include <mutex>

namespace quorix {
namespace {

// Listening to input events follows the platform's permission store; Linux puts no privacy gate on
// reading other windows' names, and the client lists none.
class OpenPlatformQueries : public PermissionQueries {
public:
    // Gives only granted or denied; the unknown answer, 2, can come only from another backend.
    int hidListenEventAccess() override { return ui::isInputMonitoringGranted() ? 0 : 1; }
    QVector<OnScreenWindow> onScreenWindows() override { return {}; }
};

std::shared_ptr<PermissionQueries>& queriesSlot()
{
    static std::shared_ptr<PermissionQueries> slot;
    return slot;
}

// Creates the default backend on demand, which is how a null passed to setQueries brings it back
// at the next check.
PermissionQueries& queries()
{
    auto& slot = queriesSlot();
    if (!slot)
        slot = std::make_shared<OpenPlatformQueries>();
    return *slot;
}

bool below10_15() { return !ui::macosAtLeast(10, 15); }

} // namespace

void PermissionUtils::setQueries(std::shared_ptr<PermissionQueries> q)
{
    queriesSlot() = std::move(q);
}

bool PermissionUtils::isHidPermissionGranted()
{
    if (below10_15())
        return true;
    // Only 0 counts as granted; unknown and unexpected values are treated as a refusal.
    switch (queries().hidListenEventAccess()) {
    case 0:
        QX_LOGI("kIOHIDAccessTypeGranted!!!");
        return true;
    case 1:
        QX_LOGI("kIOHIDAccessTypeDenied");
        return false;
    case 2:
        QX_LOGI("kIOHIDAccessTypeUnknown");
        return false;
    default:
        return false;
    }
}

bool PermissionUtils::canRecordScreen()
{
    if (below10_15())
        return true;
    // One unnamed window is enough for false, whoever owns it. An empty list gives true here,
    // while isScreenRecordingGranted answers false for it.
    for (const OnScreenWindow& w : queries().onScreenWindows()) {
        if (w.windowName.isEmpty())
            return false;
    }
    return true;
}

bool PermissionUtils::isScreenRecordingGranted()
{
    if (below10_15())
        return true;
    const QVector<OnScreenWindow> windows = queries().onScreenWindows();
    const qint64 self = QCoreApplication::applicationPid();
    for (const OnScreenWindow& w : windows) {
        // macOS hides other applications' window names until recording is allowed, but a process
        // can read its own, so its own windows prove nothing.
        if (w.ownerPid == self || !w.ownerRunning)
            continue;
        // Other applications' window titles may carry private data: only the executable is logged.
        QX_LOGI("windowExecutableName={}", w.executableName);
        // The Dock's windows can have names without the permission, so they don't count. A list of
        // an own window, a named Dock window and an unnamed editor window gives false; once the
        // editor's window has a name, the result is true.
        if (!w.windowName.isEmpty() && w.executableName != QLatin1String("Dock"))
            return true;
    }
    return false;
}

void PermissionUtils::openInputMonitoring()
{
    // macOS 15 and later get the address of the settings extension. Version 14.6 compares as 1406
    // against 1500 and takes the older form.
    ui::openSettingsPane(ui::macosAtLeast(15)
            ? QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ListenEvent")
            : QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"));
}

void PermissionUtils::openScreenRecording()
{
    ui::openSettingsPane(ui::macosAtLeast(15)
            ? QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture")
            : QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
}

void PermissionUtils::openSecurityGeneral()
{
    ui::openSettingsPane(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?General"));
}

void PermissionUtils::openKeyBoardSetting()
{
    ui::openSettingsPane(QStringLiteral("x-apple.systempreferences:com.apple.preference.universalaccess?Virtual_Keyboard"));
}

} // namespace quorix
