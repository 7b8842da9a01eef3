#pragma once
// What the windows ask of the platform layer, in one place: the emulated macOS version that picks
// the version-dependent roads, the opener of "system settings pane" addresses and the permission
// store.
#include <QString>

namespace quorix::ui {

// The emulated macOS version as major * 100 + minor (13.0 → 1300).
int macosVersion();
inline bool macosAtLeast(int major, int minor = 0) { return macosVersion() >= major * 100 + minor; }

// Hands a settings-pane address (or preference-pane file) to the platform's opener.
void openSettingsPane(const QString& address);

// The user allows receivers to control this computer (stored by the platform's permission store).
void grantRemoteControl();
// Whether listening to input events is allowed.
bool isInputMonitoringGranted();

} // namespace quorix::ui
