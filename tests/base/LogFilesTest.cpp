/*
 * Checks the log files on disk and the zip archives made from them, in temporary folders. The log
 * file tests drive the sink with a clock of their own, so names, rolling and clean-up do not
 * depend on the real time. The archive tests go through LogArchiver, whose work runs on a queue.
 * Some of them block that queue to catch a request while it is waiting, and then wait for it to
 * become idle before they look at the result. The helpers read archives back with minizip.
 */
#include "base/LogArchive.h"
#include "base/LogFile.h"

#include "base/Dispatch.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spdlog/logger.h>
#include <unzip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorix;

namespace {

// Creates missing parent folders first. It returns void because ASSERT_TRUE needs that; a failed
// assertion leaves this helper but not the calling test.
void touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Returns the entry names sorted, so a comparison does not depend on the order in which they were
// packed.
QStringList zipEntries(const QString& zipPath)
{
    QStringList names;
    unzFile z = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!z) {
        // minizip's reader refuses a zip without entries; such a zip is only its end record.
        QFile f(zipPath);
        // An end record without a comment is 22 bytes long and starts with these four. Any other
        // file that does not open yields a marker name, so a broken archive cannot pass for an
        // empty one.
        if (f.open(QIODevice::ReadOnly) && f.size() == 22 && f.read(4) == QByteArray("PK\x05\x06", 4))
            return {};
        return {QStringLiteral("<unreadable>")};
    }
    for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
        // minizip ends the name with a zero only if it is shorter than the buffer, which holds for
        // the short names used here.
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        names.append(QString::fromUtf8(name));
    }
    unzClose(z);
    names.sort();
    return names;
}

// The entry name is matched with its case. A missing archive or entry gives empty bytes, the same
// as an empty entry.
QByteArray zipEntryContent(const QString& zipPath, const char* entry)
{
    unzFile z = unzOpen64(QFile::encodeName(zipPath).constData());
    QByteArray out;
    if (z && unzLocateFile(z, entry, 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
        char buf[4096];
        // Reads in pieces until 0 at the end of the entry, or a negative value on an error.
        for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;)
            out.append(buf, n);
        unzCloseCurrentFile(z);
    }
    if (z)
        unzClose(z);
    return out;
}

} // namespace

TEST(LogFiles, NamesAndWhatCountsAsALogFile)
{
    // Names are worked out without touching the folder, so it need not exist.
    QXLogFileManager m(QStringLiteral("/nowhere"));
    EXPECT_EQ(m.newLogFileName(QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7))), "Quorix-2025-01-31-09-05-07.log");
    EXPECT_TRUE(m.isLogFile("Quorix-2025-01-31-09-05-07.log"));
    // The prefix "Quorix-" and the suffix ".log" decide; the part between need not be a time.
    // "Quorix.log" fails for want of the hyphen.
    EXPECT_TRUE(m.isLogFile("Quorix-anything.log"));
    EXPECT_FALSE(m.isLogFile("Quorix-2025-01-31-09-05-07.txt"));
    EXPECT_FALSE(m.isLogFile("Other-2025-01-31-09-05-07.log"));
    EXPECT_FALSE(m.isLogFile("Quorix.log"));
    EXPECT_EQ(LogArchiver::archiveName(QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7))), "QuorixMacClientLog-2025-01-31-09-05-07.zip");
}

TEST(LogFiles, RetentionKeepsSevenAndLeavesOtherFilesAlone)
{
    QTemporaryDir dir;
    for (int day = 1; day <= 9; ++day)
        touch(dir.filePath(QStringLiteral("Quorix-2026-01-%1-10-00-00.log").arg(day, 2, 10, QLatin1Char('0'))));
    for (const char* other : {"notes.txt", "Quorix-2026-01-01-10-00-00.txt", "Other-2026-01-01.log", "QuorixMacClientLog-x.zip"})
        touch(dir.filePath(QString::fromLatin1(other)));

    const QDateTime now(QDate(2026, 2, 1), QTime(12, 0, 0));
    // Creating the sink is enough to start a file and clear out old ones; nothing is logged. Nine
    // old files and the new one make ten, so days 1 to 3 go. The clock is set after the old dates
    // so that the new name sorts last.
    auto sink = std::make_shared<RollingLogFileSink>(QXLogFileManager(dir.path()), [now] { return now; });

    QXLogFileManager m(dir.path());
    const QStringList logs = m.sortedLogFileNames();
    ASSERT_EQ(logs.size(), 7);
    EXPECT_EQ(logs.first(), "Quorix-2026-01-04-10-00-00.log"); // the three oldest went
    EXPECT_EQ(logs.last(), "Quorix-2026-02-01-12-00-00.log");  // the new one stays
    for (const char* other : {"notes.txt", "Quorix-2026-01-01-10-00-00.txt", "Other-2026-01-01.log", "QuorixMacClientLog-x.zip"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(other)))) << other;
}

