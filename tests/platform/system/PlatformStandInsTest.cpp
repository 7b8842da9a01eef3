#include "platform/api/KeepAwake.h"
#include "platform/api/PermissionStore.h"
#include "platform/api/ScreenSource.h"
#include "platform/api/SettingsPaneOpener.h"
#include "platform/linux/SingleInstance.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorix::platform;

TEST(PermissionStore, AccessibilityOnlyByTheUserAndResetForgetsIt)
{
    QTemporaryDir dir;
    PermissionStore store(dir.filePath("Permissions.conf"));
    EXPECT_FALSE(store.isGranted(Permission::Accessibility));
    store.setGranted(Permission::Accessibility, true);
    EXPECT_TRUE(PermissionStore(dir.filePath("Permissions.conf")).isGranted(Permission::Accessibility));
    store.resetAll();
    EXPECT_FALSE(store.isGranted(Permission::Accessibility));

    store.setDisplayProbe([] { return true; });
    EXPECT_TRUE(store.isGranted(Permission::ScreenRecording));
    store.setDisplayProbe([] { return false; });
    EXPECT_FALSE(store.isGranted(Permission::ScreenRecording));
    EXPECT_FALSE(store.isGranted(Permission::InputMonitoring));
}

TEST(PermissionStore, TccutilStandInResetsAndReportsSuccess)
{
    PermissionStore::shared().setGranted(Permission::Accessibility, true);
    EXPECT_EQ(tccutilReset("All", "com.quorix.QuorixPub"), "Successfully reset All approval status for com.quorix.QuorixPub\n");
    EXPECT_FALSE(PermissionStore::shared().isGranted(Permission::Accessibility));
    EXPECT_EQ(tccutilReset("Camera", "com.quorix.QuorixPub"), "");
}

TEST(SettingsPaneOpener, LogsAndRecordsTheAddress)
{
    SettingsPaneOpener::clearForTesting();
    EXPECT_TRUE(SettingsPaneOpener::open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(SettingsPaneOpener::lastOpenedPane(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_EQ(SettingsPaneOpener::openedPanes().size(), 1);
    // The settings application runs from the open until it quits.
    EXPECT_TRUE(SettingsPaneOpener::isSettingsApplicationRunning());
    EXPECT_TRUE(SettingsPaneOpener::quitSettingsApplication());
    EXPECT_FALSE(SettingsPaneOpener::isSettingsApplicationRunning());
    EXPECT_FALSE(SettingsPaneOpener::quitSettingsApplication());
}

TEST(SingleInstance, OneHolderAtATime)
{
    QTemporaryDir dir;
    auto first = std::make_unique<SingleInstanceLock>(dir.filePath("Quorix.lock"));
    ASSERT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock()); // holding it already
    SingleInstanceLock second(dir.filePath("Quorix.lock"));
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(second.heldByAnotherProcess());
    EXPECT_EQ(second.holderProcessId(), QCoreApplication::applicationPid());
    first.reset();
    EXPECT_TRUE(second.tryLock());
    EXPECT_FALSE(second.heldByAnotherProcess());
}

TEST(SingleInstance, ALockThatCannotBeMadeIsNotAnotherInstance)
{
    QTemporaryDir dir;
    SingleInstanceLock lock(dir.filePath("missing/folder/Quorix.lock"));
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.heldByAnotherProcess());
}

TEST(KeepAwake, NoBusMeansNoActivity)
{
    EXPECT_EQ(KeepAwakeActivity::begin("Quorix cast screen", QDBusConnection(QStringLiteral("not-connected"))), nullptr);
}

TEST(ScreenCapture, AWaylandDesktopIsNamedFromTheSessionTypeOrTheXWaylandServer)
{
    struct Case {
        const char* sessionType;
        bool xwayland;
        const char* reasonHolds; // nullptr: capture sees the desktop
    };
    const Case cases[] = {
        {"x11", false, nullptr},
        {"", false, nullptr},
        {"tty", false, nullptr},
        {"wayland", false, "Wayland session"},
        {"Wayland ", false, "Wayland session"},
        {"x11", true, "XWayland"}, // a session that says X11 but runs on XWayland
        {"", true, "XWayland"},
    };
    for (const Case& c : cases) {
        const QString reason = waylandCaptureReason(QString::fromLatin1(c.sessionType), c.xwayland);
        if (c.reasonHolds)
            EXPECT_TRUE(reason.contains(QLatin1String(c.reasonHolds))) << c.sessionType << " " << c.xwayland;
        else
            EXPECT_TRUE(reason.isEmpty()) << c.sessionType << " " << c.xwayland;
    }
}
