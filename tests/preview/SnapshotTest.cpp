// Snapshots of a receiver that does not stream: the datagrams joined into images (the first after
// the start never shown, gaps spoiling one image, one- and two-datagram images, short and lying
// datagrams dropped, the 8 MiB cap), and the poller asking every 200 ms and hearing the receiver only.
#include "preview/ImageLoader.h"
#include "preview/SnapshotReassembly.h"

#include "platform/testing/FakeTiming.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <thread>

namespace quorix {
namespace {

using namespace std::chrono_literals;

QByteArray be(uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

QByteArray datagram(uint32_t sequence, uint32_t last, uint32_t total, const QByteArray& payload, uint32_t type = 1,
                    int64_t payloadLength = -1)
{
    return be(type) + be(0) + be(0) + be(0) + be(total) + be(sequence) + be(last) + be(0) + be(0)
           + be(payloadLength < 0 ? uint32_t(payload.size()) : uint32_t(payloadLength)) + be(90) + payload;
}

// An image cut into `parts` datagrams.
std::vector<QByteArray> image(const QByteArray& jpeg, int parts)
{
    std::vector<QByteArray> out;
    const qsizetype step = (jpeg.size() + parts - 1) / parts;
    for (int i = 0; i < parts; ++i)
        out.push_back(datagram(uint32_t(i), uint32_t(parts - 1), uint32_t(jpeg.size()), jpeg.mid(i * step, step)));
    return out;
}

const QByteArray kJpeg = QByteArray("\xff\xd8", 2) + QByteArray(100, 'j') + QByteArray("\xff\xd9", 2);

int shown(SnapshotReassembly& r, const std::vector<QByteArray>& datagrams)
{
    int n = 0;
    for (const QByteArray& d : datagrams)
        if (const auto picture = r.take(d)) {
            EXPECT_EQ(*picture, kJpeg);
            ++n;
        }
    return n;
}

TEST(SnapshotReassembly, JoinsImagesInOrderAndShowsOnlyCompleteOnes)
{
    SnapshotReassembly r;
    EXPECT_EQ(shown(r, image(kJpeg, 3)), 0) << "the first image after the start is never shown";
    EXPECT_EQ(shown(r, image(kJpeg, 3)), 1);
    EXPECT_EQ(r.rotation(), 90);
    EXPECT_EQ(shown(r, image(kJpeg, 1)), 1) << "one datagram";
    EXPECT_EQ(shown(r, image(kJpeg, 2)), 1) << "two datagrams";

    auto gap = image(kJpeg, 4);
    gap.erase(gap.begin() + 1);
    EXPECT_EQ(shown(r, gap), 0) << "a lost datagram spoils its image";
    EXPECT_EQ(shown(r, image(kJpeg, 3)), 1) << "the next image is whole again";

    auto unfinished = image(kJpeg, 3);
    unfinished.pop_back();
    EXPECT_EQ(shown(r, unfinished), 0);
    EXPECT_EQ(shown(r, image(kJpeg, 2)), 1) << "an image without its final datagram gives way to the next";

    QByteArray notJpeg = kJpeg;
    notJpeg.back() = 'x';
    EXPECT_EQ(r.take(datagram(0, 0, uint32_t(notJpeg.size()), notJpeg)), std::nullopt);
    EXPECT_EQ(r.take(datagram(0, 0, 999, kJpeg)), std::nullopt) << "length differs from the announced total";
    EXPECT_EQ(r.take(datagram(0, 0, uint32_t(kJpeg.size()), kJpeg, 2)), std::nullopt) << "type 2";
    EXPECT_EQ(shown(r, image(kJpeg, 1)), 1);
}

TEST(SnapshotReassembly, DropsShortAndLyingDatagramsAndCapsAnImage)
{
    SnapshotReassembly r;
    shown(r, image(kJpeg, 1)); // past the first image
    const auto parts = image(kJpeg, 2);
    EXPECT_EQ(r.take(parts[0]), std::nullopt);
    EXPECT_EQ(r.take(parts[1].left(43)), std::nullopt) << "shorter than the header";
    EXPECT_EQ(r.take(datagram(1, 1, uint32_t(kJpeg.size()), kJpeg.mid(52), 1, 5000)), std::nullopt)
        << "a payload length beyond the datagram";
    EXPECT_EQ(r.dropped(), 2);
    EXPECT_EQ(r.take(parts[1]), kJpeg) << "the dropped datagrams changed nothing";

    const QByteArray chunk(60000, 'c');
    const int count = int(SnapshotReassembly::kMaxImage / chunk.size()) + 2;
    std::optional<QByteArray> big;
    for (int i = 0; i < count; ++i)
        big = r.take(datagram(uint32_t(i), uint32_t(count - 1), uint32_t(count * chunk.size()), chunk));
    EXPECT_EQ(big, std::nullopt);
    EXPECT_LE(r.collected(), SnapshotReassembly::kMaxImage);
    EXPECT_EQ(shown(r, image(kJpeg, 2)), 1);
}

// A receiver's snapshot port on loopback: answers each request with the next image in two datagrams.
class SnapshotServer {
public:
    explicit SnapshotServer(const QString& address)
    {
        EXPECT_TRUE(socket.bind(QHostAddress(address), 0));
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 port = 0;
                QByteArray request(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(request.data(), request.size(), &from, &port);
                requests.push_back(request);
                for (const QByteArray& d : image(kJpeg, 2))
                    socket.writeDatagram(d, from, port);
            }
        });
    }
    QUdpSocket socket;
    std::vector<QByteArray> requests;
};

TEST(ImageLoader, AsksEvery200MsAndShowsTheReceiversImagesOnly)
{
    test::FakeTiming timing;
    SnapshotServer receiver(QStringLiteral("127.0.0.1"));
    std::vector<QByteArray> images;
    ImageLoader loader(QStringLiteral("127.0.0.1"), [&](const QByteArray& jpeg) { images.push_back(jpeg); },
                       timing.timing(), receiver.socket.localPort());
    loader.start();
    ASSERT_TRUE(test::waitUntil([&] { return receiver.requests.size() == 1; })) << "the first request goes out at once";
    EXPECT_EQ(receiver.requests[0].size(), 50);
    EXPECT_EQ(receiver.requests[0].mid(20, 12), QByteArray("getScreenCap"));
    timing.advance(199ms);
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(receiver.requests.size(), 1u);
    timing.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return images.size() == 1; })) << "the second image is shown";
    EXPECT_EQ(receiver.requests.size(), 2u);

    // Another host answering in the receiver's place is not heard.
    SnapshotServer impostor(QStringLiteral("127.0.0.3"));
    for (const QByteArray& d : image(QByteArray("\xff\xd8 other \xff\xd9"), 1))
        impostor.socket.writeDatagram(d, QHostAddress::LocalHost, loader.localPort());
    ASSERT_TRUE(test::waitUntil([&] { return loader.refused() >= 1; })) << "refused at the socket";
    test::waitUntil([] { return false; }, 100);
    loader.stop();
    timing.advance(1000ms);
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(receiver.requests.size(), 2u) << "no request after the stop";
    EXPECT_EQ(images.size(), 1u);
}

