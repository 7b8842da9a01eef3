/*
 * Keeps permission flags in an INI file and answers queries from that file or from a display
 * probe, depending on the permission. Each file access opens its own QSettings on the same path,
 * so no settings object is held between calls. The shared store is also what the reset command at
 * the end clears.
 */
#include "platform/api/PermissionStore.h"

#include "base/AppPaths.h"
#include "base/Log.h"

#include <QSettings>

namespace quorix::platform {
namespace {

const char* keyOf(Permission p)
{
    switch (p) {
    case Permission::ScreenRecording: return "ScreenCapture";
    case Permission::Accessibility: return "Accessibility";
    case Permission::InputMonitoring: return "ListenEvent";
    }
    return "Unknown";
}

} // namespace

PermissionStore& PermissionStore::shared()
{
    // Built on the first call, so the configuration directory is read once and later changes to it
    // are not followed.
    static PermissionStore store(paths::configDir() + QStringLiteral("/Permissions.conf"));
    return store;
}

PermissionStore::PermissionStore(QString filePath)
    : filePath_(std::move(filePath))
    , displayProbe_([] { return !qEnvironmentVariableIsEmpty("DISPLAY"); })
{
}

bool PermissionStore::isGranted(Permission permission) const
{
    // Accessibility alone is read from the file, with a missing key counting as not granted. The
    // rest depend on the probe, and an unset probe means not granted.
    if (permission == Permission::Accessibility) {
        QSettings s(filePath_, QSettings::IniFormat);
        return s.value(QLatin1String(keyOf(permission)), false).toBool();
    }
    return displayProbe_ && displayProbe_();
}

void PermissionStore::setGranted(Permission permission, bool granted)
{
    QSettings s(filePath_, QSettings::IniFormat);
    s.setValue(QLatin1String(keyOf(permission)), granted);
    s.sync();
}

void PermissionStore::resetAll()
{
    QSettings s(filePath_, QSettings::IniFormat);
    s.clear();
    s.sync();
}

void PermissionStore::setDisplayProbe(std::function<bool()> probe)
{
    displayProbe_ = std::move(probe);
}

QString tccutilReset(const QString& service, const QString& bundleId)
{
    // Other services return an empty string and leave the store alone. The bundle id only fills
    // the message: the reset clears every key.
    if (service != QLatin1String("All"))
        return {};
    PermissionStore::shared().resetAll();
    return QStringLiteral("Successfully reset All approval status for %1\n").arg(bundleId);
}

} // namespace quorix::platform
