#pragma once
// Packing the logs for support: earlier archives are deleted, the folder is shown in the file
// manager and zipped into "QuorixMacClientLog-yyyy-MM-dd-HH-mm-ss.zip" inside itself.
//
// Every log request of the client (main menu, gear menus, session) takes this one road: one name
// builder, one background queue. While an archive is being made, another request is refused (it
// would name the same archive within the same second), so a second click changes nothing.
// "Main Folder successfully zipped!" (or the failure) is written once per archive.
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
    // "<prefix>-yyyy-MM-dd-HH-mm-ss.zip", at `now` (the time of Timing::main()'s clock by default).
    static QString archiveName(const QDateTime& now);
    static QString archiveName();

    // Deletes the folder's own (not its subfolders') entries that end with ".zip" and contain the
    // prefix, or "serverlog" when `isDeleteServerLog` is set. Reports each to the console.
    static void deleteZipFilesInLogDirectory(const QString& folder, bool isDeleteServerLog);

    // Writes every regular file below `folder`, at any depth, under its path relative to the
    // folder into the zip `destination` (never the destination itself; no folder entries).
    // Returns whether the archive could be created and closed.
    static bool zipFolderAtPath(const QString& folder, const QString& destination);

    // Names the archive, shows the folder and writes the archive in the background; `done` (if
    // any) runs on the main queue with the outcome. Returns the archive path, or "" when refused
    // because another archive is still being made.
    static QString createZipLog(const QString& folder, std::function<void(bool)> done = {});

    // What a log menu item does: delete earlier archives, then createZipLog ("" when refused).
    static QString collectLogs(const QString& folder, bool isDeleteServerLog, std::function<void(bool)> done = {});

    // The same, with a step before the archive is written (the session first stores the
    // receiver's log): `prepare` gets a `proceed` to call once ready, on the main thread. Returns
    // false, doing nothing, when refused. The request counts as running from here on.
    static bool collectLogsAfter(const QString& folder, bool isDeleteServerLog,
                                 std::function<void(std::function<void()> proceed)> prepare,
                                 std::function<void(const QString& archive, bool ok)> done = {});

    // An archive is being made (from its request's acceptance until it is written).
    static bool isBusy();

    // How a folder is shown in the file manager (the platform layer installs it; unset: nothing).
    static void setRevealFolder(std::function<void(const QString& folder)> reveal);

    // Waits until every queued archive is written (tests and shut-down).
    static void waitUntilIdle();
    // The one queue that writes archives.
    static SerialQueue& queue();

private:
    static bool tryBegin();
    static QString writeArchive(const QString& folder, std::function<void(bool)> done);
};

} // namespace quorix
