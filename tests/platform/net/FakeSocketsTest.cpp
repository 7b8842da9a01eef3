// The in-memory network that protocol tests use in place of real sockets: connecting to a listener,
// bytes both ways, split and joined, closes seen by the other end, refusals and time-outs on the
// fake clock, and datagrams. Everything runs on the test's fake runner.
#include "platform/testing/FakeSockets.h"

#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace quorix::test {
namespace {

using namespace std::chrono_literals;
using net::AsyncSocket;
using net::AsyncUdpSocket;
using net::SocketError;

// Keeps each callback twice where it matters: as text in one ordered list, so a test can check
// sequence and content together, and as raw values. The listener and the sockets it accepts report
// to the same recorder, so serverSide holds both the "accepted" event and the accepted end's
// reads.
struct Recorder : net::AsyncSocketDelegate {
    void socketDidConnectToHost(AsyncSocket&, const QString& host, quint16 port) override
    {
        events.push_back(QStringLiteral("connected %1:%2").arg(host).arg(port));
    }
    void socketDidReadData(AsyncSocket&, const QByteArray& data, long tag) override
    {
        reads.push_back(data);
        events.push_back(QStringLiteral("read %1 %2").arg(tag).arg(QString::fromLatin1(data)));
    }
    void socketDidWriteData(AsyncSocket&, long tag) override { events.push_back(QStringLiteral("wrote %1").arg(tag)); }
    void socketDidDisconnect(AsyncSocket&, const SocketError& e) override
    {
        error = e;
        events.push_back(QStringLiteral("closed"));
    }
    void socketDidAcceptNewSocket(AsyncSocket&, std::shared_ptr<AsyncSocket> s) override
    {
        accepted.push_back(s);
        events.push_back(QStringLiteral("accepted"));
    }

    std::vector<QString> events;
    std::vector<QByteArray> reads;
    // Holds a reference to every accepted socket. A test that wants the accepted end let go must
    // clear this list as well as its own pointer.
    std::vector<std::shared_ptr<AsyncSocket>> accepted;
    SocketError error;
};

class FakeSocketsTest : public ::testing::Test {
protected:
    // A client connected to a listener on 10.1.0.5:8121; `server` is the accepted end.
    void connect()
    {
        listener = sockets.createSocket(&serverSide, sockets.queue());
        // A failed ASSERT leaves connect() but not the test that called it, so the test body would
        // go on with null pointers.
        ASSERT_TRUE(listener->acceptOnInterface(QStringLiteral("10.1.0.5"), 8121));
        client = sockets.createSocket(&clientSide, sockets.queue());
        ASSERT_TRUE(client->connectToHost(QStringLiteral("10.1.0.5"), 8121, 3.0));
        // Neither side hears of the connection until the runner has run; the accepted end does not
        // exist before this.
        timing.runUntilIdle();
        // Exactly one is expected, so a test that calls connect() a second time has to empty
        // serverSide first.
        ASSERT_EQ(serverSide.accepted.size(), 1u);
        server = serverSide.accepted[0];
    }

    // Members are destroyed in reverse order: the socket pointers go first, then the recorders
    // they report to, then the network and last the clock.
    FakeTiming timing;
    FakeSockets sockets;
    Recorder clientSide, serverSide;
    std::shared_ptr<AsyncSocket> listener, client, server;
};

TEST_F(FakeSocketsTest, ItIsTheFactoryWhileItLivesAndSocketsConnectToItsListeners)
{
    EXPECT_EQ(&net::SocketFactory::main(), &sockets);
    connect();
    EXPECT_EQ(clientSide.events, (std::vector<QString>{"connected 10.1.0.5:8121"}));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(server->isConnected());
    EXPECT_EQ(server->localPort(), 8121);
    EXPECT_EQ(server->connectedHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(server->connectedPort(), client->localPort());
    EXPECT_EQ(client->connectedHost(), QStringLiteral("10.1.0.5"));
    // Both ends of the connection count; the listener, still open, does not.
    EXPECT_EQ(sockets.openConnections(), 2);

    // The read ends with the delimiter and includes it: of "hello\r\nrest" it takes 7 bytes, and
    // the other 4 wait for the next read.
    server->readDataToData("\r\n", -1, 7);
    client->writeData("hello\r\nrest", -1, 1);
    // The write stays queued until the runner runs, so the count falls to 0 only after the next
    // line.
    EXPECT_EQ(client->writeQueueCount(), 1u);
    timing.runUntilIdle();
    EXPECT_EQ(client->writeQueueCount(), 0u);
    EXPECT_EQ(clientSide.events.back(), QStringLiteral("wrote 1"));
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"hello\r\n"}));
    // No new bytes are sent here: the 4 bytes left over from the delimiter read satisfy this one.
    server->readDataToLength(4, -1, 8);
    timing.runUntilIdle();
    EXPECT_EQ(serverSide.reads.back(), QByteArray("rest"));
}