TEST(LogFiles, RollsToANewFileAfterADay)
{
    QTemporaryDir dir;
    QDateTime now(QDate(2026, 3, 1), QTime(8, 0, 0));
    // The clock is captured by reference, so moving now moves the sink's time.
    auto sink = std::make_shared<RollingLogFileSink>(QXLogFileManager(dir.path()), [&now] { return now; });
    spdlog::logger logger("roll-test", sink);
    // Writes the bare message, so the files can be compared as whole texts.
    logger.set_pattern("%v");

    logger.info("first day");
    // One second short of a day. It is already 07:59:59 on the next date, yet the file stays the
    // same: the age of the file counts, not midnight. One more second makes 86400 and starts a new
    // file.
    now = now.addSecs(86399);
    logger.info("still first");
    logger.flush();
    // Taken before the clock moves on, since the sink then reports the new file.
    const QString first = sink->currentFilePath();
    now = now.addSecs(1);
    logger.info("second day");
    logger.flush();
    const QString second = sink->currentFilePath();

    EXPECT_TRUE(first.endsWith("Quorix-2026-03-01-08-00-00.log"));
    EXPECT_TRUE(second.endsWith("Quorix-2026-03-02-08-00-00.log"));
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "first day\nstill first\n");
    EXPECT_EQ(b.readAll(), "second day\n");
}

