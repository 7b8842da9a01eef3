// The reverse-cast stream: units cut out of reads however they fall, the limits on lengths and on
// the buffer, and the pull from a receiver's port into the screen decoder (room-camera units never
// reach it).
#include "media/H264Decoder.h"
#include "preview/QXReverseCastServer.h"
#include "preview/ReverseCastReassembly.h"

#include "platform/testing/FakeTiming.h"
#include "SimPatternEncoder.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace quorix {
namespace {

QByteArray unit(int32_t type, const QByteArray& payload, std::optional<int32_t> length = std::nullopt)
{
    QByteArray header(int(ReverseCastReassembly::kHeaderSize), '\0');
    const int32_t n = length ? *length : int32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        header[i] = char((uint32_t(n) >> (8 * i)) & 0xff);
    header[4] = char(type & 0xff);
    header[5] = char((type >> 8) & 0xff);
    return header + payload;
}

struct Units {
    explicit Units(ReverseCastReassembly& r)
    {
        r.onVideo = [this](const uint8_t* p, int32_t n, int32_t type) {
            video.emplace_back(type, QByteArray(reinterpret_cast<const char*>(p), n));
        };
        r.onAudio = [this](const uint8_t*, int32_t n, int32_t kind) { audio.emplace_back(kind, n); };
    }
    std::vector<std::pair<int32_t, QByteArray>> video;
    std::vector<std::pair<int32_t, int32_t>> audio;
};

void feed(ReverseCastReassembly& r, const QByteArray& bytes)
{
    r.handleMessage(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

TEST(ReverseCastReassembly, CutsUnitsOutOfReadsHoweverTheyFall)
{
    ReverseCastReassembly r;
    Units got(r);
    feed(r, unit(0x100, "config") + unit(0x101, "frame-1"));
    const QByteArray split = unit(0x101, "frame-2") + unit(0x202, "sound") + unit(0x103, "other") + unit(0x101, {});
    feed(r, split.left(50));
    feed(r, split.mid(50, 80));
    EXPECT_EQ(got.video.size(), 2u) << "nothing before the third read completes the unit";
    feed(r, split.mid(130));
    ASSERT_EQ(got.video.size(), 3u);
    EXPECT_EQ(got.video[0], std::make_pair(int32_t(0x100), QByteArray("config")));
    EXPECT_EQ(got.video[1], std::make_pair(int32_t(0x101), QByteArray("frame-1")));
    EXPECT_EQ(got.video[2], std::make_pair(int32_t(0x101), QByteArray("frame-2")));
    EXPECT_EQ(got.audio, (std::vector<std::pair<int32_t, int32_t>>{{4, 5}}));
    EXPECT_EQ(r.buffered(), 0u) << "unknown types and empty units are skipped whole";
}

TEST(ReverseCastReassembly, ImplausibleLengthsCostOneByteAndTheBufferStaysBounded)
{
    for (const int32_t bad : {ReverseCastReassembly::kMaxPayload + 1, -1}) {
        ReverseCastReassembly r;
        Units got(r);
        feed(r, unit(0x101, {}, bad).left(128));
        EXPECT_EQ(r.resyncBytes(), 1) << bad;
        EXPECT_EQ(r.buffered(), 127u);
    }
    ReverseCastReassembly r;
    Units got(r);
    feed(r, unit(0x101, {}, ReverseCastReassembly::kMaxPayload)); // the largest unit is waited for
    EXPECT_EQ(r.resyncBytes(), 0);
    EXPECT_EQ(r.buffered(), 128u);
    feed(r, QByteArray(int(ReverseCastReassembly::kMaxPayload), 'x'));
    ASSERT_EQ(got.video.size(), 1u);
    EXPECT_EQ(got.video[0].second.size(), ReverseCastReassembly::kMaxPayload);

    feed(r, unit(0x101, {}, 1000).left(128));
    feed(r, QByteArray(int(ReverseCastReassembly::kMaxBuffer), 'y'));
    EXPECT_EQ(r.overflows(), 1);
    EXPECT_EQ(r.buffered(), 0u) << "a read over 2 MiB empties the buffer";
    feed(r, unit(0x100, "again"));
    EXPECT_EQ(got.video.back().second, QByteArray("again"));
}

// A receiver's port 51035 on loopback that sends what it is given to the first client.
class ReverseCastSource : public QObject {
public:
    ReverseCastSource() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost)); }
    void send(const QByteArray& bytes)
    {
        ASSERT_TRUE(test::waitUntil([&] { return server.hasPendingConnections() || client; }));
        if (!client)
            client = server.nextPendingConnection();
        client->write(bytes);
        client->flush();
    }
    QTcpServer server;
    QTcpSocket* client = nullptr;
};

TEST(QXReverseCastServer, PullsTheReceiversScreenIntoTheDecoderAndLeavesTheCameraOut)
{
    test::FakeTiming timing;
    H264Decoder::Options options;
    options.acceptSender = [](std::string_view ip) { return ip == "127.0.0.1"; };
    auto decoder = std::make_shared<H264Decoder>(options, timing.timing());

    QXReverseCastServer server(decoder, 0);
    QString error;
    EXPECT_FALSE(server.startReceiveMirror(QString(), &error));
    EXPECT_EQ(error, QStringLiteral("IP address cannot be nil or empty."));
    EXPECT_FALSE(server.isPulling());

    ReverseCastSource source;
    QXReverseCastServer pull(decoder, source.server.serverPort());
    ASSERT_TRUE(pull.startReceiveMirror(QStringLiteral("127.0.0.1"), &error));
    sim::SimPatternEncoder encoder({.width = 320, .height = 240, .fps = 30, .keyint = 30});
    QByteArray stream = unit(0x100, encoder.configuration());
    for (int i = 0; i < 8; ++i)
        stream += unit(0x101, encoder.nextFrame());
    // A room-camera configuration block would reset the screen decoder if it reached it.
    stream += unit(0x200, encoder.configuration()) + unit(0x201, encoder.nextFrame());
    source.send(stream);
    ASSERT_TRUE(test::waitUntil([&] {
        pull.handle()->flush();
        return decoder->decodedPictures() >= 8;
    }));
    EXPECT_TRUE(decoder->hasSession()) << "camera units did not suspend the screen decoder";
    test::waitUntil([] { return false; }, 100);
    pull.handle()->flush();
    EXPECT_EQ(decoder->decodedPictures(), 8u);

    pull.stopReceiveMirror();
    EXPECT_FALSE(pull.isPulling());
    ASSERT_TRUE(test::waitUntil([&] { return source.client->state() != QAbstractSocket::ConnectedState; }))
        << "the connection closes with the pull";
}

} // namespace
} // namespace quorix