TEST_F(FakeSocketsTest, BytesArriveInPiecesOrJoinedAsTheTestChooses)
{
    connect();
    // Ten bytes in segments of 4 arrive as 4, 4 and 2, and each segment completes one read.
    sockets.setSegmentSize(4);
    // Four reads are queued but the first write uses three. The one with tag 3 stays pending and
    // takes the joined bytes further down, where no new read is asked for.
    for (int i = 0; i < 4; ++i)
        server->readData(-1, i);
    client->writeData("abcdefghij", -1, 1);
    timing.runUntilIdle();
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"abcd", "efgh", "ij"}));

    serverSide.reads.clear();
    // Zero turns the splitting off; with 4 still set, the six bytes below would arrive as "onet"
    // and "wo".
    sockets.setSegmentSize(0);
    // While the network is held, written bytes pile up, so two writes of 3 bytes come out of
    // release() as a single piece of 6.
    sockets.hold();
    client->writeData("one", -1, 2);
    client->writeData("two", -1, 3);
    timing.runUntilIdle();
    EXPECT_TRUE(serverSide.reads.empty());
    sockets.release();
    timing.runUntilIdle();
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"onetwo"}));
}

TEST_F(FakeSocketsTest, ACloseIsSeenByTheOtherEndAfterTheBytesBeforeIt)
{
    connect();
    client->writeData("bye", -1, 1);
    // Called before the runner has moved a byte: "bye" must still get through, and the close must
    // follow it.
    client->disconnect();
    // The read has to be queued before the runner runs, or the bytes would have no taker when the
    // close arrives.
    server->readData(-1, 1);
    timing.runUntilIdle();
    EXPECT_EQ(clientSide.events.back(), QStringLiteral("closed"));
    // The end that closes by its own wish is told so without an error, while the other end gets
    // "closed by peer".
    EXPECT_FALSE(clientSide.error.isError());
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"bye"}));
    EXPECT_TRUE(serverSide.error.isClosedByPeer());
    EXPECT_TRUE(server->isDisconnected());
    EXPECT_EQ(sockets.openConnections(), 0);

    // Letting go of the last reference closes too, without a word to the owner.
    serverSide = {};
    // Emptying the recorders drops the old accepted socket from the list and the old errors, so
    // the checks below can only see the second connection.
    clientSide = {};
    listener.reset(); // its port is free again once the network has closed it
    // connect() listens on port 8121 again, which would fail before this run has closed the old
    // listener.
    timing.runUntilIdle();
    connect();
    server.reset();
    // server and this list share the socket, so both must let go before it closes.
    serverSide.accepted.clear();
    timing.runUntilIdle();
    EXPECT_TRUE(clientSide.error.isClosedByPeer());
}

