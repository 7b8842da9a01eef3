// The asynchronous TCP socket, against peers on the loopback network.
#include "platform/api/AsyncSocket.h"

#include "base/ExitFlush.h"
#include "platform/api/SocketFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace quorix;
using namespace quorix::net;
using quorix::test::waitUntil;

namespace {

struct Event {
    enum Kind { Connect, Read, Write, Disconnect, Accept } kind;
    QByteArray data;
    long tag = 0;
    SocketError error;
    Event(Kind k, QByteArray d = {}, long t = 0, SocketError e = {}) : kind(k), data(std::move(d)), tag(t), error(std::move(e)) {}
};

// Records what a socket reports, and keeps the sockets a listener accepts.
class Recorder : public AsyncSocketDelegate {
public:
    std::vector<Event> events;
    std::vector<std::shared_ptr<AsyncSocket>> accepted;
    bool wrongThread = false;

    void socketDidConnectToHost(AsyncSocket&, const QString&, quint16) override { add({Event::Connect}); }
    void socketDidReadData(AsyncSocket&, const QByteArray& d, long tag) override { add({Event::Read, d, tag}); }
    void socketDidWriteData(AsyncSocket&, long tag) override { add({Event::Write, {}, tag}); }
    void socketDidDisconnect(AsyncSocket&, const SocketError& e) override { add({Event::Disconnect, {}, 0, e}); }
    void socketDidAcceptNewSocket(AsyncSocket&, std::shared_ptr<AsyncSocket> s) override
    {
        accepted.push_back(std::move(s));
        add({Event::Accept});
    }

    int count(Event::Kind k) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == k;
        return n;
    }
    const Event* first(Event::Kind k) const
    {
        for (const auto& e : events)
            if (e.kind == k)
                return &e;
        return nullptr;
    }
    std::vector<Event> reads() const
    {
        std::vector<Event> r;
        for (const auto& e : events)
            if (e.kind == Event::Read)
                r.push_back(e);
        return r;
    }

private:
    void add(Event e)
    {
        if (!isMainThread())
            wrongThread = true;
        events.push_back(std::move(e));
    }
};

struct Pair {
    Recorder serverDelegate, clientDelegate;
    std::shared_ptr<AsyncSocket> listener, client;

    std::shared_ptr<AsyncSocket> server() { return serverDelegate.accepted.empty() ? nullptr : serverDelegate.accepted.front(); }

    void open()
    {
        listener = SocketFactory::system().createSocket(&serverDelegate);
        SocketError err;
        ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0, &err)) << err.description().toStdString();
        client = SocketFactory::system().createSocket(&clientDelegate);
        ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), 2.0, &err));
        ASSERT_TRUE(waitUntil([&] { return clientDelegate.count(Event::Connect) == 1 && server(); }));
    }
};

// A plain listening socket on a free loopback port (its address in `address`), or -1.
int loopbackListener(int backlog, sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0 || ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(AsyncSocket, ReadsCompleteInQueuedOrderWithTheirTags)
{
    Pair p;
    p.open();
    auto server = p.server();
    server->readDataToData("\r\n", -1, 1);
    server->readDataToLength(3, -1, 2);
    server->readData(-1, 3);
    p.client->writeData("line\r\nabc", -1, 10);
    p.client->writeData("rest", -1, 11);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.reads().size() == 3; }));
    const auto reads = p.serverDelegate.reads();
    EXPECT_EQ(reads[0].data, "line\r\n");
    EXPECT_EQ(reads[0].tag, 1);
    EXPECT_EQ(reads[1].data, "abc");
    EXPECT_EQ(reads[1].tag, 2);
    EXPECT_EQ(reads[2].data, "rest");
    EXPECT_EQ(reads[2].tag, 3);
    ASSERT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Write) == 2; }));
    EXPECT_EQ(p.clientDelegate.events[1].tag, 10);
    EXPECT_EQ(p.clientDelegate.events[2].tag, 11);
    EXPECT_FALSE(p.clientDelegate.wrongThread);
    EXPECT_FALSE(p.serverDelegate.wrongThread);
}

