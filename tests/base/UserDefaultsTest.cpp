/*
 * Checks a settings file at three levels: registered defaults against stored values, typed values
 * after a reopen, and the file's permission bits. Most cases build their own object on a temporary
 * path, and closing one object before opening the next forces the values to come from disk. The
 * standard instance is only asked for its path.
 */
#include "base/UserDefaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using quorix::UserDefaults;

TEST(UserDefaults, RegisteredDefaultsAnswerOnlyUntilAValueIsStored)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("x/Quorix.conf"));
    d.registerDefaults({{"rsAskFirstTime", 1}});
    EXPECT_FALSE(d.hasStoredValue("rsAskFirstTime"));
    EXPECT_EQ(d.integer("rsAskFirstTime"), 1);
    // Presence decides, not the value: a stored 0 hides the registered 1 until it is removed.
    d.setValue("rsAskFirstTime", 0);
    EXPECT_TRUE(d.hasStoredValue("rsAskFirstTime"));
    EXPECT_EQ(d.integer("rsAskFirstTime"), 0);
    d.remove("rsAskFirstTime");
    EXPECT_EQ(d.integer("rsAskFirstTime"), 1);
}

TEST(UserDefaults, TypedValuesSurviveAReopenOfTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorix.conf");
    {
        // The inner scope destroys this object, so the next one has to read everything back from
        // the file.
        UserDefaults d(path);
        d.setValue("QuorixMacClientName", QStringLiteral("Room Mac"));
        d.setValue("kKeepScreenRatioKey", 1);
        d.setValue("QuorixMacClientAutoAccept", true);
        d.setValue("ReqUpdateTimeRemain", 12.5);
    }
    UserDefaults d(path);
    EXPECT_EQ(d.string("QuorixMacClientName"), "Room Mac");
    EXPECT_EQ(d.integer("kKeepScreenRatioKey"), 1);
    EXPECT_TRUE(d.boolean("QuorixMacClientAutoAccept"));
    EXPECT_DOUBLE_EQ(d.real("ReqUpdateTimeRemain"), 12.5);
    EXPECT_EQ(d.string("absent"), "");
    // Text that is not a number reads as 0, so hasStoredValue is needed to tell it from an absent
    // key.
    EXPECT_EQ(d.integer("QuorixMacClientName"), 0); // not a number
}

TEST(UserDefaults, StandardLivesInTheIsolatedConfigFolder)
{
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(quorix::test::isolatedRoot() + "/config/Quorix/"));
}

namespace {
// Gives 0 when stat fails, so a missing file can never pass for 0600. The mask strips the file
// type and keeps the permission bits, including setuid, setgid and sticky.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

// The settings file is the user's alone from creation on, whatever the umask, stays so through
// QSettings's rewrites (a temporary file renamed over it) and a file left with a wider mode, or
// removed meanwhile, comes back 0600.
TEST(UserDefaults, TheFileIsTheUsersAlone)
{
    // With a umask of 0 the system takes no bits away, so the 0600 below must come from the
    // settings code. The umask belongs to the whole process, which is why the old value is kept
    // for the end.
    const mode_t saved = ::umask(0);
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorix/Quorix.conf");
    {
        UserDefaults d(path);
        EXPECT_EQ(modeOf(path), 0600u);
        d.setValue("QuorixMacClientName", QStringLiteral("Room Mac"));
        EXPECT_EQ(modeOf(path), 0600u);
        // The object stays open while its file disappears, so the next write has to create the
        // file again with the narrow mode.
        QFile::remove(path);
        d.setValue("kKeepScreenRatioKey", 1);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(QFile::exists(path));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
    ASSERT_EQ(modeOf(path), 0644u);
    // Opening alone must bring 0644 back to 0600, before anything is written, and keep the stored
    // values.
    UserDefaults d(path);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(d.integer("kKeepScreenRatioKey"), 1);
    d.setValue("QuorixMacClientAutoAccept", true);
    EXPECT_EQ(modeOf(path), 0600u);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed. Only the settings file and its lock may remain.
    const QStringList left = QDir(dir.filePath("Quorix")).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left)
        if (name != QLatin1String("Quorix.conf.lock")) {
            EXPECT_EQ(name, QStringLiteral("Quorix.conf"));
        }
    ::umask(saved);
}
