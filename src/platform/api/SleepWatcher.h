#pragma once
// Tells when the computer is about to sleep and when it has woken, from logind's
// "PrepareForSleep" signal on the system bus. Where there is no system bus or no logind, nothing
// is ever reported. Signals come on the thread that owns the watcher (the main thread).
#include <QObject>

class QDBusConnection;

namespace quorix::platform {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QObject* parent = nullptr);
    SleepWatcher(QDBusConnection bus, QObject* parent);

    // True when the logind signal could be subscribed to.
    bool isWatching() const { return watching_; }

    // Reports as logind would (tests, and the platform's own stand-ins).
    void simulate(bool goingToSleep) { prepareForSleep(goingToSleep); }

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    bool watching_ = false;
};

} // namespace quorix::platform
