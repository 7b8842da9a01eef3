#pragma once
// The camera bridge's own log: one text line per call to "byom.log" in the application's cache
// folder, copied to the standard output. The file is kept below about 10 MiB: once a write takes it
// to 10 MiB or more it is moved aside to "byom.log.1" (replacing an older one) and a new, empty
// "byom.log" is begun. A move that fails keeps the live file as it is and is tried again at the
// next line, so no line is lost to a failed rotation.
//
// Lines look like "[2026-12-17 11:40:50.123][pid][tid][tag] message" and are at most 4095
// characters with their line feed; a longer message is cut. Every level writes.
//
// One process-wide instance (QXLog::shared()), made before main by a static initialiser; tests may
// make their own with a folder of their choosing.
#include <QString>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace quorix::camera {

class QXLog {
public:
    static constexpr int64_t kRotateAtBytes = 10 * 1024 * 1024;
    static constexpr int kLineBytes = 4096;
    static constexpr const char* kTagFacade = "ByomApi_70";
    static constexpr const char* kTagOld = "ByomApi_60";

    // Logs into `folder` (created with its parents, mode 0700 for the last level).
    explicit QXLog(const QString& folder);
    virtual ~QXLog();
    QXLog(const QXLog&) = delete;
    QXLog& operator=(const QXLog&) = delete;

    // The process's log, in the application's cache folder.
    static QXLog& shared();

    virtual void verbose(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void debug(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void info(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void warn(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void error(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Switches the file on (opening it for appending) or off (lines go to the standard output only).
    void setWriteToFile(bool on);
    // Whether lines also go to the standard output (on by default).
    void setEchoToStdout(bool on);

    const QString& logPath() const { return logPath_; }
    const QString& rotatedPath() const { return rotatedPath_; }
    bool hasFile() const;

private:
    void write(int threshold, const char* tag, const char* format, va_list args);
    void rotate();

    int level_ = 0;
    int processId_ = 0;
    bool writeToFile_ = false;
    bool echo_ = true;
    QString folder_;
    QString logPath_;
    QString rotatedPath_;
    FILE* file_ = nullptr;
    mutable std::mutex mutex_;
};

// The shared log (short names for the control code).
inline QXLog& byomLog() { return QXLog::shared(); }

} // namespace quorix::camera
