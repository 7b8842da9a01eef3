/*
 * Runs the log class against real files in a temporary folder and checks what ends up on disk:
 * modes, line format, the length cut and the move of a full file to a second name. Each test
 * builds its log on folder(), turns the echo off, writes through the level methods and reads the
 * files back by path. Where a file must start out full or nearly full, the test writes it itself
 * and closes it before the log opens.
 */
#include "camera/QXLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using quorix::camera::QXLog;

namespace {

// A file that cannot be opened reads as empty, so a missing log shows up as a failed content
// check.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct QXLogTest : ::testing::Test {
    QTemporaryDir dir;
    // None of these levels exists when a test begins, so the log has to make the parents as well.
    QString folder() const { return dir.path() + "/deep/er/com.quorix.QuorixPub"; }
};

TEST_F(QXLogTest, MakesItsFolderWithParentsPrivateAndWritesTaggedLines)
{
    QXLog log(folder());
    log.setEchoToStdout(false);
    ASSERT_TRUE(log.hasFile());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    // st_mode also carries the file type, which the mask drops.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    log.verbose(nullptr, "v%d", 1);
    log.debug("ByomApi_70", "startCamera.");
    log.error("ByomApi_60", "Connection failed:%s", "x");
    const QList<QByteArray> lines = readAll(log.logPath()).split('\n');
    ASSERT_EQ(lines.size(), 4); // every level writes, then the final empty piece
    // A null tag adds no brackets of its own, so one "]" stands before the text; a tag gives
    // "][ByomApi_70]".
    EXPECT_TRUE(lines[0].endsWith("]v1"));
    EXPECT_TRUE(lines[1].endsWith("][ByomApi_70]startCamera."));
    EXPECT_TRUE(lines[2].endsWith("][ByomApi_60]Connection failed:x"));
    EXPECT_TRUE(lines[0].startsWith("[20"));
}

TEST_F(QXLogTest, CutsALongMessageAt4095CharactersWithTheLineFeed)
{
    QXLog log(folder());
    log.setEchoToStdout(false);
    log.info(nullptr, "%s", std::string(5000, 'x').c_str());
    const QByteArray text = readAll(log.logPath());
    // The file holds this one line, so its size counts the prefix and the line feed too: fewer
    // than 4,094 of the 5,000 x's remain.
    EXPECT_EQ(text.size(), 4095);
    EXPECT_TRUE(text.endsWith("x\n"));
}

TEST_F(QXLogTest, MovesAFullFileAsideAndStartsAnEmptyOne)
{
    QDir().mkpath(folder());
    {
        QFile file(folder() + "/byom.log");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte below the limit: opening the log leaves the file in place, and the next line
        // carries it over.
        file.write(QByteArray(QXLog::kRotateAtBytes - 1, 'a'));
        QFile old(folder() + "/byom.log.1");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older");
    }
    QXLog log(folder());
    log.setEchoToStdout(false);
    log.info(nullptr, "%s", std::string(60, 'y').c_str());
    const QByteArray rotated = readAll(log.rotatedPath());
    EXPECT_GT(rotated.size(), QXLog::kRotateAtBytes);
    EXPECT_TRUE(rotated.endsWith(QByteArray(60, 'y') + "\n")); // the line went in whole
    EXPECT_EQ(QFileInfo(log.logPath()).size(), 0);
    log.info(nullptr, "next");
    EXPECT_TRUE(readAll(log.logPath()).endsWith("]next\n"));
}

// Gives 0 when stat fails, which equals none of the modes expected here, so a missing file fails
// the check.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The log and the file moved aside are the user's alone, whatever the umask, from creation on; files
// left from before with a wider mode are narrowed.
TEST_F(QXLogTest, LogFilesAreTheUsersAlone)
{
    // With a umask of 0 nothing is taken off the mode asked for at creation, so 0600 has to come
    // from the log itself.
    const mode_t saved = ::umask(0);
    {
        QXLog log(folder());
        log.setEchoToStdout(false);
        EXPECT_EQ(modeOf(log.logPath()), 0600u);
        log.info(nullptr, "%s", std::string(60, 'y').c_str());
        EXPECT_EQ(modeOf(log.logPath()), 0600u);
    }
    {
        // Files left from before, readable by everyone.
        QFile file(folder() + "/byom.log");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(QXLog::kRotateAtBytes - 1, 'a'));
        QFile old(folder() + "/byom.log.1");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        for (const QString& path : {file.fileName(), old.fileName()}) {
            // The live file already has 0600 from the block above and reopening keeps that, so the
            // wide mode is set explicitly.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
            ASSERT_EQ(modeOf(path), 0666u);
        }
    }
    QXLog log(folder());
    log.setEchoToStdout(false);
    // Checked before any line is written, so the narrowing comes from opening the log and not from
    // a rotation.
    EXPECT_EQ(modeOf(log.logPath()), 0600u);
    EXPECT_EQ(modeOf(log.rotatedPath()), 0600u);
    log.info(nullptr, "%s", std::string(60, 'y').c_str()); // rotates: a fresh live file
    EXPECT_EQ(QFileInfo(log.logPath()).size(), 0);
    EXPECT_EQ(modeOf(log.logPath()), 0600u);
    EXPECT_EQ(modeOf(log.rotatedPath()), 0600u);
    ::umask(saved);
}

TEST_F(QXLogTest, AFailedMoveKeepsTheLiveLog)
{
    QDir().mkpath(folder() + "/byom.log.1/blocker"); // a non-empty folder cannot be replaced by a file
    {
        QFile file(folder() + "/byom.log");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(QXLog::kRotateAtBytes, 'a'));
    }
    QXLog log(folder());
    log.setEchoToStdout(false);
    log.info(nullptr, "kept");
    // A second line shows that the log still takes text after a move that could not be made.
    log.info(nullptr, "also kept");
    const QByteArray live = readAll(log.logPath());
    EXPECT_GT(live.size(), QXLog::kRotateAtBytes);
    EXPECT_TRUE(live.endsWith("]also kept\n"));
}

} // namespace
