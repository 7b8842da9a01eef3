/*
 * Forwards the windows' questions and requests to the platform layer, keeping its types out of the
 * header.
 */
#include "ui/kit/PlatformAccess.h"

#include "platform/api/PermissionStore.h"
#include "platform/api/PlatformInfo.h"
#include "platform/api/SettingsPaneOpener.h"

namespace quorix::ui {

int macosVersion()
{
    const platform::MacOSVersion v = platform::PlatformInfo::macOSVersion();
    // Limiting the minor part to 0..99 keeps it from spilling into the major: 10.15 gives 1015.
    return v.major * 100 + std::clamp(v.minor, 0, 99);
}

void openSettingsPane(const QString& address)
{
    platform::SettingsPaneOpener::open(address);
}

void grantRemoteControl()
{
    platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, true);
}

bool isInputMonitoringGranted()
{
    return platform::PermissionStore::shared().isGranted(platform::Permission::InputMonitoring);
}

} // namespace quorix::ui
