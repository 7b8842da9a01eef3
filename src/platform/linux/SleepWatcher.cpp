/*
 * Turns logind's PrepareForSleep signal on the system bus into willSleep before the machine
 * suspends and didWake after it resumes.
 */
#include "platform/api/SleepWatcher.h"

#include <QDBusConnectionInterface>

namespace quorix::platform {

SleepWatcher::SleepWatcher(QObject* parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(QDBusConnection bus, QObject* parent) : QObject(parent)
{
    // Without a usable bus connection nothing is subscribed and watching_ is left as it was, so
    // prepareForSleep gets no calls from logind.
    if (!bus.isConnected() || !bus.interface())
        return;
    watching_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                            this, SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool start)
{
    if (start)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

} // namespace quorix::platform
