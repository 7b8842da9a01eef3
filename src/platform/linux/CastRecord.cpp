/*
 * Keeps a JSON record of what a cast has changed on the desktop, so that a later start can undo it
 * after a crash. The note and forget methods go through change(), which reads the record, edits it
 * and writes it back under a process mutex and a file lock, or deletes the file once nothing is
 * left in it. putBack() takes a snapshot, undoes its entries without holding either lock, and then
 * removes from the current record what it has dealt with. An empty path turns recording off.
 */
#include "platform/api/CastRecord.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/linux/X11Authority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace quorix::platform {

namespace {

// Shared by all CastRecord objects of the process, since several may use the same path. It is not
// recursive, so a function given to change() must not call back into a CastRecord.
std::mutex& recordMutex()
{
    static std::mutex m;
    return m;
}

QJsonObject toJson(const RecordedProcess& p)
{
    // The start ticks are written as text because a quint64 can exceed the signed 64-bit integers
    // that Qt's JSON values hold, and isSameProcess() needs the exact number.
    return {{"pid", p.pid}, {"uid", qint64(p.uid)}, {"executable", p.executable}, {"display", qint64(p.display)},
            {"startTicks", QString::number(p.startTicks)}};
}

RecordedProcess processFromJson(const QJsonObject& o)
{
    RecordedProcess p;
    p.pid = o.value("pid").toInteger();
    p.uid = uid_t(o.value("uid").toInteger());
    p.executable = o.value("executable").toString();
    p.display = uint32_t(o.value("display").toInteger());
    p.startTicks = o.value("startTicks").toString().toULongLong();
    return p;
}

CastRecord::Contents parse(const QByteArray& bytes)
{
    CastRecord::Contents c;
    // Text that is not valid JSON gives an empty object, so a damaged record reads the same as no
    // record.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    c.soundOutput = o.value("soundOutput").toString();
    // Entries without a pid above 0 are dropped. putBack() passes the pid to kill(), where 0 or a
    // negative number would address a whole group of processes.
    for (const QJsonValue& v : o.value("xServers").toArray())
        if (const RecordedProcess p = processFromJson(v.toObject()); p.pid > 0)
            c.xServers.push_back(p);
    for (const QJsonValue& v : o.value("monitors").toArray())
        if (!v.toString().isEmpty())
            c.monitors << v.toString();
    for (const QJsonValue& v : o.value("authorityFiles").toArray())
        if (!v.toString().isEmpty())
            c.authorityFiles << v.toString();
    return c;
}

QByteArray serialize(const CastRecord::Contents& c)
{
    QJsonArray servers;
    for (const RecordedProcess& p : c.xServers)
        servers.append(toJson(p));
    const QJsonObject o{{"soundOutput", c.soundOutput}, {"xServers", servers}, {"monitors", QJsonArray::fromStringList(c.monitors)},
                        {"authorityFiles", QJsonArray::fromStringList(c.authorityFiles)}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QByteArray readFile(const QString& path)
{
    // A symbolic link in place of the record is refused. A file that cannot be opened reads as
    // empty.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char buffer[4096];
    // Stops growing at about 1 MiB, so an oversized file cannot fill the memory.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < 1024 * 1024;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The record is written beside the old one and renamed over it, so a reader finds either the
    // old record or the new one whole. A leftover ".new" file is removed first because O_EXCL
    // would fail on it.
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray tmp = QFile::encodeName(temporary);
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so that the record's name does not come to point at
    // contents that have not reached the disk.
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot.
std::optional<quint64> startTicksOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = f.readAll();
    const qsizetype close = text.lastIndexOf(')'); // the command name may hold spaces and brackets
    if (close < 0)
        return std::nullopt;
    // Skipping the bracket and the space puts field 3 at index 0, so field 22 is at index 19. From
    // "812 (Xvfb) S 1 ..." the first entry is "S".
    const QList<QByteArray> fields = text.mid(close + 2).split(' '); // fields from 3 on
    bool ok = false;
    // A line with too few fields gives an empty value here, which fails to convert and so ends as
    // no result.
    const quint64 ticks = fields.value(22 - 3).toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

// True when the process holds the listening socket of X display `display` ("/tmp/.X11-unix/X<n>",
// by path or in the abstract namespace), by the socket inodes of /proc/net/unix and its descriptors.
bool servesDisplay(qint64 pid, uint32_t display)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    QSet<QByteArray> inodes;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Column 6 is the inode and column 7 the path, which unnamed sockets lack. A leading "@"
        // marks the abstract namespace.
        if (fields.size() >= 8 && (fields[7] == path || fields[7] == "@" + path))
            inodes.insert("socket:[" + fields[6] + "]");
    }
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // These links lead to names such as "socket:[12345]", which are not paths on disk; Qt lists
    // such dangling links only with QDir::System.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink does not terminate its result, so the returned length decides how much of the
        // buffer is compared.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (n > 0 && inodes.contains(QByteArray(target, int(n))))
            return true;
    }
    return false;
}

// Only ESRCH counts as gone; a refusal for lack of permission means that the process exists.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString CastRecord::defaultPath()
{
    const QString dir = paths::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/cast-record.json");
}

CastRecord::CastRecord(QString path) : path_(std::move(path)) {}

template <typename Fn>
void CastRecord::change(Fn fn)
{
    if (path_.isEmpty())
        return;
    std::lock_guard lock(recordMutex());
    paths::ensurePrivate(QFileInfo(path_).absolutePath());
    // Another client of the same user may be writing as well (a second instance refused at start).
    const int lockFd = ::open(QFile::encodeName(path_ + QStringLiteral(".lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Waits for any other client to finish. The lock has a file of its own because the record is
    // replaced by a rename, and a lock on the old file would not hold for the new one. If the lock
    // file cannot be opened, the change goes ahead without it.
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    // Read only now, under the lock, so that entries another client has just written are kept.
    Contents c = parse(readFile(path_));
    fn(c);
    if (c.empty())
        ::unlink(QFile::encodeName(path_).constData());
    else if (!writeFile(path_, serialize(c)))
        QX_LOGW("cast record {} not written: {}", path_, strerror(errno));
    // Closing the descriptor also releases the lock.
    if (lockFd >= 0)
        ::close(lockFd);
}

void CastRecord::noteSoundOutput(const QString& output)
{
    change([&](Contents& c) { c.soundOutput = output; });
}

void CastRecord::forgetSoundOutput()
{
    change([](Contents& c) { c.soundOutput.clear(); });
}

void CastRecord::noteXServer(const RecordedProcess& server)
{
    change([&](Contents& c) {
        // An older entry with the same pid is replaced, since a pid belongs to one live process at
        // a time.
        std::erase_if(c.xServers, [&](const RecordedProcess& p) { return p.pid == server.pid; });
        c.xServers.push_back(server);
    });
}

void CastRecord::forgetXServer(qint64 pid)
{
    change([&](Contents& c) { std::erase_if(c.xServers, [&](const RecordedProcess& p) { return p.pid == pid; }); });
}

void CastRecord::noteAuthorityFile(const QString& path)
{
    change([&](Contents& c) {
        if (!c.authorityFiles.contains(path))
            c.authorityFiles << path;
    });
}

void CastRecord::forgetAuthorityFile(const QString& path)
{
    change([&](Contents& c) { c.authorityFiles.removeAll(path); });
}

void CastRecord::noteMonitor(const QString& name)
{
    change([&](Contents& c) {
        if (!c.monitors.contains(name))
            c.monitors << name;
    });
}

void CastRecord::forgetMonitor(const QString& name)
{
    change([&](Contents& c) { c.monitors.removeAll(name); });
}

CastRecord::Contents CastRecord::read() const
{
    if (path_.isEmpty())
        return {};
    // The file lock is not needed for reading, because writers swap in a complete file.
    std::lock_guard lock(recordMutex());
    return parse(readFile(path_));
}

// Describes the process as it is now. The start ticks tell it from a later process with the same
// pid. No result if it has ended or its executable cannot be read.
std::optional<RecordedProcess> CastRecord::describe(qint64 pid, uint32_t display)
{
    struct stat st {};
    if (pid <= 0 || ::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) != 0)
        return std::nullopt;
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    const std::optional<quint64> ticks = startTicksOf(pid);
    if (executable.isEmpty() || !ticks)
        return std::nullopt;
    return RecordedProcess{pid, st.st_uid, executable, display, *ticks};
}

// Guards against a reused pid: recorded with 9000 start ticks and now found with 15000, it is
// another process. It must also belong to this user and still hold the socket of the recorded
// display.
bool CastRecord::isSameProcess(const RecordedProcess& recorded)
{
    if (recorded.pid <= 0 || recorded.uid != ::getuid())
        return false;
    const std::optional<RecordedProcess> now = describe(recorded.pid, recorded.display);
    return now && *now == recorded && servesDisplay(recorded.pid, recorded.display);
}

CastRecord::Contents CastRecord::putBack(const Undo& undo, int graceMs)
{
    const Contents found = read();
    if (found.empty())
        return found;
    QX_LOGW("an earlier run left a cast behind; putting back: sound output \"{}\", {} X servers, {} monitors, {} X "
            "authority files", found.soundOutput, found.xServers.size(), found.monitors.size(), found.authorityFiles.size());
    bool soundDone = found.soundOutput.isEmpty();
    // Without a callback, or when the callback returns false, the output stays in the record for a
    // later start.
    if (!soundDone && undo.restoreSoundOutput)
        soundDone = undo.restoreSoundOutput(found.soundOutput);
    QStringList monitorsLeft;
    // Monitors follow the same rule: those that could not be removed are collected, so that the
    // record keeps them.
    for (const QString& m : found.monitors)
        if (!undo.removeMonitor || !undo.removeMonitor(m))
            monitorsLeft << m;
    std::vector<RecordedProcess> serversLeft;
    for (const RecordedProcess& p : found.xServers) {
        if (!isSameProcess(p)) {
            QX_LOGI("recorded X server {} (:{}) is gone or another process now; left alone", p.pid, p.display);
            continue;
        }
        ::kill(pid_t(p.pid), SIGTERM);
        // The grace period counts for each server separately: three servers that ignore SIGTERM
        // with a graceMs of 500 take about 1.5 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (!processGone(p.pid) && isSameProcess(p) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Identity is checked again right before the forced kill, because the pid may have passed
        // to another process during the wait.
        if (!processGone(p.pid) && isSameProcess(p))
            ::kill(pid_t(p.pid), SIGKILL);
        QX_LOGI("ended the X server {} (:{}) an earlier run left", p.pid, p.display);
    }
    // The record names only files of its own folder; anything else in it is left alone.
    const QString folder = QFileInfo(path_).absolutePath();
    for (const QString& file : found.authorityFiles) {
        const QString name = QFileInfo(file).fileName();
        // The path must be exactly this folder plus the file name. An entry of folder + "/../x"
        // has the name "x", and folder + "/x" differs from it, so it is not deleted.
        if (file == folder + QLatin1Char('/') + name && X11AuthorityFile::isAuthorityFileName(name))
            ::unlink(QFile::encodeName(file).constData());
        else
            QX_LOGW("cast record names {} as an X authority file; left alone", file);
    }
    // Works on the record as it is now, not on the snapshot, so entries noted while the undoing
    // ran are kept. The sound output is cleared only if it is still the one that was restored.
    change([&](Contents& c) {
        if (soundDone && c.soundOutput == found.soundOutput)
            c.soundOutput.clear();
        // Compares whole entries and not just pids, so a new server that was given an old pid
        // stays recorded. Servers found gone or replaced are dropped as well.
        std::erase_if(c.xServers, [&](const RecordedProcess& p) {
            return std::find(found.xServers.begin(), found.xServers.end(), p) != found.xServers.end();
        });
        c.monitors.removeIf([&](const QString& m) { return found.monitors.contains(m) && !monitorsLeft.contains(m); });
        c.authorityFiles.removeIf([&](const QString& f) { return found.authorityFiles.contains(f); });
    });
    return found;
}

} // namespace quorix::platform
