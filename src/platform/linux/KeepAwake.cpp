/*
 * Holds off idle and sleep through a logind inhibitor, which lasts as long as its file descriptor
 * stays open. begin() asks for the lock over D-Bus and gives the descriptor to the returned
 * object, whose destructor closes it. Null means that no lock is held.
 */
#include "platform/api/KeepAwake.h"

#include "base/Log.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace quorix::platform {

KeepAwakeActivity::~KeepAwakeActivity()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<KeepAwakeActivity> KeepAwakeActivity::begin(const QString& reason)
{
    return begin(reason, QDBusConnection::systemBus());
}

std::unique_ptr<KeepAwakeActivity> KeepAwakeActivity::begin(const QString& reason, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        QX_LOGI("keep-awake: no system bus; no activity held");
        return nullptr;
    }
    QDBusInterface login(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), bus);
    // Bounds the blocking call below to two seconds if logind does not respond.
    login.setTimeout(2000);
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        login.call(QStringLiteral("Inhibit"), QStringLiteral("idle:sleep"), QStringLiteral("Quorix"), reason, QStringLiteral("block"));
    if (!reply.isValid() || !reply.value().isValid()) {
        QX_LOGI("keep-awake: logind gave no inhibitor ({}); no activity held", reply.error().message());
        return nullptr;
    }
    // The descriptor in the reply is closed along with the reply, so the activity needs its own
    // duplicate to keep the lock.
    const int fd = ::dup(reply.value().fileDescriptor());
    if (fd < 0)
        return nullptr;
    QX_LOGI("keep-awake: holding an idle and sleep inhibitor for \"{}\"", reason);
    return std::unique_ptr<KeepAwakeActivity>(new KeepAwakeActivity(fd));
}

} // namespace quorix::platform
