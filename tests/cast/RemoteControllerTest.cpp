// The remote-control link reads the receiver's 16-byte records, whatever the reads, and closes at
// once when stopped. Records become input only with the user's grant and while the cast is not
// paused; without the grant the permission window appears once, and not on the very first occasion.
#include "base/UserDefaults.h"
#include "cast/link/RemoteController.h"
#include "model/QuorixGlobal.h"
#include "platform/api/PermissionStore.h"
#include "platform/testing/FakeInputInjector.h"
#include "SimRemoteControlServer.h"

#include "TestSupport.h"

#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorix;
using quorix::test::waitUntil;

namespace {
// The last two words are fixed at 7 and 9, so a test can tell that they arrive as tv_sec and
// tv_nsec and are not mixed up with the type or the value.
QByteArray record(quint32 type, qint32 value)
{
    QByteArray r(16, '\0');
    qToBigEndian<quint32>(type, r.data());
    qToBigEndian<qint32>(value, r.data() + 4);
    qToBigEndian<quint32>(7, r.data() + 8);
    qToBigEndian<quint32>(9, r.data() + 12);
    return r;
}
} // namespace

// The three records make 48 bytes, written as 5, 30 and 13. After the second write 35 bytes are
// out: two whole records (32) and 3 bytes of the third. The event count therefore shows that a
// partial record is held back until its remaining bytes come, and that the bytes after a cut still
// line up on a record boundary.
TEST(RemoteController, FramesRecordsAcrossReadsAndClosesAtOnceOnStop)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RemoteController controller(nullptr, QStringLiteral("127.0.0.1"), Timing::main(), std::make_shared<test::FakeInputInjector>());
    controller.setPort(server.serverPort());
    std::vector<RemoteEvent> events;
    controller.setEventHandler([&](const RemoteEvent& e) { events.push_back(e); });
    controller.startController();
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();

    const QByteArray bytes = record(2, 0x31) + record(6, -12) + record(7, 40);
    peer->write(bytes.left(5));
    peer->flush();
    ASSERT_TRUE(waitUntil([&] { return controller.isConnected(); }));
    peer->write(bytes.mid(5, 30));
    peer->flush();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; })); // the third record is cut here
    peer->write(bytes.mid(35));
    peer->flush();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[0].type, 2u);
    EXPECT_EQ(events[0].value, 0x31);
    // A negative value has to survive the big-endian trip as a signed number.
    EXPECT_EQ(events[1].value, -12);
    EXPECT_EQ(events[2].type, 7u);
    EXPECT_EQ(events[2].tv_sec, 7u);
    EXPECT_EQ(events[2].tv_nsec, 9u);

    // The peer has to see the disconnect itself; the controller's own state would not prove that
    // the socket was closed.
    controller.stopController();
    EXPECT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
}

