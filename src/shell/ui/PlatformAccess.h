#pragma once
// What the windows ask of the platform layer, in one place: the emulated macOS version that picks
// the version-dependent roads, and the opener of "system settings pane" addresses.
#include <QString>

namespace quorix::ui {

// The emulated macOS version as major * 100 + minor (13.0 → 1300).
int macosVersion();
inline bool macosAtLeast(int major, int minor = 0) { return macosVersion() >= major * 100 + minor; }

// Hands a settings-pane address (or preference-pane file) to the platform's opener.
void openSettingsPane(const QString& address);

} // namespace quorix::ui
