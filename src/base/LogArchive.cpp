/*
 * Zips a log folder into an archive inside that same folder, one request at a time. Each request
 * first claims the busy flag through tryBegin(), then deletes earlier archives where asked, and
 * ends in writeArchive(), which shows the folder and hands the zipping to a serial queue. The
 * queued task clears the flag and posts the outcome to the main queue. Since nothing else clears
 * the flag, a successful claim must lead to writeArchive().
 */
#include "base/LogArchive.h"

#include "base/AppPaths.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/BuildInfo.h"
#include "base/TaskRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <atomic>
#include <mutex>

#include <sys/stat.h>

namespace quorix {
namespace {

struct ArchiveState {
    std::mutex mutex;
    // From a request's acceptance until its archive is written: later requests are refused.
    std::atomic<bool> busy{false};
    std::function<void(const QString&)> reveal;
};

ArchiveState& state()
{
    static ArchiveState s;
    return s;
}

SerialQueue& archiveQueue()
{
    static SerialQueue queue(QStringLiteral("com.quorix.QuorixPub.logArchive"));
    return queue;
}

zip_fileinfo fileInfoFor(const QFileInfo& info)
{
    zip_fileinfo zi{};
    const QDateTime t = info.lastModified();
    zi.tmz_date.tm_sec = uInt(t.time().second());
    zi.tmz_date.tm_min = uInt(t.time().minute());
    zi.tmz_date.tm_hour = uInt(t.time().hour());
    zi.tmz_date.tm_mday = uInt(t.date().day());
    // The zip library counts months from 0 while QDate counts from 1, so March is passed as 2; the
    // year goes in with all its digits.
    zi.tmz_date.tm_mon = uInt(t.date().month() - 1);
    zi.tmz_date.tm_year = uInt(t.date().year());
    return zi;
}

bool addFile(zipFile zip, const QString& path, const QString& entryName)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo info(path);
    const zip_fileinfo zi = fileInfoFor(info);
    const QByteArray name = entryName.toUtf8();
    // Sizes in a plain zip entry are 32-bit fields, and 0xffffffff marks a size held in the zip64
    // extension. The choice is made here because the entry's header is written before its data.
    const int large = info.size() >= 0xffffffffLL ? 1 : 0;
    if (zipOpenNewFileInZip64(zip, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, large) != ZIP_OK)
        return false;
    bool ok = true;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (zipWriteInFileInZip(zip, buffer.constData(), unsigned(n)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    // The entry is closed even after a failed read or write, so that the next file can open its
    // own.
    return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

} // namespace

QString LogArchiver::archivePrefix()
{
    // Blanks go from the whole name: a bundle called "My App" would give "MyAppMacClientLog".
    return QStringLiteral(QUORIX_BUNDLE_NAME "MacClientLog").remove(QLatin1Char(' '));
}

QString LogArchiver::archiveName(const QDateTime& now)
{
    return QStringLiteral("%1-%2.zip").arg(archivePrefix(), now.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
}

QString LogArchiver::archiveName() { return archiveName(Timing::main().clock().localDateTime()); }

void LogArchiver::deleteZipFilesInLogDirectory(const QString& folder, bool isDeleteServerLog)
{
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable()) {
        QX_CONSOLE("Error reading directory: {}", QStringLiteral("The folder “%1” can't be read.").arg(folder));
        return;
    }
    const QString prefix = archivePrefix();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.endsWith(QLatin1String(".zip")))
            continue;
        // The prefix may stand anywhere in the name, and both tests are case-sensitive.
        if (!name.contains(prefix) && !(isDeleteServerLog && name.contains(QLatin1String("serverlog"))))
            continue;
        QFile file(dir.filePath(name));
        if (file.remove())
            QX_CONSOLE("Deleted: {}", name);
        else
            QX_CONSOLE("Failed to delete {}: {}", name, file.errorString());
    }
}

bool LogArchiver::zipFolderAtPath(const QString& folder, const QString& destination)
{
    // Made absolute for the comparison in the loop: the archive usually lies in the folder being
    // walked and already exists by then, so it would otherwise be packed into itself.
    const QString destinationPath = QFileInfo(destination).absoluteFilePath();
    const QByteArray zipPath = QFile::encodeName(destinationPath);
    zipFile zip = zipOpen64(zipPath.constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        QX_CONSOLE("Failed to zip the folder.");
        return false;
    }
    ::chmod(zipPath.constData(), 0600); // the logs in it are the user's own
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink() || info.absoluteFilePath() == destinationPath)
            continue;
        if (!addFile(zip, path, root.relativeFilePath(path)))
            QX_LOGW("log archive: skipped {}", root.relativeFilePath(path));
    }
    // Closing writes the zip's central directory, without which the archive can't be read
    // normally. The result depends on this step alone; a file that could not be added only leaves
    // a warning.
    const bool ok = zipClose(zip, nullptr) == ZIP_OK;
    QX_CONSOLE("{}", ok ? "Folder successfully zipped!" : "Failed to zip the folder.");
    return ok;
}