TEST_F(FakeSocketsTest, RefusedUnreachableAndSilentPeersOnTheFakeClock)
{
    // Nothing listens on this address, so the attempt is turned down long before its 3 seconds are
    // up.
    auto refused = sockets.createSocket(&clientSide, sockets.queue());
    ASSERT_TRUE(refused->connectToHost(QStringLiteral("10.1.0.9"), 9, 3.0));
    timing.runUntilIdle();
    EXPECT_TRUE(clientSide.error.isRefused());

    Recorder late;
    // The same address that refused a moment ago now gives no answer at all, which leaves the
    // time-out as the one way to end.
    sockets.setUnreachable(QStringLiteral("10.1.0.9"));
    auto hanging = sockets.createSocket(&late, sockets.queue());
    ASSERT_TRUE(hanging->connectToHost(QStringLiteral("10.1.0.9"), 9, 3.0));
    // One millisecond short of the 3.0 seconds nothing may have been reported; the next one
    // completes them.
    timing.advance(2999ms);
    EXPECT_TRUE(late.events.empty());
    timing.advance(1ms);
    EXPECT_TRUE(late.error.isConnectTimeout());

    connect();
    // The limit covers the whole read and is not restarted by progress: 5 of the 10 bytes come
    // after 1000 ms, the socket is still up at 1499 ms and times out at 1500 ms.
    server->readDataToLength(10, 1.5, 1);
    timing.advance(1s);
    client->writeData("12345", -1, 1);
    timing.advance(499ms);
    EXPECT_TRUE(server->isConnected());
    timing.advance(1ms);
    EXPECT_TRUE(serverSide.error.is(SocketError::ReadTimeout));
    timing.runUntilIdle();
    // The time-out closes the server's end; its peer sees an ordinary close, not the reason.
    EXPECT_TRUE(clientSide.error.isClosedByPeer());
}

TEST_F(FakeSocketsTest, BadRequestsFailAtOnceAndADelimiterBeyondTheLimitCloses)
{
    auto s = sockets.createSocket(&clientSide);
    SocketError error;
    EXPECT_FALSE(s->connectToHost(QStringLiteral("not an address"), 80, 1, &error));
    EXPECT_TRUE(error.is(SocketError::BadParam));
    EXPECT_FALSE(s->connectToHost(QStringLiteral("10.0.0.1"), 0, 1, &error));
    auto other = sockets.createSocket(&serverSide);
    ASSERT_TRUE(other->acceptOnInterface({}, 8121));
    EXPECT_FALSE(s->acceptOnInterface(QStringLiteral("10.0.0.7"), 8121, &error));
    EXPECT_EQ(error.code, EADDRINUSE);

    Recorder c, l;
    auto listener2 = sockets.createSocket(&l, sockets.queue());
    ASSERT_TRUE(listener2->acceptOnInterface(QStringLiteral("10.1.0.6"), 1));
    auto c2 = sockets.createSocket(&c, sockets.queue());
    ASSERT_TRUE(c2->connectToHost(QStringLiteral("10.1.0.6"), 1));
    timing.runUntilIdle();
    ASSERT_EQ(l.accepted.size(), 1u);
    // The last argument limits the read to 8 bytes. The newline is the 11th byte written, so the
    // limit is reached first and the socket closes with ReadMaxedOut.
    l.accepted[0]->readDataToData("\n", -1, 1, 8);
    c2->writeData("0123456789\n", -1, 1);
    timing.runUntilIdle();
    EXPECT_TRUE(l.error.is(SocketError::ReadMaxedOut));
}

TEST_F(FakeSocketsTest, AConnectedPairNeedsNoListenerAndATestsEndCanTakeEverythingUpToTheClose)
{
    // The first socket reports to the first recorder and the second to the other, already
    // connected, with no accept step.
    auto pair = sockets.connectedPair(&clientSide, sockets.queue(), &serverSide, sockets.queue());
    pair.second->readData(-1, 1);
    pair.first->writeData("x", -1, 1);
    timing.runUntilIdle();
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"x"}));
    EXPECT_EQ(pair.second->connectedPort(), pair.first->localPort());

    // Without reads queued, what comes before a close is dropped with the connection, unless the
    // end takes every byte as it comes.
    sockets.streamReads(*pair.second);
    pair.first->writeData("ab", -1, 2);
    pair.first->writeData("cd", -1, 3);
    // Both queued writes go out before the close, unlike a close that would cut them off.
    pair.first->disconnectAfterWriting();
    timing.runUntilIdle();
    EXPECT_EQ(serverSide.reads, (std::vector<QByteArray>{"x", "ab", "cd"}));
    EXPECT_TRUE(serverSide.error.isClosedByPeer());
}

