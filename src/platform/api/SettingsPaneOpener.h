#pragma once
// Opening a System Settings pane by its address ("x-apple.systempreferences:…"). Linux has no
// such panes: the opener logs the address and remembers it, and opens nothing. The settings
// application counts as running from an open until it is told to quit.
#include <QString>
#include <QStringList>

namespace quorix::platform {

class SettingsPaneOpener {
public:
    // Logs "open settings pane <address>" and records it. Always returns true (the pane counts as shown).
    static bool open(const QString& address);
    static QStringList openedPanes();
    static QString lastOpenedPane();
    static bool isSettingsApplicationRunning();
    // Quits the settings application; false when it was not running.
    static bool quitSettingsApplication();
    static void clearForTesting();
};

} // namespace quorix::platform