TEST(AsyncSocket, WritesQueuedWhileConnectingGoOutFirstOnceConnected)
{
    Recorder serverDelegate, clientDelegate;
    auto listener = SocketFactory::system().createSocket(&serverDelegate);
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
    auto client = SocketFactory::system().createSocket(&clientDelegate);
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), 2.0));
    client->writeData("first", -1, 0);
    client->readData(-1, 0);
    ASSERT_TRUE(waitUntil([&] { return !serverDelegate.accepted.empty(); }));
    serverDelegate.accepted[0]->readDataToLength(5, -1, 0);
    ASSERT_TRUE(waitUntil([&] { return serverDelegate.reads().size() == 1; }));
    EXPECT_EQ(serverDelegate.reads()[0].data, "first");
    serverDelegate.accepted[0]->writeData("reply", -1, 0);
    ASSERT_TRUE(waitUntil([&] { return clientDelegate.reads().size() == 1; }));
    EXPECT_EQ(clientDelegate.reads()[0].data, "reply");
    EXPECT_EQ(client->writeQueueCount(), 0u);
}

TEST(AsyncSocket, PeerCloseDeliversBufferedBytesThenClosedError)
{
    Pair p;
    p.open();
    p.client->readDataToLength(2, -1, 5);
    p.server()->writeData("xy", -1, 0);
    p.server()->disconnectAfterWriting();
    ASSERT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Disconnect) == 1; }));
    ASSERT_EQ(p.clientDelegate.reads().size(), 1u);
    EXPECT_EQ(p.clientDelegate.reads()[0].data, "xy");
    EXPECT_TRUE(p.clientDelegate.first(Event::Disconnect)->error.isClosedByPeer());
    EXPECT_EQ(p.clientDelegate.first(Event::Disconnect)->error.code, SocketError::Closed);
    EXPECT_EQ(p.client->writeQueueCount(), 0u);
}

TEST(AsyncSocket, TimeOutsAndLimitsCloseWithTheirCodes)
{
    struct Case {
        const char* name;
        std::function<void(AsyncSocket&)> arm;
        QByteArray peerSends;
        int code;
    };
    const std::vector<Case> cases = {
        {"read time-out", [](AsyncSocket& s) { s.readDataToLength(10, 0.2, 0); }, "abc", SocketError::ReadTimeout},
        {"delimiter past max", [](AsyncSocket& s) { s.readDataToData("\n", -1, 0, 8); }, "0123456789", SocketError::ReadMaxedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.open();
        c.arm(*p.client);
        p.server()->writeData(c.peerSends, -1, 0);
        ASSERT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Disconnect) == 1; }, 3000));
        EXPECT_EQ(p.clientDelegate.first(Event::Disconnect)->error.code, c.code);
        EXPECT_FALSE(p.clientDelegate.first(Event::Disconnect)->error.isPosix());
    }
}

TEST(AsyncSocket, RefusedConnectionReportsPosixRefusal)
{
    // A port that was just free and has nobody listening.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);

    Recorder d;
    auto s = SocketFactory::system().createSocket(&d);
    ASSERT_TRUE(s->connectToHost("127.0.0.1", ntohs(a.sin_port), 2.0));
    ASSERT_TRUE(waitUntil([&] { return d.count(Event::Disconnect) == 1; }));
    const SocketError& e = d.first(Event::Disconnect)->error;
    EXPECT_TRUE(e.isRefused()) << e.description().toStdString();
    EXPECT_FALSE(e.isUnreachable());
    EXPECT_EQ(d.count(Event::Connect), 0);
    EXPECT_TRUE(s->isDisconnected());
    // The same socket may connect again after a failure.
    Recorder serverDelegate;
    auto listener = SocketFactory::system().createSocket(&serverDelegate);
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
    ASSERT_TRUE(s->connectToHost("127.0.0.1", listener->localPort(), 2.0));
    EXPECT_TRUE(waitUntil([&] { return d.count(Event::Connect) == 1; }));
}

