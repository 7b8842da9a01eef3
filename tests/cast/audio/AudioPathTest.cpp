// The cast sound end to end: float32 PCM datagrams into the listener, RTP packets out to receivers'
// data ports, decoded again with fdk-aac. Runs in a network namespace of its own so that the fixed
// port 51066 is the process's alone; without one (not root) the tests skip and say so.
#include "cast/audio/AudioConnection.h"
#include "cast/audio/AudioStream.h"

#include "AudioTestSignals.h"
#include "model/QuorixGlobal.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

// Lets the socket thread finish closing what the test released before the process exits: the
// facility's thread outlives main() and must not meet the application object going away.
void settleSockets() { waitUntil([] { return false; }, 50); }

// A receiver's data port: collects every datagram.
struct RtpSink {
    QUdpSocket socket;
    std::vector<QByteArray> packets;
    RtpSink()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                packets.push_back(socket.receiveDatagram().data());
        });
    }
    quint16 port() const { return socket.localPort(); }
};

class AudioPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!quorix::test::enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root) for the listener's fixed port 51066";
        QuorixGlobal::setIsPauseCast(false);
        stream = AudioStream::create();
        stream->setDelegate(stream->multiDelegate());
        stream->start();
        ASSERT_TRUE(stream->isListening());
    }
    void TearDown() override
    {
        QuorixGlobal::setIsPauseCast(false);
        if (stream)
            stream->stop();
        settleSockets();
    }

    std::shared_ptr<AudioConnection> connect(const RtpSink& sink)
    {
        auto c = std::make_shared<AudioConnection>(QStringLiteral("127.0.0.1"), sink.port(), stream);
        stream->addMultiDelegate(c);
        return c;
    }

    // Sends `count` datagrams of 220 float stereo frames of a 1 kHz sine, paced like the driver (one
    // every 5 ms, which is how long they play): faster, a listener that a busy machine holds up for a
    // moment finds its socket's buffer overrun and datagrams lost.
    void sendSine(int count, const QString& host = QStringLiteral("127.0.0.1"))
    {
        QUdpSocket out;
        const quint16 port = stream->audioUdpServer()->localPort();
        for (int i = 0; i < count; ++i) {
            const QByteArray pcm = test::floatStereoSine(220, long(i) * 220);
            ASSERT_EQ(pcm.size(), 1760);
            ASSERT_EQ(out.writeDatagram(pcm, QHostAddress(host), port), 1760);
            waitUntil([] { return false; }, 5);
        }
    }

    // Decodes every packet's payload; checks each gives 480 stereo samples.
    std::vector<std::vector<int16_t>> decodeAll(const std::vector<QByteArray>& packets)
    {
        test::AacEldDecoder decoder;
        EXPECT_TRUE(decoder.ok());
        std::vector<std::vector<int16_t>> frames;
        for (const auto& p : packets) {
            auto pcm = decoder.decode(p.mid(12));
            EXPECT_EQ(pcm.size(), 960u);
            EXPECT_EQ(decoder.channels(), 2);
            frames.push_back(std::move(pcm));
        }
        return frames;
    }

    std::shared_ptr<AudioStream> stream;
};

} // namespace

TEST_F(AudioPathTest, ListensOnLoopbackOnly)
{
    EXPECT_EQ(stream->audioUdpServer()->localHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stream->audioUdpServer()->localPort(), 51066);

    RtpSink sink;
    auto conn = connect(sink);
    sendSine(20, QStringLiteral("127.0.0.2"));
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(sink.packets.empty());
}

TEST_F(AudioPathTest, HundredDatagramsGiveFortyFiveRtpPacketsOfTheTone)
{
    RtpSink sink;
    auto conn = connect(sink);
    sendSine(100);
    ASSERT_TRUE(waitUntil([&] { return sink.packets.size() >= 45; }));
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(sink.packets.size(), 45u);
    EXPECT_EQ(stream->fdkEncoder()->pendingBytes(), 88000 - 45 * 1920);

    for (size_t i = 0; i < sink.packets.size(); ++i) {
        const QByteArray& p = sink.packets[i];
        ASSERT_GT(p.size(), 12);
        ASSERT_LE(p.size(), 2048);
        EXPECT_EQ(p.left(2).toHex(' '), QByteArray("80 60"));
        EXPECT_EQ(quint16((uchar(p[2]) << 8) | uchar(p[3])), i) << "packet " << i;
        EXPECT_EQ(p.mid(8, 4).toHex(' '), QByteArray("01 00 00 00"));
    }
    const auto frames = decodeAll(sink.packets);
    for (size_t i = 2; i < frames.size(); ++i)
        EXPECT_GT(test::toneShare(test::leftChannel(frames[i]), 1000.0), 0.9) << "frame " << i;
}