bool LogArchiver::isBusy()
{
    return state().busy.load();
}

// Test and claim are one atomic step, so of two simultaneous requests exactly one gets true.
// Asking isBusy() first would not do: its answer can be outdated by the time the caller acts.
bool LogArchiver::tryBegin()
{
    bool expected = false;
    if (state().busy.compare_exchange_strong(expected, true))
        return true;
    QX_LOGI("log archive: one is still being made; this request is refused");
    return false;
}

// Call only after tryBegin() returned true. The path is returned before the file exists; `done`
// tells when it is finished.
QString LogArchiver::writeArchive(const QString& folder, std::function<void(bool)> done)
{
    const QString archive = QDir(folder).filePath(archiveName());
    std::function<void(const QString&)> reveal;
    {
        // The callback is copied under the lock but called outside it, so it may itself call
        // setRevealFolder() without deadlock.
        std::lock_guard lock(state().mutex);
        reveal = state().reveal;
    }
    if (reveal)
        reveal(folder);

    archiveQueue().async([folder, archive, done = std::move(done)] {
        QDir().mkpath(folder);
        const bool ok = zipFolderAtPath(folder, archive);
        // Cleared before `done` is posted, so that `done` can start another request without being
        // refused by this one.
        state().busy.store(false);
        dispatchMain([ok, done] {
            QX_CONSOLE("{}", ok ? "Main Folder successfully zipped!" : "Main Failed to zip the folder.");
            if (done)
                done(ok);
        });
    });
    return archive;
}

QString LogArchiver::createZipLog(const QString& folder, std::function<void(bool)> done)
{
    if (!tryBegin())
        return {};
    return writeArchive(folder, std::move(done));
}

QString LogArchiver::collectLogs(const QString& folder, bool isDeleteServerLog, std::function<void(bool)> done)
{
    if (!tryBegin())
        return {};
    // Deleting comes after the claim, so it can't hit an archive that another request is still
    // writing.
    deleteZipFilesInLogDirectory(folder, isDeleteServerLog);
    return writeArchive(folder, std::move(done));
}

// The flag stays claimed while `prepare` works, so `prepare` must call `proceed` exactly once,
// also when its own step fails; until then every other request is refused.
bool LogArchiver::collectLogsAfter(const QString& folder, bool isDeleteServerLog,
                                   std::function<void(std::function<void()> proceed)> prepare,
                                   std::function<void(const QString& archive, bool ok)> done)
{
    if (!tryBegin())
        return false;
    deleteZipFilesInLogDirectory(folder, isDeleteServerLog);
    prepare([folder, done = std::move(done)] {
        // The completion callback is built before writeArchive() returns the path, so both share a
        // string that is filled in afterwards. With `proceed` called on the main thread, the
        // assignment is over before `done` can run there.
        auto archive = std::make_shared<QString>();
        *archive = writeArchive(folder, [archive, done](bool ok) {
            if (done)
                done(*archive, ok);
        });
    });
    return true;
}

void LogArchiver::setRevealFolder(std::function<void(const QString&)> reveal)
{
    std::lock_guard lock(state().mutex);
    state().reveal = std::move(reveal);
}

void LogArchiver::waitUntilIdle()
{
    // An empty task on the serial queue gets its turn after the archives queued earlier. Their
    // `done` callbacks may still be pending on the main queue, and a request still in its
    // `prepare` step is not waited for.
    archiveQueue().sync([] {});
}

SerialQueue& LogArchiver::queue()
{
    return archiveQueue();
}

} // namespace quorix