TEST(RemoteController, PostsOnlyWithTheGrantAndNotWhilePaused)
{
    using platform::Permission;
    // The permission store and the user defaults are shared by the whole process, so both are put
    // into a known state here instead of relying on what an earlier test left.
    platform::PermissionStore::shared().setGranted(Permission::Accessibility, false);
    UserDefaults::standard().setValue(QStringLiteral("axAskFirstTime"), 1);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    auto injector = std::make_shared<test::FakeInputInjector>();
    RemoteController controller(nullptr, QStringLiteral("127.0.0.1"), Timing::main(), injector);
    controller.setPort(server.serverPort());
    QStringList prompts;
    // The prompt is recorded as "title|identifier"; the middle text is not checked.
    controller.setPermissionPrompt([&](const QString& title, const QString&, const QString& identifier) {
        prompts << title + QLatin1Char('|') + identifier;
    });
    controller.startController();
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    // Returns once the controller has read as many more records as were sent. Without this wait, a
    // check that nothing was posted could pass simply because the bytes had not arrived yet. The
    // size must be a multiple of 16, and the count is taken before the write so that no record is
    // missed.
    const auto send = [&](const QByteArray& bytes) {
        const std::uint64_t before = controller.recordsRead();
        peer->write(bytes);
        peer->flush();
        return waitUntil([&] { return controller.recordsRead() == before + std::uint64_t(bytes.size() / 16); });
    };

    // Without the grant: read and dropped; the first occasion only clears "axAskFirstTime".
    ASSERT_TRUE(send(record(6, 10) + record(7, 20)));
    EXPECT_TRUE(injector->posted.isEmpty());
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("axAskFirstTime")), 0);
    // Two more sends without the grant must add up to exactly one prompt.
    ASSERT_TRUE(send(record(6, 10) + record(7, 20)));
    ASSERT_TRUE(send(record(2, 4)));
    EXPECT_TRUE(injector->posted.isEmpty());
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Quorix needs permission to be controlled from the display|"
                                                  "getPermission_remoteControl")});

    // With the grant, input is posted; a half read before the grant pairs with nothing.
    ASSERT_TRUE(send(record(6, 10)));
    // The 6 above was read without the grant, so the first 7 sent now finds no partner. Only the 6
    // and 7 behind it make a move: from (100, 100) by 10 and 20 to (110, 120).
    platform::PermissionStore::shared().setGranted(Permission::Accessibility, true);
    ASSERT_TRUE(send(record(7, 20) + record(6, 10) + record(7, 20)));
    EXPECT_EQ(injector->posted, QStringList{QStringLiteral("move 110,120")});

    // Paused: nothing, and an 8 read during the pause does not pair with a 9 after it.
    QuorixGlobal::setIsPauseCast(true);
    ASSERT_TRUE(send(record(6, 10) + record(7, 20) + record(1, 65476) + record(8, 5500)));
    QuorixGlobal::setIsPauseCast(false);
    // Both sizes are unchanged from before the pause: the lone 9 moves nothing, and pausing brings
    // up no further prompt.
    ASSERT_TRUE(send(record(9, 5500)));
    EXPECT_EQ(injector->posted.size(), 1);
    EXPECT_EQ(prompts.size(), 1);
    // Withdraws the grant again, as the store outlives this test.
    platform::PermissionStore::shared().setGranted(Permission::Accessibility, false);
}

// A record list is text of the form type:value, separated by commas, with a space allowed after
// the comma. A value that is no number and an empty text are both refused.
TEST(RemoteController, TheSimulatedReceiverSendsRecords)
{
    std::vector<std::pair<quint32, qint32>> records;
    EXPECT_FALSE(sim::SimRemoteControlServer::parseRecords(QStringLiteral("8:x"), &records));
    EXPECT_FALSE(sim::SimRemoteControlServer::parseRecords(QString(), &records));
    ASSERT_TRUE(sim::SimRemoteControlServer::parseRecords(QStringLiteral("6:10, 7:-20"), &records));

    platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, true);
    sim::SimRemoteControlServer receiver;
    // Port 0 lets the system pick a free one, which is read back below for the controller.
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0));
    auto injector = std::make_shared<test::FakeInputInjector>();
    RemoteController controller(nullptr, QStringLiteral("127.0.0.1"), Timing::main(), injector);
    controller.setPort(receiver.serverPort());
    controller.startController();
    ASSERT_TRUE(waitUntil([&] { return receiver.openConnections() == 1; }));
    // One connection is open and two records go out, and the result is 1.
    EXPECT_EQ(receiver.sendRecords(records), 1);
    // 100 + 10 and 100 - 20 give (110, 80), so the minus sign in the text reaches the pointer.
    EXPECT_TRUE(waitUntil([&] { return injector->posted == QStringList{QStringLiteral("move 110,80")}; }));
    controller.stopController();
    EXPECT_TRUE(waitUntil([&] { return receiver.openConnections() == 0; }));
    platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, false);
}
