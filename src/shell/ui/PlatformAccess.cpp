/*
 * Packs the macOS version into one number: 13.2 gives 1302, and the clamp makes minor 120 count as
 * 99.
 */
#include "PlatformAccess.h"

#include "Log.h"
#include "system/PlatformInfo.h"

namespace quorix::ui {

int macosVersion()
{
    const platform::MacOSVersion v = platform::PlatformInfo::macOSVersion();
    return v.major * 100 + std::clamp(v.minor, 0, 99);
}

void openSettingsPane(const QString& address)
{
    QX_LOGI("open settings pane: {}", address);
}

} // namespace quorix::ui
