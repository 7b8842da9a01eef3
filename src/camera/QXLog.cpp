/*
 * Writes printf-style log lines to a private file and to the standard output. The five level
 * methods pass their arguments to write(), which builds the line in a stack buffer, then takes
 * mutex_ to put it out whole, and calls rotate() when the file has grown to its limit.
 * setWriteToFile() opens or closes the same file under the same mutex, so a switch cannot fall in
 * the middle of a line.
 */
#include "camera/QXLog.h"

#include "base/AppPaths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace quorix::camera {
namespace {

// The process's log exists before main.
struct MakeSharedLogEarly {
    MakeSharedLogEarly() { QXLog::shared(); }
} makeSharedLogEarly;

// Opens a log file for the user alone: created 0600 (no moment with a wider mode), and one that
// exists with a wider mode is narrowed. `flags` adds O_APPEND or O_TRUNC.
FILE* openPrivate(const QByteArray& path, int flags, const char* mode)
{
    // The 0600 here counts only when open() creates the file; one already there keeps its mode,
    // hence the check below.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600)
        (void)::fchmod(fd, 0600);
    // On success the stream owns fd and fclose() closes it; on failure it is still ours to close.
    FILE* file = ::fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

} // namespace

QXLog::QXLog(const QString& folder) : processId_(static_cast<int>(::getpid())), folder_(folder)
{
    setWriteToFile(true);
}

QXLog::~QXLog()
{
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
}

QXLog& QXLog::shared()
{
    static QXLog* log = new QXLog(paths::cacheDir()); // never destroyed: threads may log at exit
    return *log;
}

void QXLog::setWriteToFile(bool on)
{
    std::lock_guard lock(mutex_);
    writeToFile_ = on;
    if (!on) {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        return;
    }
    logPath_ = folder_ + QStringLiteral("/byom.log");
    rotatedPath_ = logPath_ + QStringLiteral(".1");
    if (!QDir(folder_).exists()) {
        QDir().mkpath(folder_);
        ::chmod(QFile::encodeName(folder_).constData(), 0700);
    }
    // Switching on twice keeps the stream already open.
    if (!file_) {
        file_ = openPrivate(QFile::encodeName(logPath_), O_APPEND, "a+");
        // A moved-aside file from before keeps the lines it had: only the user reads it either.
        const QByteArray aside = QFile::encodeName(rotatedPath_);
        struct stat st {};
        if (::stat(aside.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
            ::chmod(aside.constData(), 0600);
    }
}

void QXLog::setEchoToStdout(bool on)
{
    std::lock_guard lock(mutex_);
    echo_ = on;
}

bool QXLog::hasFile() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

// Defines one variadic method per level; threshold is the number write() compares with level_.
#define QXLOG_LEVEL_METHOD(name, threshold)                                                                 \
    void QXLog::name(const char* tag, const char* format, ...)                                              \
    {                                                                                                       \
        va_list args;                                                                                       \
        va_start(args, format);                                                                             \
        write(threshold, tag, format, args);                                                                \
        va_end(args);                                                                                       \
    }
QXLOG_LEVEL_METHOD(verbose, 1)
QXLOG_LEVEL_METHOD(debug, 2)
QXLOG_LEVEL_METHOD(info, 4)
QXLOG_LEVEL_METHOD(warn, 8)
QXLOG_LEVEL_METHOD(error, 15)
#undef QXLOG_LEVEL_METHOD

void QXLog::write(int threshold, const char* tag, const char* format, va_list args)
{
    // A level_ of 0 lets all five pass; 4 would drop verbose (1) and debug (2) and keep the rest.
    if (level_ > threshold)
        return;
    char line[kLineBytes];
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    int used = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d.%03d][%d][%ld]",
                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, millis, processId_, static_cast<long>(::syscall(SYS_gettid)));
    if (tag && used < kLineBytes - 1)
        used += std::snprintf(line + used, sizeof line - used, "[%s]", tag);
    if (used < kLineBytes - 1) {
        // vsnprintf() returns the length the whole text wanted, not what fitted, so the sum is cut
        // to the buffer. With 60 bytes used and a message of 5000, 5060 becomes 4095, then 4094
        // below; the line feed goes to index 4094, the zero to 4095, and 4095 bytes are written.
        const int wanted = std::vsnprintf(line + used, sizeof line - used, format, args);
        if (wanted > 0)
            used = std::min(used + wanted, kLineBytes - 1);
    }
    used = std::min(used, kLineBytes - 2);
    line[used++] = '\n';
    line[used] = '\0';

    std::lock_guard lock(mutex_);
    if (writeToFile_ && file_) {
        std::fwrite(line, 1, used, file_);
        std::fflush(file_);
        // After the flush the position is the whole file's size, lines from earlier runs included,
        // as an existing file is opened for appending.
        const long position = std::ftell(file_);
        if (position >= kRotateAtBytes)
            rotate();
    }
    if (echo_) {
        std::fwrite(line, 1, used, stdout);
        std::fflush(stdout);
    }
}

// Runs with mutex_ held by write(). As that mutex is not recursive, nothing called from here may
// log through this object or call setWriteToFile().
void QXLog::rotate()
{
    const QByteArray live = QFile::encodeName(logPath_);
    const QByteArray aside = QFile::encodeName(rotatedPath_);
    // Renaming leaves the open stream attached to the moved file, so it is closed only once the
    // move has worked.
    if (std::rename(live.constData(), aside.constData()) != 0)
        return; // the live file stays open and whole; the move is tried again after the next line
    std::fclose(file_);
    file_ = openPrivate(live, O_TRUNC, "w");
    if (!file_) // without a file lines still reach the standard output
        return;
}

} // namespace quorix::camera