TEST(AsyncSocket, ConnectTimeOutWhenThePeerNeverAnswers)
{
    // A listener that never accepts and whose queue is full drops further connection requests.
    sockaddr_in a{};
    const int lfd = loopbackListener(0, a);
    ASSERT_GE(lfd, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    Recorder d;
    auto s = SocketFactory::system().createSocket(&d);
    ASSERT_TRUE(s->connectToHost("127.0.0.1", ntohs(a.sin_port), 0.3));
    ASSERT_TRUE(waitUntil([&] { return d.count(Event::Disconnect) == 1; }, 4000));
    EXPECT_TRUE(d.first(Event::Disconnect)->error.isConnectTimeout());
    EXPECT_EQ(d.first(Event::Disconnect)->error.code, 3);
    for (int f : fillers)
        ::close(f);
    ::close(lfd);
}

TEST(AsyncSocket, RefusesBadRequestsAtOnce)
{
    Recorder d;
    auto s = SocketFactory::system().createSocket(&d);
    SocketError e;
    EXPECT_FALSE(s->connectToHost("", 8121, 1, &e));
    EXPECT_EQ(e.code, SocketError::BadParam);
    EXPECT_FALSE(s->connectToHost("not an address", 8121, 1, &e));
    EXPECT_FALSE(s->connectToHost("127.0.0.1", 0, 1, &e));
    EXPECT_TRUE(s->isDisconnected());
    // Writes to a socket that is not connected are dropped and never counted.
    s->writeData("x", -1, 0);
    EXPECT_EQ(s->writeQueueCount(), 0u);
}

TEST(AsyncSocket, DetachedDelegateHearsNothingMore)
{
    Pair p;
    p.open();
    p.client->readData(-1, 0);
    p.client->setDelegate(nullptr);
    p.client->disconnect();
    p.server()->readData(-1, 0);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.count(Event::Disconnect) == 1; }));
    EXPECT_EQ(p.clientDelegate.count(Event::Disconnect), 0);
    EXPECT_EQ(p.clientDelegate.count(Event::Read), 0);
}

TEST(AsyncSocket, OwnerCloseReportsDisconnectWithoutError)
{
    Pair p;
    p.open();
    p.client->disconnect();
    ASSERT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Disconnect) == 1; }));
    EXPECT_FALSE(p.clientDelegate.first(Event::Disconnect)->error.isError());
}

TEST(AsyncSocket, WriteQueueCountIsReadableFromOtherThreadsAndDrains)
{
    Pair p;
    p.open();
    const QByteArray chunk(1 << 20, 'v');
    for (int i = 0; i < 16; ++i)
        p.client->writeData(chunk, -1, i);
    std::atomic<std::size_t> seen{0};
    std::thread reader([&] { seen = p.client->writeQueueCount(); });
    reader.join();
    EXPECT_GT(seen.load(), 0u);
    // The peer reads nothing yet: the kernel buffers fill and writes stay queued.
    EXPECT_GT(p.client->writeQueueCount(), 0u);
    p.server()->readDataToLength(16 << 20, -1, 0);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.reads().size() == 1; }, 30000));
    EXPECT_EQ(p.serverDelegate.reads()[0].data.size(), 16 << 20);
    EXPECT_TRUE(waitUntil([&] { return p.client->writeQueueCount() == 0; }));
    // The last write's callback is delivered on the delegate queue, after the queue has drained.
    EXPECT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Write) == 16; }));
    EXPECT_EQ(p.clientDelegate.count(Event::Write), 16);
}