// A flood from the receiver's own address while the main thread is busy: no more than kMaxPending
// datagrams wait for the main thread; the rest are refused at the socket.
TEST(ImageLoader, AFloodWaitsBoundedForTheMainThread)
{
    test::FakeTiming timing;
    SnapshotServer receiver(QStringLiteral("127.0.0.1"));
    ImageLoader loader(QStringLiteral("127.0.0.1"), [](const QByteArray&) {}, timing.timing(), receiver.socket.localPort());
    loader.start();
    ASSERT_TRUE(test::waitUntil([&] { return receiver.requests.size() == 1; }));
    test::waitUntil([] { return false; }, 100); // the answer to the first request is in

    // A lying payload length makes every handled datagram count as dropped by the reassembly.
    const QByteArray lying = datagram(1, 1, 10, QByteArray(8, 'x'), 1, 5000);
    const int64_t before = loader.reassembly().dropped();
    QUdpSocket flood;
    constexpr int kFlood = 3 * ImageLoader::kMaxPending;
    for (int sent = 0; sent < kFlood;) {
        for (int i = 0; i < 100; ++i, ++sent)
            flood.writeDatagram(lying, QHostAddress::LocalHost, loader.localPort());
        // The socket thread takes them in while this thread handles nothing.
        const auto until = std::chrono::steady_clock::now() + 50ms;
        while (loader.refused() + ImageLoader::kMaxPending < sent - 150 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (loader.pendingDatagrams() < ImageLoader::kMaxPending && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(loader.pendingDatagrams(), ImageLoader::kMaxPending) << "no more wait, however many come";
    EXPECT_GT(loader.refused(), 0) << "the rest refused at the socket (or lost in the kernel)";
    ASSERT_TRUE(test::waitUntil([&] { return loader.reassembly().dropped() - before >= ImageLoader::kMaxPending; }))
        << loader.reassembly().dropped() - before << " handled, " << loader.refused() << " refused";
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(loader.pendingDatagrams(), 0) << "all were handed on";
    loader.stop();
}

} // namespace
} // namespace quorix
