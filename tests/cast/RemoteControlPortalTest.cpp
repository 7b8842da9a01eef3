// Remote control on a Wayland desktop: the receiver's records reach the desktop portal's remote
// desktop (a stand-in on a private session bus that records what it is told) as absolute pointer
// moves in the stream, buttons, wheel steps and keysyms, clamped and mapped as on X11. The portal's
// session opens only once the user has granted remote control and records arrive; a refusal or a
// desktop without a way in shows the permission window with the Wayland text and is not asked
// again; the session closes with the link.
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "cast/link/RemoteController.h"
#include "platform/api/PermissionStore.h"
#include "platform/linux/PortalInputInjector.h"
#include "SimRemoteControlServer.h"

#include "FakeScreenCastPortal.h"
#include "FakeTimeIo.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

using Records = std::vector<std::pair<quint32, qint32>>;

class RemoteControlPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XKB_DEFAULT_LAYOUT", "us");
        ASSERT_TRUE(bus.isRunning());
        client = bus.connect(QStringLiteral("remote-client"));
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0));
        UserDefaults::standard().setValue(QStringLiteral("axAskFirstTime"), 0);
        grant(false);
    }
    void TearDown() override
    {
        grant(false);
        controller.reset();
        injector.reset();
        client = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("remote-client"));
    }

    static void grant(bool granted)
    {
        platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, granted);
    }

    // A controller on the portal's injector, linked to the simulated receiver.
    void startLink()
    {
        injector = platform::openPortalInputInjector(client, timing.timing());
        controller = std::make_unique<RemoteController>(nullptr, QStringLiteral("127.0.0.1"), Timing::main(), injector);
        controller->setPort(receiver.serverPort());
        controller->setPermissionPrompt(
            [this](const QString&, const QString& text, const QString& id) { prompts << id + QLatin1Char('|') + text; });
        controller->startController();
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return receiver.openConnections() == 1; }));
    }

    bool send(const Records& records)
    {
        const std::uint64_t before = controller->recordsRead();
        if (receiver.sendRecords(records) != 1)
            return false;
        return test::pumpUntil(timing, [&] { return controller->recordsRead() == before + records.size(); });
    }

    test::FakeTiming timing;
    test::PrivateSessionBus bus;
    QDBusConnection client {QString()};
    sim::SimRemoteControlServer receiver;
    std::shared_ptr<platform::InputInjector> injector;
    std::unique_ptr<RemoteController> controller;
    QStringList prompts;
    const QString waylandPrompt =
        QStringLiteral("getPermission_remoteControl|") + localized(QStringLiteral("GetPermission_Text_RemoteDesktop"));
};

TEST_F(RemoteControlPortalTest, GrantedRecordsBecomeTheDesktopsInputAndTheSessionClosesWithTheLink)
{
    test::FakeScreenCastPortal portal(bus);
    ASSERT_TRUE(portal.isRegistered());
    portal.size = QSize(1280, 800);
    portal.position = QPoint(100, 50); // the stream's monitor is not at the desktop's origin
    startLink();

    // Without the grant nothing reaches the portal; the permission window says the desktop asks too.
    ASSERT_TRUE(send({{8, 5500}, {9, 5500}, {5, 0}}));
    test::settle(timing);
    EXPECT_EQ(portal.remoteSessions, 0);
    EXPECT_EQ(prompts, QStringList {waylandPrompt});

    // The first record with the grant opens the session (and is dropped while it opens).
    grant(true);
    ASSERT_TRUE(send({{8, 5500}, {9, 5500}}));
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return injector->isOpen(); }));
    EXPECT_EQ(portal.remoteSessions, 1);
    ASSERT_EQ(portal.deviceOptions.size(), 1);
    EXPECT_EQ(portal.deviceOptions.first().value(QStringLiteral("types")).toUInt(), 3u);
    ASSERT_EQ(portal.selectOptions.size(), 1);
    EXPECT_EQ(portal.selectOptions.first().value(QStringLiteral("types")).toUInt(), 1u);
    EXPECT_FALSE(portal.selectOptions.first().contains(QStringLiteral("persist_mode")));
    EXPECT_TRUE(portal.notified.isEmpty());

    ASSERT_TRUE(send({
        {8, 5500}, {9, 5500},   // the middle of the stream
        {8, 11000}, {9, 20000}, // beyond the edge: the last column and row
        {8, -40}, {9, 0},       // before it: the first column and row
        {6, 5000}, {7, 0},      // a relative move stays on the screen
        {5, 0}, {4, 0}, {5, 1}, {4, 1}, {5, 2}, {4, 2},
        {10, -25},              // up 25 px: two steps (the desktop counts down)
        {14, 300}, {10, 0},     // far to the right: at most twenty steps
        {2, 0}, {1, 0},         // the A key
        {13, 'A'},              // a typed capital
        {13, 0x4E2D},           // a character no key of the layout types
        {13, 70000},            // out of range: the bell, which the portal lacks
    }));
    const QStringList expected = {
        QStringLiteral("motion 42 640,400"),
        QStringLiteral("motion 42 1279,799"),
        QStringLiteral("motion 42 0,0"),
        QStringLiteral("motion 42 1279,0"),
        QStringLiteral("button 272 1"), QStringLiteral("button 272 0"),
        QStringLiteral("button 273 1"), QStringLiteral("button 273 0"),
        QStringLiteral("button 274 1"), QStringLiteral("button 274 0"),
        QStringLiteral("axis 0 -2"),
        QStringLiteral("axis 1 20"),
        QStringLiteral("keysym 97 1"), QStringLiteral("keysym 97 0"),
        QStringLiteral("keysym 65 1"), QStringLiteral("keysym 65 0"),
    };
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return portal.notified.size() >= expected.size(); }));
    test::settle(timing);
    EXPECT_EQ(portal.notified.join(QLatin1Char(';')).toStdString(), expected.join(QLatin1Char(';')).toStdString());
    EXPECT_EQ(prompts.size(), 1);

    // The link's end closes the portal's session.
    controller->stopController();
    EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closedSessions.size() == 1; }));
    EXPECT_FALSE(injector->isOpen());
}

