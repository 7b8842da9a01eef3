/*
 * Gives a test process its own folders, a slot for the display starter, and waits that keep the Qt
 * event loop running. isolateFolders() has to run before code that reads HOME or the XDG
 * variables, and isolatedRoot() is empty until then.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace quorix::test {
namespace {
QString g_root;
}

namespace {
DisplayStarter& starterSlot()
{
    // Built on first use, because static initialisers in other source files may register a starter
    // before this file's globals exist.
    static DisplayStarter starter;
    return starter;
}
} // namespace

bool setDisplayStarter(DisplayStarter starter)
{
    starterSlot() = std::move(starter);
    // The value lets a static variable's initialiser make the call.
    return true;
}

const DisplayStarter& displayStarter() { return starterSlot(); }

void isolateFolders()
{
    // Static, so the folder lasts until the process exits and is then removed.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorix-test-XXXXXX"));
    g_root = dir.path();
    const QByteArray root = g_root.toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_STATE_HOME", root + "/state");
    qputenv("XDG_DATA_HOME", root + "/data");
    // The runtime folder (the cast record lives there) is the test's own as well.
    QDir().mkpath(g_root + QStringLiteral("/run"));
    QFile::setPermissions(g_root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/run");
}

QString isolatedRoot() { return g_root; }

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // What was left for deletion goes too, as it would in the application's own event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

bool processEnded(long long pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // In "42 (a) b) S 1" the last bracket ends the name, and the state S stands two characters
    // after it.
    const qsizetype close = text.lastIndexOf(')'); // the command name may hold brackets
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
    return state == 'Z' || state == 'X';
}

bool waitForProcessEnd(long long pid, int timeoutMs)
{
    return waitUntil([pid] { return processEnded(pid); }, timeoutMs);
}

} // namespace quorix::test
