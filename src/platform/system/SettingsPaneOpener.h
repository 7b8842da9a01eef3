#pragma once
// Opening a System Settings pane by its address ("x-apple.systempreferences:…"). Linux has no
// such panes: the opener logs the address and remembers it, and opens nothing.
#include <QString>
#include <QStringList>

namespace quorix::platform {

class SettingsPaneOpener {
public:
    // Logs "open settings pane <address>" and records it. Always returns true (the pane counts as shown).
    static bool open(const QString& address);
    static QStringList openedPanes();
    static QString lastOpenedPane();
    static void clearForTesting();
};

} // namespace quorix::platform
