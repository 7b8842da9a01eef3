// Video connections against a TCP sink on loopback, with a capture stream over a synthetic screen.
#include "VideoTestSupport.h"

#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"
#include "cast/video/VideoSockListManager.h"

#include "protocol/VideoPacketHeader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

namespace {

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

    Listener listener;
    std::vector<int> codes;
    auto connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    connection->setPort(sink.port());
    connection->setDelegate(&listener);
    connection->setMonitorCallback([&](std::int32_t code) { codes.push_back(code); });
    connection->startMrror();
    ASSERT_TRUE(waitUntil([&] { return listener.states == std::vector<int> {1}; }));
    EXPECT_TRUE(VideoSockListManager::getInstance().findVideoSockByDev(QStringLiteral("127.0.0.1")));

    stream->startScreenCapture();
    ASSERT_TRUE(waitUntil([&] { return sink.units().size() >= 4; }));
    const auto units = sink.units();
    EXPECT_EQ(units[0].type(), VideoPacketHeader::ScreenConfiguration);
    EXPECT_TRUE(holdsIdr(units[1].payload()));
    EXPECT_TRUE(headersWellFormed(units));

    // The receiver closes: -1, state 0, gone from the list and from the forwarder.
    for (auto* peer : sink.peers)
        peer->close();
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
    EXPECT_TRUE(idle->isBusy());

    a->startMrror();
    b->startMrror();
    ASSERT_TRUE(waitUntil([&] { return stream->sinkCount() == 2; }));
    a->stopMirror();
    ASSERT_TRUE(waitUntil([&] { return !a->isBusy(); }));
    EXPECT_TRUE(codesA.empty()) << "a stop that was asked for is not reported";

    stream->startScreenCapture();
    ASSERT_TRUE(waitUntil([&] { return sink.units().size() >= 2; }));
    screens->state->alive = false; // the display goes away
    ASSERT_TRUE(waitUntil([&] { return !b->isBusy(); }));
    EXPECT_EQ(codesB, std::vector<int> {-1});
}

TEST(VideoSockListManager, MainSocketCountIsReadableFromAnyThread)
{
    auto& list = VideoSockListManager::getInstance();
    list.clearVideoSockList();
    EXPECT_EQ(list.getMainVideoSockQueueCount(), 0u);
    auto sock = net::AsyncSocket::create(nullptr);
    list.addVideoSock(sock, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(list.findVideoSockByDev(QStringLiteral("10.0.0.9")), sock);
    std::atomic<std::size_t> seen {99};
    std::thread reader([&] { seen = list.getMainVideoSockQueueCount(); });
    reader.join();
    EXPECT_EQ(seen, 0u);
    list.setCurrentHostResolver([] { return QStringLiteral("10.0.0.1"); });
    list.addVideoSock(net::AsyncSocket::create(nullptr), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(list.getVideoSockList().size(), 2u);
    list.removeVideoSock(QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(list.findVideoSockByDev(QStringLiteral("10.0.0.9")));
    list.setCurrentHostResolver(nullptr);
    list.clearVideoSockList();
}
