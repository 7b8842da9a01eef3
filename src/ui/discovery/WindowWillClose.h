#pragma once
// "A window will close", for every top-level window of the application: windows that want to know
// observe the notification notification::windowWillClose, whose object is the closing window (a QObject*).
#include <QString>

class QWidget;

namespace quorix {

// Installs the application-wide watcher once (later calls do nothing). Needs the application object.
void installWindowWillCloseWatcher();

// The window a will-close notification is about (null for any other object).
QWidget* closingWindow(const struct Notification& notification);

} // namespace quorix
