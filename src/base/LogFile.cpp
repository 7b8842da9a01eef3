/*
 * Writes log lines to a time-stamped file and replaces it once it reaches a set age. The sink
 * opens its first file on construction; after that each incoming line checks the age, and opening
 * a new file also prunes the old ones through the manager. The sink's state is guarded by the base
 * class's mutex, which spdlog already holds when it calls sink_it_() and flush_().
 */
#include "base/LogFile.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {
const QString kBundleName = QStringLiteral(QUORIX_BUNDLE_NAME);
}

QXLogFileManager::QXLogFileManager(QString logsDirectory)
    : logsDirectory_(std::move(logsDirectory))
{
}

QString QXLogFileManager::newLogFileName(const QDateTime& now) const
{
    return QStringLiteral("%1-%2.log").arg(kBundleName, now.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
}

bool QXLogFileManager::isLogFile(const QString& fileName) const
{
    return fileName.startsWith(kBundleName + QLatin1Char('-')) && fileName.endsWith(QLatin1String(".log"));
}

QStringList QXLogFileManager::sortedLogFileNames() const
{
    QStringList names;
    const QDir dir(logsDirectory_);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (isLogFile(name))
            names.append(name);
    // The time stamp in the name sorts chronologically; the name order is the age order.
    return names;
}

// `current` is a bare file name, not a path, and takes one of the places. With a maximum of 7 and
// nine files including it, room is 6, so the two oldest of the other eight go. A maximum below 1
// counts as 1. A name leaves the list even if its removal fails, so the loop ends.
void QXLogFileManager::deleteOldLogFiles(const QString& current) const
{
    QStringList names = sortedLogFileNames();
    names.removeAll(current);
    const QDir dir(logsDirectory_);
    const qsizetype room = std::max(1, maximumNumberOfLogFiles_) - (current.isEmpty() ? 0 : 1);
    while (names.size() > room)
        QFile::remove(dir.filePath(names.takeFirst()));
}

RollingLogFileSink::RollingLogFileSink(QXLogFileManager manager, Clock clock)
    : manager_(std::move(manager))
    , clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    paths::ensurePrivate(manager_.logsDirectory());
    openNewFile(clock_());
}

RollingLogFileSink::~RollingLogFileSink()
{
    if (file_)
        std::fclose(file_);
}

void RollingLogFileSink::setRollingFrequencySeconds(qint64 seconds)
{
    std::lock_guard lock(mutex_);
    rollingSeconds_ = seconds;
}

QString RollingLogFileSink::currentFilePath()
{
    std::lock_guard lock(mutex_);
    return path_;
}

void RollingLogFileSink::openNewFile(const QDateTime& now)
{
    if (file_)
        std::fclose(file_);
    path_ = QDir(manager_.logsDirectory()).filePath(manager_.newLogFileName(now));
    // Private to the user, and never through a link planted in the logs folder.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Reset before the attempt, so that a failed open doesn't leave the pointer to the closed file
    // behind.
    file_ = nullptr;
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        file_ = ::fdopen(fd, "a");
        // Only a successful fdopen() takes over the descriptor; otherwise it must be closed here.
        if (!file_)
            ::close(fd);
    }
    openedAt_ = now;
    manager_.deleteOldLogFiles(QFileInfo(path_).fileName());
}

void RollingLogFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    const QDateTime now = clock_();
    // Age counts from the opening, not from midnight: at 86400 a file opened at noon is replaced
    // by the first line from noon the next day. Zero or a negative frequency turns rolling off.
    if (rollingSeconds_ > 0 && openedAt_.secsTo(now) >= rollingSeconds_)
        openNewFile(now);
    if (!file_)
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
}

void RollingLogFileSink::flush_()
{
    // The logger in Log.cpp flushes from trace level up, so this runs after every line it logs.
    if (file_)
        std::fflush(file_);
}

namespace log {

std::shared_ptr<RollingLogFileSink> initLogTool()
{
    static std::mutex mutex;
    static std::shared_ptr<RollingLogFileSink> sink;
    std::lock_guard lock(mutex);
    if (!sink) {
        QXLogFileManager manager(paths::logsDir());
        manager.setMaximumNumberOfLogFiles(7);
        sink = std::make_shared<RollingLogFileSink>(std::move(manager));
        sink->setRollingFrequencySeconds(86400);
        // Added last, so that no line reaches the sink before its settings are in place.
        addSink(sink);
    }
    return sink;
}

} // namespace log
} // namespace quorix
