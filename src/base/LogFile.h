#pragma once
// The client's log files: "Quorix-yyyy-MM-dd-HH-mm-ss.log" in the logs folder, a new file every
// day, at most 7 kept. QXLogFileManager names and recognises the files and prunes the old ones;
// RollingLogFileSink is the one file logger behind the Log.h macros.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace quorix {

class QXLogFileManager {
public:
    explicit QXLogFileManager(QString logsDirectory);

    const QString& logsDirectory() const { return logsDirectory_; }

    // "<bundle name>-<local time yyyy-MM-dd-HH-mm-ss>.log"
    QString newLogFileName(const QDateTime& now = QDateTime::currentDateTime()) const;
    // A name that begins with "<bundle name>-" and ends with ".log".
    bool isLogFile(const QString& fileName) const;

    int maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_; }
    void setMaximumNumberOfLogFiles(int n) { maximumNumberOfLogFiles_ = n; }

    // The log files in the folder, oldest first.
    QStringList sortedLogFileNames() const;
    // Deletes the oldest log files until at most the maximum remain; other files, and the file
    // named `current`, stay.
    void deleteOldLogFiles(const QString& current = {}) const;

private:
    QString logsDirectory_;
    int maximumNumberOfLogFiles_ = 7;
};

// Writes every line to the current log file and starts a new file once the current one is
// older than the rolling frequency (86,400 s unless changed).
class RollingLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<QDateTime()>;

    explicit RollingLogFileSink(QXLogFileManager manager, Clock clock = {});
    ~RollingLogFileSink() override;

    void setRollingFrequencySeconds(qint64 seconds);
    QString currentFilePath();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void openNewFile(const QDateTime& now);

    QXLogFileManager manager_;
    Clock clock_;
    qint64 rollingSeconds_ = 86400;
    std::FILE* file_ = nullptr;
    QString path_;
    QDateTime openedAt_;
};

namespace log {
// Sets up the file logger (once; later calls return the same sink): a QXLogFileManager over
// paths::logsDir(), daily rolling, 7 files kept.
std::shared_ptr<RollingLogFileSink> initLogTool();
} // namespace log

} // namespace quorix