// Writes queued one behind the other may leave in one system call; each still arrives whole and in
// order, and each is reported once, in order, with its tag (some of them larger than what the
// kernel takes at once, so that a write goes out in parts).
TEST(AsyncSocket, QueuedWritesArriveInOrderAndAreReportedInOrder)
{
    Pair p;
    p.open();
    QByteArray expected;
    for (int i = 0; i < 60; ++i) {
        const QByteArray part(i % 10 == 9 ? 400000 + i : 1 + i * 37, char('A' + i % 26));
        expected += part;
        p.client->writeData(part, -1, 100 + i);
    }
    p.server()->readDataToLength(expected.size(), -1, 0);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.reads().size() == 1; }, 30000));
    EXPECT_TRUE(p.serverDelegate.reads()[0].data == expected);
    ASSERT_TRUE(waitUntil([&] { return p.clientDelegate.count(Event::Write) == 60; }));
    long tag = 100;
    for (const auto& e : p.clientDelegate.events)
        if (e.kind == Event::Write) {
            EXPECT_EQ(e.tag, tag++);
        }
    EXPECT_EQ(p.client->writeQueueCount(), 0u);
}

// The socket stops reading from the kernel once it holds its read-ahead and nothing asks for it;
// a read asked for after that must start the reading again, however much it needs.
TEST(AsyncSocket, AReadAskedForAfterTheReadAheadFilledUpGetsEverything)
{
    Pair p;
    p.open();
    // Far more than the read-ahead and both kernel buffers hold together, however large the machine
    // lets those grow.
    QByteArray sent;
    for (int i = 0; i < 64; ++i) {
        const QByteArray chunk(1 << 20, char('A' + i % 58));
        sent += chunk;
        p.client->writeData(chunk, -1, i);
    }
    // Until the writes stop moving: the kernel's buffers are full and the read-ahead with them.
    std::size_t last = ~std::size_t(0);
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] {
        const std::size_t now = p.client->writeQueueCount();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        return now > 0 && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
    }, 30000));
    // The first read takes what is held; the second needs more than the read-ahead ever holds.
    p.server()->readData(-1, 0);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.reads().size() == 1; }));
    const qsizetype first = p.serverDelegate.reads()[0].data.size();
    ASSERT_LT(first, sent.size());
    p.server()->readDataToLength(sent.size() - first, -1, 1);
    ASSERT_TRUE(waitUntil([&] { return p.serverDelegate.reads().size() == 2; }, 30000));
    EXPECT_TRUE(p.serverDelegate.reads()[0].data + p.serverDelegate.reads()[1].data == sent);
}

TEST(AsyncSocket, CallbacksRunOnTheChosenSerialQueue)
{
    auto queue = std::make_shared<SerialQueue>("com.quorix.QuorixPub.test");
    struct OnQueue : AsyncSocketDelegate {
        std::shared_ptr<SerialQueue> q;
        std::atomic<int> connects{0};
        std::atomic<bool> wrong{false};
        void socketDidConnectToHost(AsyncSocket&, const QString&, quint16) override
        {
            if (!q->isCurrent())
                wrong = true;
            ++connects;
        }
    } d;
    d.q = queue;
    Recorder serverDelegate;
    auto listener = SocketFactory::system().createSocket(&serverDelegate);
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
    auto s = SocketFactory::system().createSocket(&d, DelegateQueue::serial(queue));
    ASSERT_TRUE(s->connectToHost("127.0.0.1", listener->localPort(), 2.0));
    ASSERT_TRUE(waitUntil([&] { return d.connects.load() == 1; }));
    EXPECT_FALSE(d.wrong.load());
    s.reset();
}

TEST(SocketError, UnreachableClassCoversNetworkHostAndHostDown)
{
    const struct {
        int err;
        bool unreachable;
        bool network;
    } table[] = {{ENETUNREACH, true, true}, {EHOSTUNREACH, true, false}, {EHOSTDOWN, true, false},
                 {ECONNREFUSED, false, false}, {ETIMEDOUT, false, false}};
    for (const auto& row : table) {
        EXPECT_EQ(SocketError::posix(row.err).isUnreachable(), row.unreachable) << row.err;
        EXPECT_EQ(SocketError::posix(row.err).isNetworkUnreachable(), row.network) << row.err;
    }
    EXPECT_FALSE(SocketError::facility(SocketError::Code(ENETUNREACH), "x").isUnreachable());
    EXPECT_FALSE(SocketError::facility(SocketError::Code(ENETUNREACH), "x").isNetworkUnreachable());
    EXPECT_FALSE(SocketError::none().isError());
}

