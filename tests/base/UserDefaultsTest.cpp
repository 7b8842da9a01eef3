#include "base/UserDefaults.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using quorix::UserDefaults;

TEST(UserDefaults, RegisteredDefaultsAnswerOnlyUntilAValueIsStored)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("x/Quorix.conf"));
    d.registerDefaults({{"rsAskFirstTime", 1}});
    EXPECT_FALSE(d.hasStoredValue("rsAskFirstTime"));
    EXPECT_EQ(d.integer("rsAskFirstTime"), 1);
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
    EXPECT_EQ(d.integer("QuorixMacClientName"), 0); // not a number
}

TEST(UserDefaults, StandardLivesInTheIsolatedConfigFolder)
{
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(quorix::test::isolatedRoot() + "/config/Quorix/"));
}
