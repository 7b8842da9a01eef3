// The asynchronous UDP socket on the loopback network.
#include "platform/api/AsyncUdpSocket.h"

#include "platform/api/SocketFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorix::net;
using quorix::test::waitUntil;

namespace {
// Sends real datagrams over loopback and checks what the sockets report: data with its sender,
// tags of sends that worked or failed, and closing. The recorder takes no lock, so its callbacks
// have to run on the thread that waits in waitUntil. Receive filters run on the socket thread
// instead, which is why the last test guards its state with a mutex.
struct UdpRecorder : AsyncUdpSocketDelegate {
    struct Datagram {
        QByteArray data;
        QString host;
        quint16 port;
    };
    std::vector<Datagram> received;
    std::vector<long> sent, notSent;
    // Filled together with notSent: the same index belongs to the same failed send.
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
    // Port 0 lets the kernel pick a free port, so tests cannot collide; localPort() then tells
    // which one it was.
    ASSERT_TRUE(sa->bindToPort(0, "127.0.0.1", &e)) << e.description().toStdString();
    ASSERT_TRUE(sb->bindToPort(0, "127.0.0.1", &e));
    ASSERT_TRUE(sb->enableBroadcast(true, &e));
    ASSERT_TRUE(sb->beginReceiving(&e));
    sa->sendData("hello", "127.0.0.1", sb->localPort(), -1, 7);
    // Zero bytes show that the length counts and the data is not cut at the first zero.
    sa->sendData(QByteArray(50, '\0'), "127.0.0.1", sb->localPort(), -1, 8);
    ASSERT_TRUE(waitUntil([&] { return b.received.size() == 2; }));
    EXPECT_EQ(b.received[0].data, "hello");
    EXPECT_EQ(b.received[0].host, "127.0.0.1");
    // The sender is bound, so its datagrams carry that port as their source.
    EXPECT_EQ(b.received[0].port, sa->localPort());
    EXPECT_EQ(b.received[1].data.size(), 50);
    ASSERT_TRUE(waitUntil([&] { return a.sent.size() == 2; }));
    EXPECT_EQ(a.sent, (std::vector<long>{7, 8}));
}

TEST(AsyncUdpSocket, BadDestinationsAndClosedSocketsReportNotSent)
{
    UdpRecorder a;
    auto s = SocketFactory::system().createUdpSocket(&a);
    // Three sends that cannot work: a host that is no address, port 0, and 70000 bytes, more than
    // one UDP datagram can hold. Each is reported through the delegate, and none closes the
    // socket.
    s->sendData("x", "nowhere", 48689, -1, 1);
    s->sendData("x", "127.0.0.1", 0, -1, 2);
    s->sendData(QByteArray(70000, 'x'), "127.0.0.1", 9, -1, 3);
    ASSERT_TRUE(waitUntil([&] { return a.notSent.size() == 3; }));
    s->close();
    ASSERT_TRUE(waitUntil([&] { return a.closed == 1; }));
    EXPECT_TRUE(s->isClosed());
    // A send after the close is still answered with a failure for its tag, so a caller counting
    // its sends is not left waiting.
    s->sendData("x", "127.0.0.1", 9, -1, 4);
    ASSERT_TRUE(waitUntil([&] { return a.notSent.size() == 4; }));
}

TEST(AsyncUdpSocket, SecondBindOfAPortInUseFailsUnlessShared)
{
    UdpRecorder a, b, c;
    auto sa = SocketFactory::system().createUdpSocket(&a);
    // Has to be set before the bind to have an effect on it. Both sockets must ask for sharing:
    // `sb` does not and fails, `sc` does and gets the same port.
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

// A socket flooded while the socket thread was busy does not keep the thread to itself: the other
// socket's datagram is taken after a few dozen of the flood, not after all of it.
TEST(AsyncUdpSocket, AFloodedSocketLetsTheOthersTakeTheirTurn)
{
    // Guards `inside`, `released` and `order`, which the socket thread and the test both use.
    std::mutex lock;
    std::condition_variable wake;
    bool inside = false, released = false;
    std::string order; // which socket's filter saw each datagram, in order
    struct Release { // the socket thread is never left held, also when an assertion fails
        std::mutex& lock;
        std::condition_variable& wake;
        bool& released;
        ~Release()
        {
            {
                std::lock_guard hold(lock);
                released = true;
            }
            wake.notify_all();
        }
    } release{lock, wake, released};
    UdpRecorder a, b;
    auto sa = SocketFactory::system().createUdpSocket(&a);
    auto sb = SocketFactory::system().createUdpSocket(&b);
    ASSERT_TRUE(sa->bindToPort(0, "127.0.0.1"));
    ASSERT_TRUE(sb->bindToPort(0, "127.0.0.1"));
    sa->setReceiveFilter([&](QByteArrayView, const QString&) {
        std::unique_lock hold(lock);
        if (!inside) { // the first datagram holds the socket thread until the flood is in place
            inside = true;
            wake.notify_all();
            // Waiting gives up the mutex, so the test can see `inside` and later set `released`,
            // while the socket thread itself stays blocked in this filter.
            wake.wait(hold, [&] { return released; });
        }
        order += 'a';
        return false;
    });
    sb->setReceiveFilter([&](QByteArrayView, const QString&) {
        std::lock_guard hold(lock);
        order += 'b';
        return false;
    });
    ASSERT_TRUE(sa->beginReceiving());
    ASSERT_TRUE(sb->beginReceiving());

    // Sent past the socket thread, which is held.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    auto sendTo = [fd](quint16 port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
    };
    constexpr int kFlood = 200; // fits the kernel's buffer of the socket
    // The first datagram goes alone, and the flood waits until the filter reports that it holds
    // the thread. Otherwise part of the flood could be handled before the rest has been sent.
    ASSERT_TRUE(sendTo(sa->localPort()));
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(wake.wait_for(hold, std::chrono::seconds(5), [&] { return inside; }));
    }
    // Starts at 1 because the first is already sent, which makes 200 for `sa` in all.
    for (int i = 1; i < kFlood; ++i)
        ASSERT_TRUE(sendTo(sa->localPort()));
    // Sent last, so it can only come early in `order` if the sockets take turns.
    ASSERT_TRUE(sendTo(sb->localPort()));
    {
        std::lock_guard hold(lock);
        released = true;
    }
    wake.notify_all();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard hold(lock);
        return order.size() == size_t(kFlood) + 1;
    }));
    ::close(fd);
    std::lock_guard hold(lock);
    // The position of 'b' is the number of flood datagrams handled before it, at most 100 here.
    // Draining `sa` first would give 200, and a missing 'b' gives npos, which fails too.
    EXPECT_LE(order.find('b'), size_t(kFlood) / 2) << order;
}