TEST_F(AudioPathTest, PausedCastSendsSilenceAtTheNormalRate)
{
    RtpSink sink;
    auto conn = connect(sink);
    QuorixGlobal::setIsPauseCast(true);
    sendSine(100);
    ASSERT_TRUE(waitUntil([&] { return sink.packets.size() >= 45; }));
    std::vector<double> all;
    for (const auto& f : decodeAll(sink.packets)) {
        const auto left = test::leftChannel(f);
        all.insert(all.end(), left.begin(), left.end());
    }
    EXPECT_LT(test::dbfs(all), -60.0);
    // The pause mark alone does not silence the sound.
    EXPECT_FALSE(stream->getPauseMark());
}

TEST_F(AudioPathTest, TwoReceiversGetTheSamePackets)
{
    RtpSink a, b;
    auto ca = connect(a);
    auto cb = connect(b);
    sendSine(30);
    ASSERT_TRUE(waitUntil([&] { return a.packets.size() >= 13 && b.packets.size() >= 13; }));
    EXPECT_EQ(a.packets, b.packets);
}

TEST_F(AudioPathTest, SequenceCountsEveryFrameAndOversizedFramesAreDropped)
{
    RtpSink sink;
    stream->gotAACEncodedData(QByteArray(100, 'a')); // seq 0, no receiver yet
    auto conn = connect(sink);
    stream->gotAACEncodedData(QByteArray(2037, 'b')); // seq 1, too long: dropped
    stream->gotAACEncodedData(QByteArray(2036, 'c')); // seq 2
    ASSERT_TRUE(waitUntil([&] { return !sink.packets.empty(); }));
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].size(), 2048);
    EXPECT_EQ(sink.packets[0].mid(2, 2).toHex(), QByteArray("0002"));
    EXPECT_EQ(stream->seqno(), 3);
}

TEST_F(AudioPathTest, SequenceWrapsFrom65535ToZero)
{
    for (int i = 0; i < 65535; ++i)
        stream->gotAACEncodedData(QByteArray(4, 'z')); // no receiver: numbers used, nothing sent
    RtpSink sink;
    auto conn = connect(sink);
    stream->gotAACEncodedData(QByteArray(4, 'a'));
    stream->gotAACEncodedData(QByteArray(4, 'b'));
    ASSERT_TRUE(waitUntil([&] { return sink.packets.size() == 2; }));
    EXPECT_EQ(sink.packets[0].mid(2, 2).toHex(), QByteArray("ffff"));
    EXPECT_EQ(sink.packets[1].mid(2, 2).toHex(), QByteArray("0000"));
}

TEST_F(AudioPathTest, DataPortIsTakenModulo65536AndAGoneConnectionGetsNothing)
{
    RtpSink sink;
    auto conn = std::make_shared<AudioConnection>(QStringLiteral("127.0.0.1"), qint64(sink.port()) + 65536 * 2, stream);
    EXPECT_EQ(conn->port(), sink.port());
    stream->addMultiDelegate(conn);
    stream->gotAACEncodedData(QByteArray(10, 'x'));
    ASSERT_TRUE(waitUntil([&] { return sink.packets.size() == 1; }));
    conn.reset();
    stream->gotAACEncodedData(QByteArray(10, 'y'));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(sink.packets.size(), 1u);
}

TEST(AudioStreamStartTest, BusyPortLeavesTheCastWithoutSound)
{
    QUdpSocket squatter;
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, 0));
    auto stream = AudioStream::create();
    stream->setListenPort(squatter.localPort());
    stream->start();
    EXPECT_FALSE(stream->isListening());
    stream->stop();
    settleSockets();
}

// A re-cast stops one stream and starts the next at once: the new one gets the port.
TEST(AudioStreamStartTest, NextStreamTakesThePortAtOnce)
{
    auto first = AudioStream::create();
    first->setListenPort(0);
    first->start();
    ASSERT_TRUE(first->isListening());
    const quint16 port = first->audioUdpServer()->localPort();
    for (int i = 0; i < 5; ++i) {
        first->stop();
        auto next = AudioStream::create();
        next->setListenPort(port);
        next->start();
        ASSERT_TRUE(next->isListening()) << "round " << i;
        first = next;
    }
    first->stop();
    settleSockets();
}