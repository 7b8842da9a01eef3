// Video connections against a TCP sink on loopback, with a capture stream over a synthetic screen.
#include "VideoTestSupport.h"

#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"
#include "cast/video/VideoSockListManager.h"

#include "platform/api/SocketFactory.h"
#include "protocol/MediaUnit.h"
#include "protocol/VideoPacketHeader.h"
#include "TestSupport.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

namespace {

// Keeps each reported state in order, so a test can see a repeated report as well as a missing
// one.
struct Listener : VideoConnectionOperator {
    std::vector<int> states;
    void videoSockStateChange(const std::shared_ptr<Device>&, int state) override { states.push_back(state); }
};

} // namespace

TEST(VideoConnection, CarriesTheStreamAndReportsAnUnaskedDrop)
{
    UnitSink sink;
    auto screens = std::make_shared<FakeScreenProvider>(QSize(640, 480));
    VideoCaptureStream::Environment env;
    env.screens = screens;
    auto stream = SCKVideoStream::create(nullptr, false, env);
    stream->deliverToSinks(true);

    // The connection gets a raw pointer to the listener and a callback that refers to codes, so
    // both are declared before it and outlive this handle.
    Listener listener;
    std::vector<int> codes;
    auto connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    connection->setPort(sink.port());
    connection->setDelegate(&listener);
    connection->setMonitorCallback([&](std::int32_t code) { codes.push_back(code); });
    connection->startMrror();
    ASSERT_TRUE(waitUntil([&] { return listener.states == std::vector<int> {1}; }));
    // The list is keyed by the address text, not by port or connection object.
    EXPECT_TRUE(VideoSockListManager::getInstance().findVideoSockByDev(QStringLiteral("127.0.0.1")));

    stream->startScreenCapture();
    // Four units are enough to cover the configuration block, the key frame after it and some
    // frames, so the header check also sees timestamps across several pictures.
    ASSERT_TRUE(waitUntil([&] { return sink.units().size() >= 4; }));
    const auto units = sink.units();
    EXPECT_EQ(units[0].type(), VideoPacketHeader::ScreenConfiguration);
    EXPECT_TRUE(holdsIdr(units[1].payload()));
    EXPECT_TRUE(headersWellFormed(units));

    // The receiver closes: -1, state 0, gone from the list and from the forwarder.
    for (auto* peer : sink.peers)
        peer->close();
    // Waiting for the second state comes first, since the drop is only noticed once events have
    // been processed. The checks below rely on that.
    ASSERT_TRUE(waitUntil([&] { return listener.states.size() == 2; }));
    EXPECT_EQ(listener.states.back(), 0);
    EXPECT_EQ(codes, std::vector<int> {-1});
    EXPECT_FALSE(VideoSockListManager::getInstance().findVideoSockByDev(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(stream->sinkCount() == 0);
    EXPECT_FALSE(connection->isBusy());
    stream->stopScreenCapture(true);
}

TEST(VideoConnection, AskedStopIsNotReportedAndAStreamGoneClosesEveryConnection)
{
    UnitSink sink;
    auto screens = std::make_shared<FakeScreenProvider>(QSize(320, 240));
    VideoCaptureStream::Environment env;
    env.screens = screens;
    auto stream = SCKVideoStream::create(nullptr, false, env);
    stream->deliverToSinks(true);

    std::vector<int> codesA, codesB;
    auto a = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    auto b = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    a->setPort(sink.port());
    b->setPort(sink.port());
    a->setMonitorCallback([&](std::int32_t c) { codesA.push_back(c); });
    b->setMonitorCallback([&](std::int32_t c) { codesB.push_back(c); });

    // A connection that never connected: stopMirror does nothing.
    auto idle = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    idle->stopMirror();
    // Busy does not mean connected: a connection that was never started counts as busy too.
    EXPECT_TRUE(idle->isBusy());

    a->startMrror();
    b->startMrror();
    // Both must be attached before one is stopped. A stop that came too early could meet a
    // connection that is not up yet, where it does nothing, and the next wait would run out.
    ASSERT_TRUE(waitUntil([&] { return stream->sinkCount() == 2; }));
    a->stopMirror();
    ASSERT_TRUE(waitUntil([&] { return !a->isBusy(); }));
    EXPECT_TRUE(codesA.empty()) << "a stop that was asked for is not reported";

    stream->startScreenCapture();
    // With a stopped, these units show that b is really streaming before its source is taken away.
    ASSERT_TRUE(waitUntil([&] { return sink.units().size() >= 2; }));
    // The receiver stays open here, so the -1 that b reports comes from the lost source and not
    // from a closed socket.
    screens->state->alive = false; // the display goes away
    ASSERT_TRUE(waitUntil([&] { return !b->isBusy(); }));
    EXPECT_EQ(codesB, std::vector<int> {-1});
}

TEST(VideoSockListManager, MainSocketCountIsReadableFromAnyThread)
{
    auto& list = VideoSockListManager::getInstance();
    // The list is one object for the whole process, so entries from earlier tests have to go
    // first.
    list.clearVideoSockList();
    EXPECT_EQ(list.getMainVideoSockQueueCount(), 0u);
    auto sock = net::SocketFactory::main().createSocket(nullptr);
    list.addVideoSock(sock, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(list.findVideoSockByDev(QStringLiteral("10.0.0.9")), sock);
    // 99 is a value the list cannot give here, so a zero read later must have come from the
    // thread.
    std::atomic<std::size_t> seen {99};
    std::thread reader([&] { seen = list.getMainVideoSockQueueCount(); });
    reader.join();
    // The one listed socket is not counted as a main socket: this count and the size of the list
    // are separate things.
    EXPECT_EQ(seen, 0u);
    list.setCurrentHostResolver([] { return QStringLiteral("10.0.0.1"); });
    list.addVideoSock(net::SocketFactory::main().createSocket(nullptr), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(list.getVideoSockList().size(), 2u);
    list.removeVideoSock(QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(list.findVideoSockByDev(QStringLiteral("10.0.0.9")));
    // The resolver and the entries would otherwise stay in the shared list for whatever test runs
    // next.
    list.setCurrentHostResolver(nullptr);
    list.clearVideoSockList();
}

namespace {

// Writes the number into the first bytes of the payload, where the receiving side reads it back,
// and uses it as the tag too. The size must be at least that of an int; the smallest used here is
// 32.
VideoUnit numberedUnit(VideoUnit::Kind kind, int number, int size)
{
    QByteArray payload(size, '\x5a');
    std::memcpy(payload.data(), &number, sizeof number);
    const auto type = kind == VideoUnit::Kind::Configuration ? VideoPacketHeader::ScreenConfiguration : VideoPacketHeader::ScreenFrame;
    return {makeMediaUnit(type, payload), number, kind};
}

} // namespace

TEST(VideoConnection, AReceiverThatFallsBehindLosesUnitsUpToAKeyFrameWithinItsBound)
{
    StalledReceiver receiver(QHostAddress::LocalHost);
    Listener listener;
    // No stream is attached, so the only units on this connection are those pushed by hand below.
    auto connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), nullptr);
    connection->setPort(receiver.port());
    connection->setDelegate(&listener);
    connection->setPacesCapture(false);
    connection->startMrror();
    ASSERT_TRUE(waitUntil([&] { return listener.states == std::vector<int> {1}; }));
    const VideoConnection::QueueBound bound = connection->queueBound();
    EXPECT_EQ(bound.units, 40u);
    EXPECT_EQ(bound.bytes, 8u * 1024 * 1024);

    // 400 units of 64 KiB (25 MiB) to a receiver that reads nothing.
    constexpr int kUnit = 64 * 1024;
    // The block gets number 0, the key frame 1 and the frames 2 to 400. The unit bound is reached
    // well before the byte bound, as 40 units of 64 KiB are only 2.5 MiB.
    int number = 0;
    int refused = 0;
    std::size_t mostSeen = 0;
    connection->pushVideoUnit(numberedUnit(VideoUnit::Kind::Configuration, number++, 32));
    for (int i = 0; i < 400; ++i) {
        // A push returns true when the unit was refused, so adding the results counts the
        // refusals.
        refused += connection->pushVideoUnit(numberedUnit(i == 0 ? VideoUnit::Kind::KeyFrame : VideoUnit::Kind::Frame, number++, kUnit));
        mostSeen = std::max(mostSeen, connection->socketWriteQueueCount());
        if (i % 20 == 0)
            waitUntil([] { return false; }, 5); // the socket and its write reports move on
    }
    EXPECT_LE(mostSeen, bound.units);
    EXPECT_TRUE(connection->isCatchingUp());
    EXPECT_GT(refused, 0);
    // The block pushed before the loop is not in the count, so this also shows that it was
    // accepted.
    EXPECT_EQ(std::size_t(refused), connection->queueStats().droppedUnits);
    EXPECT_LE(connection->queueStats().mostQueuedUnits, bound.units);
    EXPECT_LE(connection->queueStats().mostQueuedBytes, bound.bytes);
    EXPECT_FALSE(connection->holdsBackFrames()) << "an extra receiver never holds the capture back";
    EXPECT_FALSE(connection->takeKeyFrameRequest()) << "no key frame while the queue is still full";

    // A new configuration block while behind is kept for the key frame; frames are still dropped.
    EXPECT_TRUE(connection->pushVideoUnit(numberedUnit(VideoUnit::Kind::Configuration, 9000, 32)));
    // The receiver reads again: once the queue has drained, one key frame is asked for.
    receiver.startReading();
    // A successful call inside the wait uses the request up, which is why the next call must give
    // false. The wait is long because the backlog has to pass through a very small receive buffer.
    ASSERT_TRUE(waitUntil([&] { return connection->takeKeyFrameRequest(); }, 10000));
    EXPECT_FALSE(connection->takeKeyFrameRequest()) << "asked once";
    // A plain frame is still refused, because it would build on pictures that were dropped. Only
    // the key frame on the next line ends the catching up.
    EXPECT_TRUE(connection->pushVideoUnit(numberedUnit(VideoUnit::Kind::Frame, 9001, 100)));
    EXPECT_FALSE(connection->pushVideoUnit(numberedUnit(VideoUnit::Kind::KeyFrame, 9002, 100)));
    EXPECT_FALSE(connection->isCatchingUp());
    EXPECT_FALSE(connection->pushVideoUnit(numberedUnit(VideoUnit::Kind::Frame, 9003, 100)));

    // What arrived: an unbroken run from the start, then the block, the key frame and what follows.
    const auto numbered = [&] {
        std::vector<std::pair<std::uint16_t, int>> out;
        for (const CollectedUnit& u : receiver.units()) {
            int n = 0;
            std::memcpy(&n, u.payload().constData(), sizeof n);
            out.emplace_back(u.type(), n);
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !numbered().empty() && numbered().back().second == 9003; }));
    const auto units = numbered();
    std::size_t run = 0;
    // A unit belongs to the run while its number equals its index, so a gap ends it. The 9000
    // numbers can never match an index here.
    while (run < units.size() && units[run].second == int(run))
        ++run;
    EXPECT_GT(run, 1u);
    // The three are the kept block 9000, the key frame 9002 and the frame 9003. The refused 9001
    // must not show up.
    ASSERT_EQ(units.size(), run + 3) << "whole units only, nothing between the run and the key frame";
    EXPECT_EQ(units[run], std::make_pair(std::uint16_t(VideoPacketHeader::ScreenConfiguration), 9000));
    EXPECT_EQ(units[run + 1].second, 9002);
    EXPECT_EQ(units[run + 2].second, 9003);
    connection->stopMirror();
}