TEST(LogArchive, DeletesEarlierClientArchivesAndServerLogsOnlyWhenAsked)
{
    QTemporaryDir dir;
    for (const char* f : {"QuorixMacClientLog-2020-01-01-00-00-00.zip", "serverlog-1.2.3.4.zip", "other.zip", "a.log",
                          "sub/QuorixMacClientLog-2020-01-01-00-00-00.zip"})
        touch(dir.filePath(QString::fromLatin1(f)));

    LogArchiver::deleteZipFilesInLogDirectory(dir.path(), false);
    EXPECT_FALSE(QFile::exists(dir.filePath("QuorixMacClientLog-2020-01-01-00-00-00.zip")));
    EXPECT_TRUE(QFile::exists(dir.filePath("serverlog-1.2.3.4.zip")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other.zip")));
    EXPECT_TRUE(QFile::exists(dir.filePath("a.log")));
    EXPECT_TRUE(QFile::exists(dir.filePath("sub/QuorixMacClientLog-2020-01-01-00-00-00.zip"))); // subfolders untouched

    LogArchiver::deleteZipFilesInLogDirectory(dir.path(), true);
    EXPECT_FALSE(QFile::exists(dir.filePath("serverlog-1.2.3.4.zip")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other.zip")));

    LogArchiver::deleteZipFilesInLogDirectory(dir.filePath("missing"), true); // reported, nothing else
}

TEST(LogArchive, ArchiveHoldsEveryRegularFileByRelativePathButNeverItself)
{
    QTemporaryDir dir;
    touch(dir.filePath("Quorix-2026-01-01-10-00-00.log"), "log line\n");
    // Far larger than the 4096-byte read buffer, so the comparison below covers content read in
    // many pieces.
    touch(dir.filePath("sub/deeper/c.bin"), QByteArray(200000, 'c'));
    touch(dir.filePath("sub/b.txt"), "b");
    touch(dir.filePath(".hidden"), "h");
    // An empty folder and a symbolic link must leave no entry in the archive.
    QDir().mkpath(dir.filePath("empty-folder"));
    QFile::link(dir.filePath("sub/b.txt"), dir.filePath("link-to-b"));
    touch(dir.filePath("QuorixMacClientLog-2020-01-01-00-00-00.zip"), "old");

    // Stays empty until the callback runs, which tells "not finished" from "failed".
    std::optional<bool> outcome;
    // The path is returned at once, while the outcome arrives later, so the archive may be opened
    // only after the wait below.
    const QString archive = LogArchiver::collectLogs(dir.path(), false, [&](bool ok) { outcome = ok; });
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith("QuorixMacClientLog-"));
    // The archive lies in the very folder it packs, which is why it has to leave itself out.
    EXPECT_EQ(QFileInfo(archive).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);

    EXPECT_EQ(zipEntries(archive),
              (QStringList{".hidden", "Quorix-2026-01-01-10-00-00.log", "sub/b.txt", "sub/deeper/c.bin"}));
    EXPECT_EQ(zipEntryContent(archive, "sub/deeper/c.bin"), QByteArray(200000, 'c'));
    EXPECT_EQ(zipEntryContent(archive, "Quorix-2026-01-01-10-00-00.log"), "log line\n");
}

TEST(LogArchive, EmptyFolderGivesAnEmptyArchiveAndAPendingRequestIsNotWrittenTwice)
{
    QTemporaryDir dir;
    // The target is inside the packed folder and still the archive is empty, so it did not pack
    // itself.
    EXPECT_TRUE(LogArchiver::zipFolderAtPath(dir.path(), dir.filePath("out.zip")));
    EXPECT_TRUE(zipEntries(dir.filePath("out.zip")).isEmpty());
    // A target folder that does not exist is reported as a failure.
    EXPECT_FALSE(LogArchiver::zipFolderAtPath(dir.path(), dir.filePath("no/such/folder/out.zip")));

    // Hold the archive queue so the first request is still waiting when the second comes.
    std::promise<void> release;
    // A shared future can be copied into the task, which a plain one cannot.
    auto gate = release.get_future().share();
    LogArchiver::queue().async([gate] { gate.wait(); });
    QTemporaryDir other;
    const QString first = LogArchiver::createZipLog(other.path());
    const QString second = LogArchiver::createZipLog(other.path());
    // Must come before waitUntilIdle, which would otherwise wait for a task that never ends.
    release.set_value();
    LogArchiver::waitUntilIdle();
    ASSERT_FALSE(first.isEmpty());
    // Within the same second the second request names the same archive and is dropped ("");
    // after a clock tick it names another one.
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_EQ(zipEntries(first).size(), second.isEmpty() ? 0 : 1);
}

// The console (stderr) while it lives, as text.
class ConsoleCapture {
public:
    // Redirects the file descriptor itself, so output from other threads and from C functions is
    // caught too. Flushing first keeps earlier text out of the capture, and the duplicate
    // remembers where stderr went.
    ConsoleCapture() : file_(std::tmpfile())
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    // Gives stderr back even if text() was never called.
    ~ConsoleCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Ends the capture before reading. The rewind is needed because the duplicated descriptor
    // shares its position with file_, and the writes left that at the end.
    QString text()
    {
        restore();
        std::rewind(file_);
        QByteArray all;
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            all.append(buffer, qsizetype(n));
        return QString::fromUtf8(all);
    }

private:
    // Runs from both text() and the destructor; saved_ at -1 marks that it is done and makes the
    // second call harmless.
    void restore()
    {
        if (saved_ < 0)
            return;
        // Flushed while stderr still points at the file, or buffered text would go to the real
        // console.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

TEST(LogArchive, ASecondRequestWhileOneIsBeingMadeIsRefusedOneArchiveOneLine)
{
    QTemporaryDir dir;
    touch(dir.filePath("Quorix-2026-01-01-10-00-00.log"), "log line\n");
    // Hold the archive queue so the first archive is still being made when the second click comes.
    std::promise<void> release;
    auto gate = release.get_future().share();
    LogArchiver::queue().async([gate] { gate.wait(); });

    ConsoleCapture console;
    int outcomes = 0;
    const QString first = LogArchiver::collectLogs(dir.path(), false, [&](bool) { ++outcomes; });
    // The condition is never true, so this simply lets the time pass while tasks for the main
    // thread can run.
    test::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(LogArchiver::isBusy());
    const QString second = LogArchiver::collectLogs(dir.path(), false, [&](bool) { ++outcomes; });
    release.set_value();
    LogArchiver::waitUntilIdle();
    // The queue being idle does not mean that the callback has run, so that is waited for
    // separately.
    test::waitUntil([&] { return outcomes > 0; });
    test::waitUntil([] { return false; }, 100); // a second outcome would have come by now
    // This also ends the capture, so the line of the later, accepted archive is not counted.
    const QString written = console.text();

    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(second.isEmpty()) << "refused";
    // The refused request must not call its callback.
    EXPECT_EQ(outcomes, 1);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.zip")}), QStringList{QFileInfo(first).fileName()});
    EXPECT_EQ(written.count(QStringLiteral("Main Folder successfully zipped!")), 1) << written.toStdString();
    EXPECT_FALSE(LogArchiver::isBusy());
    // Once written, the next request is taken.
    EXPECT_FALSE(LogArchiver::collectLogs(dir.path(), false).isEmpty());
    LogArchiver::waitUntilIdle();
}

TEST(LogArchive, RevealsTheFolder)
{
    QStringList revealed;
    LogArchiver::setRevealFolder([&](const QString& f) { revealed.append(f); });
    QTemporaryDir dir;
    LogArchiver::createZipLog(dir.path());
    LogArchiver::waitUntilIdle();
    // The hook refers to the local list, so it is removed before the list goes away, and after the
    // queue is idle.
    LogArchiver::setRevealFolder({});
    EXPECT_EQ(revealed, QStringList{dir.path()});
}

TEST(LogFiles, FoldersAndFilesArePrivateAndALinkInTheFolderIsNotFollowed)
{
    QTemporaryDir dir;
    // The mask applies to the whole process and is put back at the end. Under 022 a plain new
    // folder would be 0755 and a file 0644, so the checks pass only if tighter modes are set
    // explicitly.
    const mode_t savedMask = ::umask(022); // what most desktops use: new files readable by all
    const QString logs = dir.filePath("state/Quorix/Logs");
    const QDateTime now(QDate(2026, 4, 1), QTime(9, 0, 0));
    // A link planted where the log file will go, pointing at a file of someone else's choosing.
    ASSERT_TRUE(QDir().mkpath(logs));
    // Opens the existing folder to others, so the sink has to tighten it and not just create new
    // folders privately.
    QFile::setPermissions(logs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString target = dir.filePath("target");
    // The target does not exist yet. Writing through the link would create it, and that is what
    // the check below looks for.
    ASSERT_TRUE(QFile::link(target, logs + "/Quorix-2026-04-01-09-00-00.log"));
    {
        auto sink = std::make_shared<RollingLogFileSink>(QXLogFileManager(logs), [now] { return now; });
        spdlog::logger logger("private-test", sink);
        logger.info("kept");
        logger.flush();
    }
    EXPECT_FALSE(QFile::exists(target)) << "the planted link was followed";
    // Qt's permission flags are hexadecimal digits, not octal: 0x0077 covers the group and the
    // others.
    EXPECT_EQ(QFileInfo(logs).permissions() & 0x0077, 0) << "the logs folder is 0700";

    // A fresh folder tree and its file: 0700 and 0600.
    const QString fresh = dir.filePath("fresh/Quorix/Logs");
    {
        auto sink = std::make_shared<RollingLogFileSink>(QXLogFileManager(fresh), [now] { return now; });
        spdlog::logger logger("private-test-2", sink);
        logger.info("kept");
        logger.flush();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(sink->currentFilePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The parents created on the way must be private as well, not just the last folder.
    for (const char* folder : {"fresh", "fresh/Quorix", "fresh/Quorix/Logs"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(folder)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    // A log archive is the user's own as well.
    ASSERT_TRUE(LogArchiver::zipFolderAtPath(fresh, dir.filePath("logs.zip")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("logs.zip")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(savedMask);
}