TEST_F(RemoteControlPortalTest, ARefusalOrNoWayInShowsTheTipOnceAndIsNotAskedAgain)
{
    struct Case {
        const char* name;
        test::FakeScreenCastPortal::Mode mode;
        std::uint32_t refusal;
        bool remoteDesktop;
        QSize size = QSize(1280, 800);
        std::uint32_t devices = 3;
    };
    const Case cases[] = {
        {"cancelled in the dialog", test::FakeScreenCastPortal::Mode::Refuse, 1, true},
        {"ended otherwise", test::FakeScreenCastPortal::Mode::Refuse, 2, true},
        {"no remote desktop", test::FakeScreenCastPortal::Mode::Grant, 0, false},
        {"never answers", test::FakeScreenCastPortal::Mode::Silent, 0, true},
        {"a stream without a usable size", test::FakeScreenCastPortal::Mode::Grant, 0, true, QSize(0, 600)},
        {"a stream too large", test::FakeScreenCastPortal::Mode::Grant, 0, true, QSize(16385, 600)},
        {"no pointer granted", test::FakeScreenCastPortal::Mode::Grant, 0, true, QSize(1280, 800), 1},
    };
    grant(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeScreenCastPortal portal(bus);
        portal.mode = c.mode;
        portal.refusal = c.refusal;
        portal.remoteDesktop = c.remoteDesktop;
        portal.size = c.size;
        portal.grantedDevices = c.devices;
        prompts.clear();
        startLink();
        ASSERT_TRUE(send({{8, 100}, {9, 100}}));
        if (c.mode == test::FakeScreenCastPortal::Mode::Silent) {
            test::advanceWithIo(timing, 4900ms, 700ms);
            EXPECT_TRUE(prompts.isEmpty()) << "asked before the time-out";
            test::advanceWithIo(timing, 200ms, 100ms);
        }
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return !prompts.isEmpty(); }));
        ASSERT_TRUE(send({{8, 100}, {9, 100}, {5, 0}}));
        test::settle(timing);
        EXPECT_EQ(prompts, QStringList {waylandPrompt});
        EXPECT_EQ(portal.remoteSessions, c.remoteDesktop ? 1 : 0);
        EXPECT_TRUE(portal.notified.isEmpty()) << portal.notified.join(QLatin1Char(';')).toStdString();
        EXPECT_FALSE(injector->isOpen());
        if (c.mode == test::FakeScreenCastPortal::Mode::Grant && c.remoteDesktop) {
            EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closedSessions.size() == 1; }))
                << "a session started but not usable is closed";
        }
        controller->stopController();
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return receiver.openConnections() == 0; }));
        controller.reset();
        injector.reset();
    }
}

TEST_F(RemoteControlPortalTest, ASessionTheDesktopEndsIsNotReopened)
{
    test::FakeScreenCastPortal portal(bus);
    grant(true);
    startLink();
    ASSERT_TRUE(send({{2, 0}}));
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return injector->isOpen(); }));
    portal.endRemoteSession(); // the user stopped it from the desktop's indicator
    ASSERT_TRUE(test::pumpUntil(timing, [&] { return !injector->isOpen(); }));
    ASSERT_TRUE(send({{2, 0}, {1, 0}}));
    test::settle(timing);
    EXPECT_TRUE(portal.notified.isEmpty()) << portal.notified.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(portal.remoteSessions, 1);
    EXPECT_TRUE(prompts.isEmpty());
}

} // namespace
