#pragma once
// The session's gear menu: About, the client name, how receivers' cast invitations are answered,
// whether the cast keeps the screen's aspect ratio, and log collection (the client's log files
// zipped together with the connected receiver's own log).
#include <QDateTime>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace quorix {

class SessionSettingsMenu {
public:
    SessionSettingsMenu() = delete;

    // The session view's menu, or the casting panel's, whose aspect-ratio entry also has the
    // running cast adopt the new setting ("changeAspectAtCasting").
    enum Mode { Connected, WhileCasting };

    // The menu as the settings stand now ("setButtonMenu"); the caller owns it.
    static QMenu* build(QWidget* owner, Mode mode = Connected);

    static void aboutMenuItemAction(QWidget* over);
    static void nameMenuItemAction(QWidget* over);
    static void castRequest_autoAcceptMenuItemAction();
    static void castRequest_needAuthMenuItemAction();
    static void maintainAspectRatioAction(Mode mode = Connected);
};

class SessionLogCollector {
public:
    SessionLogCollector() = delete;

    // A receiver log shorter than this is no log.
    static constexpr qsizetype kMinServerLogBytes = 513;

    // Shows the fetching window over `over`, deletes earlier archives of the log folder, fetches
    // the receiver's log (saved as "serverlog-<time>.zip" when long enough), closes the window and
    // archives the folder. `done` (if any) runs on the main thread with the archive path and the
    // saved receiver log ("" when none) once the archive is written.
    static void logMenuItemAction(QWidget* over, std::function<void(const QString& archive, const QString& serverLog)> done = {});

    // The receiver log's file name for a time.
    static QString serverLogName(const QDateTime& now);
};

} // namespace quorix
