#pragma once
// Gives the shell's windows the self-update: the update check behind the windows' checker
// interface and the update dialog, registered as their makers; and the note of an update that the
// relaunch tool could not complete, shown at the next start.
class QWidget;

namespace quorix {

void registerUpdateWindows();

// When the last update failed: logs it and shows a one-button tip over `window`. True when shown.
bool reportFailedUpdate(QWidget* window);

} // namespace quorix
