// The asynchronous UDP socket on the loopback network.
#include "platform/api/AsyncUdpSocket.h"

#include "platform/api/SocketFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quorix::net;
using quorix::test::waitUntil;

namespace {
struct UdpRecorder : AsyncUdpSocketDelegate {
    struct Datagram {
        QByteArray data;
        QString host;
        quint16 port;
    };
    std::vector<Datagram> received;
    std::vector<long> sent, notSent;
    std::vector<SocketError> sendErrors;
    int closed = 0;
    void udpSocketDidSendData(AsyncUdpSocket&, long tag) override { sent.push_back(tag); }
    void udpSocketDidNotSendData(AsyncUdpSocket&, long tag, const SocketError& e) override
    {
        notSent.push_back(tag);
        sendErrors.push_back(e);
    }
    void udpSocketDidReceiveData(AsyncUdpSocket&, const QByteArray& d, const QString& h, quint16 p) override
    {
        received.push_back({d, h, p});
    }
    void udpSocketDidClose(AsyncUdpSocket&, const SocketError&) override { ++closed; }
};
} // namespace

TEST(AsyncUdpSocket, SendsAndReceivesWithSenderAddress)
{
    UdpRecorder a, b;
    auto sa = SocketFactory::system().createUdpSocket(&a);
    auto sb = SocketFactory::system().createUdpSocket(&b);
    SocketError e;
    ASSERT_TRUE(sa->bindToPort(0, "127.0.0.1", &e)) << e.description().toStdString();
    ASSERT_TRUE(sb->bindToPort(0, "127.0.0.1", &e));
    ASSERT_TRUE(sb->enableBroadcast(true, &e));
    ASSERT_TRUE(sb->beginReceiving(&e));
    sa->sendData("hello", "127.0.0.1", sb->localPort(), -1, 7);
    sa->sendData(QByteArray(50, '\0'), "127.0.0.1", sb->localPort(), -1, 8);
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 2; }));
    EXPECT_EQ(b.received[0].data, "hello");
    EXPECT_EQ(b.received[0].host, "127.0.0.1");
    EXPECT_EQ(b.received[0].port, sa->localPort());
    EXPECT_EQ(b.received[1].data.size(), 50);
    ASSERT_TRUE(waitUntil([&] { return a.sent.size() == 2; }));
    EXPECT_EQ(a.sent, (std::vector<long>{7, 8}));
}

TEST(AsyncUdpSocket, BadDestinationsAndClosedSocketsReportNotSent)
{
    UdpRecorder a;
    auto s = SocketFactory::system().createUdpSocket(&a);
    s->sendData("x", "nowhere", 48689, -1, 1);
    s->sendData("x", "127.0.0.1", 0, -1, 2);
    s->sendData(QByteArray(70000, 'x'), "127.0.0.1", 9, -1, 3);
    ASSERT_TRUE(waitUntil([&] { return a.notSent.size() == 3; }));
    s->close();
    ASSERT_TRUE(waitUntil([&] { return a.closed == 1; }));
    EXPECT_TRUE(s->isClosed());
    s->sendData("x", "127.0.0.1", 9, -1, 4);
    ASSERT_TRUE(waitUntil([&] { return a.notSent.size() == 4; }));
}

TEST(AsyncUdpSocket, SecondBindOfAPortInUseFailsUnlessShared)
{
    UdpRecorder a, b, c;
    auto sa = SocketFactory::system().createUdpSocket(&a);
    sa->setReuseAddress(true);
    ASSERT_TRUE(sa->bindToPort(0, "127.0.0.1"));
    auto sb = SocketFactory::system().createUdpSocket(&b);
    SocketError e;
    EXPECT_FALSE(sb->bindToPort(sa->localPort(), "127.0.0.1", &e));
    EXPECT_TRUE(e.isPosix());
    auto sc = SocketFactory::system().createUdpSocket(&c);
    sc->setReuseAddress(true);
    EXPECT_TRUE(sc->bindToPort(sa->localPort(), "127.0.0.1", &e)) << e.description().toStdString();
}