TEST(AsyncSocket, ProcessWideWriteCountHoldsTheExitUntilSentOrClosed)
{
    Pair p;
    p.open();
    const QByteArray chunk(1 << 20, 'g');
    for (int i = 0; i < 16; ++i)
        p.client->writeData(chunk, -1, i);
    // The peer reads nothing: the writes stay queued and quitting would wait for them.
    EXPECT_GE(AsyncSocket::processWriteQueueCount(), p.client->writeQueueCount());
    EXPECT_GT(p.client->writeQueueCount(), 0u);
    EXPECT_GT(ExitFlush::pending(), 0u);
    EXPECT_TRUE(ExitFlush::pendingSources().contains("TCP sockets"));
    // A closed socket holds nothing back.
    p.client->disconnect();
    EXPECT_TRUE(waitUntil([] { return AsyncSocket::processWriteQueueCount() == 0; }));
    EXPECT_EQ(ExitFlush::pending(), 0u);

    // Sent writes release the count as well.
    Pair q;
    q.open();
    q.client->writeData("bye\r\n\r\n", -1, 0);
    q.server()->readDataToLength(7, -1, 0);
    ASSERT_TRUE(waitUntil([&] { return q.serverDelegate.reads().size() == 1; }));
    EXPECT_TRUE(waitUntil([] { return AsyncSocket::processWriteQueueCount() == 0; }));
}

// A close from this side while the peer's bytes wait unread in the kernel (an answer that came in
// just as the session stopped) still ends the connection in order: what was written last (a
// TEARDOWN's head and body) reaches the peer, followed by the end, never a reset that throws away
// the unsent part and leaves the receiver with a session that never ended.
TEST(AsyncSocket, ACloseWithUnreadBytesStillDeliversTheLastWritesAndEndsInOrder)
{
    const QByteArray head = "TEARDOWN rtsp://10.0.0.2 RTSP/1.0\r\nCSeq: 6\r\nContent-Length: 8\r\n\r\n";
    const QByteArray body = "bodybody";
    const std::vector<std::pair<const char*, std::function<void(std::shared_ptr<AsyncSocket>&)>>> closes = {
        {"close after writing", [](std::shared_ptr<AsyncSocket>& s) { s->disconnectAfterWriting(); }},
        {"close after writing and let go", [](std::shared_ptr<AsyncSocket>& s) {
             s->disconnectAfterWriting();
             s.reset();
         }},
        {"close at once", [](std::shared_ptr<AsyncSocket>& s) { s->disconnect(); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        sockaddr_in a{};
        const int listener = loopbackListener(1, a);
        ASSERT_GE(listener, 0);
        Recorder d;
        auto client = SocketFactory::system().createSocket(&d);
        ASSERT_TRUE(client->connectToHost("127.0.0.1", ntohs(a.sin_port), 2.0));
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(waitUntil([&] { return d.count(Event::Connect) == 1; }));
        // The peer writes until nothing more moves: the client's read-ahead is full and the rest
        // waits unread in its kernel.
        const QByteArray chunk(64 * 1024, 'r');
        auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] {
            if (::send(peer, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) > 0)
                since = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
        }, 30000));

        client->writeData(head, -1, 1);
        client->writeData(body, -1, 2);
        close(client);

        // The peer reads to the end: the two writes, then an orderly end of the stream.
        const int flags = ::fcntl(peer, F_GETFL);
        ::fcntl(peer, F_SETFL, flags & ~O_NONBLOCK);
        timeval limit{5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        QByteArray got;
        ssize_t n = 0;
        char buffer[4096];
        while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, n);
        const int err = n < 0 ? errno : 0;
        EXPECT_EQ(n, 0) << "ended by errno " << err << " (" << std::strerror(err) << ")";
        EXPECT_EQ(got, head + body);
        ::close(peer);
        ::close(listener);
    }
}