// Keeps the tags of sent and failed datagrams apart, so a test can tell which outcome each send
// had. The error is that of the latest failure; a close sets just its flag.
struct UdpRecorder : net::AsyncUdpSocketDelegate {
    void udpSocketDidSendData(AsyncUdpSocket&, long tag) override { sent.push_back(tag); }
    void udpSocketDidNotSendData(AsyncUdpSocket&, long tag, const SocketError& e) override
    {
        failed.push_back(tag);
        error = e;
    }
    void udpSocketDidReceiveData(AsyncUdpSocket&, const QByteArray& data, const QString& host, quint16 port) override
    {
        received.push_back(QStringLiteral("%1 from %2:%3").arg(QString::fromLatin1(data), host).arg(port));
    }
    void udpSocketDidClose(AsyncUdpSocket&, const SocketError&) override { closed = true; }

    std::vector<long> sent, failed;
    std::vector<QString> received;
    SocketError error;
    bool closed = false;
};

TEST_F(FakeSocketsTest, DatagramsReachTheBoundSocketsThatTakeThem)
{
    UdpRecorder rx, other, tx;
    auto receiver = sockets.createUdpSocket(&rx, sockets.queue());
    ASSERT_TRUE(receiver->bindToPort(48689));
    ASSERT_TRUE(receiver->beginReceiving());
    // Returning true lets the datagram through; here whatever begins with "drop" is left out.
    receiver->setReceiveFilter([](QByteArrayView data, const QString&) { return !data.startsWith("drop"); });
    auto taken = sockets.createUdpSocket(&other, sockets.queue());
    SocketError error;
    // A port bound for every address is also taken for a single one.
    EXPECT_FALSE(taken->bindToPort(48689, QStringLiteral("127.0.0.1"), &error));
    EXPECT_EQ(error.code, EADDRINUSE);

    auto sender = sockets.createUdpSocket(&tx, sockets.queue());
    ASSERT_TRUE(sender->bindToPort(5000, QStringLiteral("10.1.0.2")));
    sender->sendData("hi", QStringLiteral("10.1.0.5"), 48689, -1, 1);
    sender->sendData("drop me", QStringLiteral("10.1.0.5"), 48689, -1, 2);
    sender->sendData("all", QStringLiteral("10.1.0.255"), 48689, -1, 3);
    timing.runUntilIdle();
    // Tag 2 counts as sent although the receiver's filter drops it: the sender does not learn what
    // happens at the other end.
    EXPECT_EQ(tx.sent, (std::vector<long>{1, 2}));
    // Sending to a broadcast address fails with EACCES until enableBroadcast(true) has been
    // called.
    EXPECT_EQ(tx.failed, (std::vector<long>{3}));
    EXPECT_EQ(tx.error.code, EACCES);
    EXPECT_EQ(rx.received, (std::vector<QString>{"hi from 10.1.0.2:5000"}));

    ASSERT_TRUE(sender->enableBroadcast(true));
    sender->sendData("all", QStringLiteral("10.1.0.255"), 48689, -1, 4);
    timing.runUntilIdle();
    EXPECT_EQ(rx.received.back(), QStringLiteral("all from 10.1.0.2:5000"));
    // Tags 1, 2 and 4 are listed: the filtered datagram did go out, the refused one with tag 3 did
    // not.
    EXPECT_EQ(sockets.datagrams().size(), 3u);
    EXPECT_EQ(sockets.datagrams().back().toHost, QStringLiteral("10.1.0.255"));

    receiver->close();
    timing.runUntilIdle();
    EXPECT_TRUE(rx.closed);
    EXPECT_TRUE(receiver->isClosed());
    // The same bind that failed with EADDRINUSE works once the receiver's close has run.
    EXPECT_TRUE(taken->bindToPort(48689, QStringLiteral("127.0.0.1")));
}

} // namespace
} // namespace quorix::test
