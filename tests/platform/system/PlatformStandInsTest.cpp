/*
 * Checks the Linux replacements for macOS services that the client relies on: stored permissions,
 * the settings application, one running instance, keeping the screen awake, and telling when a
 * Wayland desktop cannot be captured. Most tests work on a temporary folder, while the shared
 * permission store and the settings opener keep state for the whole process and are reset within
 * their tests. The instance tests build on each other's parts: the lock decides who runs, and a
 * socket whose path is derived from the lock's path carries a later start's request to the holder.
 */
#include "platform/api/KeepAwake.h"
#include "platform/api/PermissionStore.h"
#include "platform/api/ScreenSource.h"
#include "platform/api/SettingsPaneOpener.h"
#include "platform/linux/SingleInstance.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace quorix::platform;

TEST(PermissionStore, AccessibilityOnlyByTheUserAndResetForgetsIt)
{
    QTemporaryDir dir;
    PermissionStore store(dir.filePath("Permissions.conf"));
    EXPECT_FALSE(store.isGranted(Permission::Accessibility));
    store.setGranted(Permission::Accessibility, true);
    // A second store on the same file sees the grant, so it was written when it was set, not when
    // the first store goes away.
    EXPECT_TRUE(PermissionStore(dir.filePath("Permissions.conf")).isGranted(Permission::Accessibility));
    store.resetAll();
    EXPECT_FALSE(store.isGranted(Permission::Accessibility));

    // Screen recording follows what the probe answers at the time of asking; it needs no stored
    // grant, and the answer changes as soon as the probe does.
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
    // Any output text is a sign of success to the caller, so a service that is not reset has to
    // give an empty one.
    EXPECT_EQ(tccutilReset("Camera", "com.quorix.QuorixPub"), "");
}

TEST(SettingsPaneOpener, LogsAndRecordsTheAddress)
{
    // The opened panes are kept for the whole process; without this, the count of 1 below would
    // depend on what ran before.
    SettingsPaneOpener::clearForTesting();
    EXPECT_TRUE(SettingsPaneOpener::open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(SettingsPaneOpener::lastOpenedPane(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_EQ(SettingsPaneOpener::openedPanes().size(), 1);
    // The settings application runs from the open until it quits.
    EXPECT_TRUE(SettingsPaneOpener::isSettingsApplicationRunning());
    EXPECT_TRUE(SettingsPaneOpener::quitSettingsApplication());
    EXPECT_FALSE(SettingsPaneOpener::isSettingsApplicationRunning());
    // Nothing is running any more, so there is nothing to quit and the answer is false.
    EXPECT_FALSE(SettingsPaneOpener::quitSettingsApplication());
}

TEST(SingleInstance, OneHolderAtATime)
{
    QTemporaryDir dir;
    // Held by pointer so that the lock can be let go in the middle of the test, while the second
    // one is still there to take it.
    auto first = std::make_unique<SingleInstanceLock>(dir.filePath("Quorix.lock"));
    ASSERT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock()); // holding it already
    SingleInstanceLock second(dir.filePath("Quorix.lock"));
    EXPECT_FALSE(second.tryLock());
    // The answer is true although both locks live in this process: what counts is that another
    // lock object holds the file, and the holder's id is this process's own.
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
    // The folders are not created, so locking fails. The caller must ask heldByAnotherProcess() to
    // tell this from a running instance, or it would look for a client that is not there.
    EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.heldByAnotherProcess());
}

// A later start asks the running client to show its window over the user's own socket; what is not
// such a request is dropped, logged, and shows nothing.
TEST(SingleInstance, ALaterStartAsksTheRunningClientToShowItsWindow)
{
    quorix::test::LogCapture log;
    QTemporaryDir dir;
    const QString socket = InstanceChannel::socketPathFor(dir.filePath("Quorix.lock"));
    EXPECT_TRUE(socket.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Quorix/instance-")) << socket.toStdString();
    // Another lock path gives another socket, so clients with separate locks do not answer for
    // each other.
    EXPECT_NE(socket, InstanceChannel::socketPathFor(dir.filePath("other/Quorix.lock")));

    InstanceChannel channel;
    QStringList shown;
    ASSERT_TRUE(channel.listen(socket, [&](const QString& token) { shown << token; }));
    // None of the group's or others' bits may be set: the socket is for its owner.
    EXPECT_EQ(QFileInfo(socket).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    // The later start blocks on its answer; this thread serves it meanwhile.
    auto ask = [&](const QString& token) {
        // Needs a thread of its own. The channel is served by this thread, so a blocking call made
        // here would wait for an answer that could not be given.
        auto answered = std::async(std::launch::async, [&] { return InstanceChannel::askToShow(socket, token); });
        // A wait of zero seconds just looks whether the answer is there, leaving this thread free
        // to serve the channel between looks.
        EXPECT_TRUE(quorix::test::waitUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answered.get();
    };
    // An empty token is a valid request and still reaches the callback, as an empty string.
    EXPECT_TRUE(ask(QString()));
    EXPECT_TRUE(ask(QStringLiteral("gnome-shell/Quorix/1234-5-host_TIME42")));
    EXPECT_EQ(shown, (QStringList {QString(), QStringLiteral("gnome-shell/Quorix/1234-5-host_TIME42")}));
    EXPECT_FALSE(InstanceChannel::askToShow(socket, QStringLiteral("a token with blanks")))
        << "not sent: the running client would drop it";

    const struct {
        QByteArray request;
        const char* logged;
    } bad[] = {
        {"hello\n", "a request other than show dropped"},
        {"show two words\n", "a request other than show dropped"},
        {"show " + QByteArray(2000, 'x') + "\n", "a request longer than 1024 bytes dropped"},
    };
    for (const auto& c : bad) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(c.request);
        peer.flush();
        // The channel ends the connection itself after a bad request; the peer never closes.
        EXPECT_TRUE(quorix::test::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 3000))
            << c.request.left(20).toStdString();
        EXPECT_EQ(peer.readAll(), QByteArray()) << "no answer";
        EXPECT_TRUE(log->contains(c.logged)) << c.logged;
    }
    EXPECT_EQ(shown.size(), 2) << "none of them showed the window";

    // A client that never started leaves no one to ask.
    QString error;
    // No channel listens on the path for this lock, so the call fails and fills in the reason.
    EXPECT_FALSE(InstanceChannel::askToShow(InstanceChannel::socketPathFor(dir.filePath("none/Quorix.lock")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(KeepAwake, NoBusMeansNoActivity)
{
    // No connection was ever opened under this name, so the object is not connected, and the
    // result is null instead of an activity that holds nothing.
    EXPECT_EQ(KeepAwakeActivity::begin("Quorix cast screen", QDBusConnection(QStringLiteral("not-connected"))), nullptr);
}

TEST(ScreenCapture, AWaylandDesktopIsNamedFromTheSessionTypeOrTheXWaylandServer)
{
    // Pairs a session type with whether the X server is XWayland, and gives a part of the reason
    // expected. Null means no reason at all, which the check below tells apart from a text.
    struct Case {
        const char* sessionType;
        bool xwayland;
        const char* reasonHolds; // nullptr: capture sees the desktop
    };
    // The session type is matched without regard to case or blanks around it, as "Wayland " shows.
    // An XWayland server is enough by itself, even when the session type is empty or says "x11".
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
