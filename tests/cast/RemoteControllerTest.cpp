// The remote-control link reads the receiver's 16-byte records, whatever the reads, and closes at
// once when stopped.
#include "session/RemoteController.h"

#include "TestSupport.h"

#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorix;
using quorix::test::waitUntil;

namespace {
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

TEST(RemoteController, FramesRecordsAcrossReadsAndClosesAtOnceOnStop)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RemoteController controller(nullptr, QStringLiteral("127.0.0.1"));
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
    QTest::qWait(50);
    peer->write(bytes.mid(35));
    peer->flush();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[0].type, 2u);
    EXPECT_EQ(events[0].value, 0x31);
    EXPECT_EQ(events[1].value, -12);
    EXPECT_EQ(events[2].type, 7u);
    EXPECT_EQ(events[2].tv_sec, 7u);
    EXPECT_EQ(events[2].tv_nsec, 9u);

    controller.stopController();
    EXPECT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
}
