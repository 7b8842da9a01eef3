#pragma once
// Packing the logs for support: earlier archives are deleted, the folder is shown in the file
// manager and zipped into "QuorixMacClientLog-yyyy-MM-dd-HH-mm-ss.zip" inside itself.
//
// Archives are written on one background queue, one after another, so two requests never write
// the same zip at once; a request for an archive that is still waiting to be written is dropped.
#include <QDateTime>
#include <QString>

#include <functional>

namespace quorix {

class SerialQueue;

class LogArchiver {
public:
    LogArchiver() = delete;

    // "<bundle name without blanks>MacClientLog"
    static QString archivePrefix();
    // "<prefix>-yyyy-MM-dd-HH-mm-ss.zip"
    static QString archiveName(const QDateTime& now = QDateTime::currentDateTime());

    // Deletes the folder's own (not its subfolders') entries that end with ".zip" and contain the
    // prefix, or "serverlog" when `isDeleteServerLog` is set. Reports each to the console.
    static void deleteZipFilesInLogDirectory(const QString& folder, bool isDeleteServerLog);

    // Writes every regular file below `folder`, at any depth, under its path relative to the
    // folder into the zip `destination` (never the destination itself; no folder entries).
    // Returns whether the archive could be created and closed.
    static bool zipFolderAtPath(const QString& folder, const QString& destination);

    // Names the archive, shows the folder and writes the archive in the background; `done` (if
    // any) runs on the main queue with the outcome. Returns the archive path, or "" when a
    // request for the same archive is still waiting.
    static QString createZipLog(const QString& folder, std::function<void(bool)> done = {});

    // What a log menu item does: delete earlier archives, then createZipLog.
    static QString collectLogs(const QString& folder, bool isDeleteServerLog, std::function<void(bool)> done = {});

    // How a folder is shown in the file manager (the platform layer installs it; unset: nothing).
    static void setRevealFolder(std::function<void(const QString& folder)> reveal);

    // Waits until every queued archive is written (tests and shut-down).
    static void waitUntilIdle();
    // The one queue that writes archives.
    static SerialQueue& queue();
};

} // namespace quorix
