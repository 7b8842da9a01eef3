/*
 * Finds out whether a TCP port is being listened on and whether this process does it. It gathers
 * the inodes of listening sockets from the kernel's IPv4 and IPv6 tables, then looks for one of
 * them among the process's own open descriptors.
 */
#include "platform/api/ListeningPorts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <unistd.h>

namespace quorix::platform {

namespace {

// The `st` column is hexadecimal; a listening socket shows 0A there.
constexpr int kListenState = 0x0A;

// The inodes of the sockets in one /proc/net table that listen on `port`.
void collectListeners(const QString& path, uint16_t port, QSet<quint64>& inodes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the column names
    while (!file.atEnd()) {
        // Collapsing the padding gives fixed positions: 1 is the local address, 3 the state, 9 the
        // inode.
        const QList<QByteArray> f = file.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10)
            continue;
        const QByteArray& local = f[1];
        const qsizetype colon = local.lastIndexOf(':');
        bool ok = false;
        // The port is hexadecimal too: 0100007F:1F90 gives 8080.
        const uint portHere = local.mid(colon + 1).toUInt(&ok, 16);
        bool stateOk = false;
        const int state = f[3].toInt(&stateOk, 16);
        if (colon < 0 || !ok || !stateOk || portHere != port || state != kListenState)
            continue;
        inodes.insert(f[9].toULongLong());
    }
}

QString netTable(const char* name)
{
    // The calling thread's namespace, which may differ from the process's first thread's.
    const QString own = QStringLiteral("/proc/thread-self/net/") + QLatin1String(name);
    return QFileInfo::exists(own) ? own : QStringLiteral("/proc/net/") + QLatin1String(name);
}

} // namespace

TcpPortListeners tcpPortListeners(uint16_t port)
{
    QSet<quint64> inodes;
    collectListeners(netTable("tcp"), port, inodes);
    // An IPv6 socket that also accepts IPv4 appears only in this table.
    collectListeners(netTable("tcp6"), port, inodes);
    TcpPortListeners result;
    result.listened = !inodes.isEmpty();
    if (!result.listened)
        return result;
    // The socket links point to no real path, and QDir lists such entries only with the System
    // filter.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // readlink adds no terminator; the zeroed array and the spare byte provide it for sscanf.
        char target[64] = {};
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(entry)).constData(), target, sizeof target - 1);
        unsigned long long inode = 0;
        // "socket:[12345]"
        if (n > 0 && std::sscanf(target, "socket:[%llu]", &inode) == 1 && inodes.contains(inode)) {
            result.byThisProcess = true;
            break;
        }
    }
    return result;
}

} // namespace quorix::platform
