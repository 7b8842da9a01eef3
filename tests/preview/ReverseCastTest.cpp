// The reverse-cast stream: units cut out of reads however they fall, the limits on lengths and on
// the buffer, and the pull from a receiver's port into the screen decoder (room-camera units never
// reach it).
#include "media/H264Decoder.h"
#include "preview/QXReverseCastServer.h"
#include "preview/ReverseCastReassembly.h"

#include "platform/testing/FakeTiming.h"
#include "LogCapture.h"
#include "SimPatternEncoder.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <optional>

namespace quorix {
namespace {

// Builds one unit as the receiver sends it: a 128-byte header and then the payload. Bytes 0 to 3
// hold the length and bytes 4 and 5 the type, low byte first; the rest stays zero. Passing a
// length makes the header claim something other than the payload's size, which is how the tests
// forge bad or unfinished units.
QByteArray unit(int32_t type, const QByteArray& payload, std::optional<int32_t> length = std::nullopt)
{
    QByteArray header(int(ReverseCastReassembly::kHeaderSize), '\0');
    const int32_t n = length ? *length : int32_t(payload.size());
    // For 300000, which is 0x493E0, this writes E0 93 04 00. The cast keeps sign extension out of
    // the shifts; -1 becomes four FF bytes.
    for (int i = 0; i < 4; ++i)
        header[i] = char((uint32_t(n) >> (8 * i)) & 0xff);
    header[4] = char(type & 0xff);
    header[5] = char((type >> 8) & 0xff);
    return header + payload;
}

// Records what a reassembly hands on, copying each video payload, as the pointer may not stay
// valid after the call. The callbacks capture this, so the object must stay in place while r is
// fed.
struct Units {
    explicit Units(ReverseCastReassembly& r)
    {
        r.onVideo = [this](const uint8_t* p, int32_t n, int32_t type) {
            video.emplace_back(type, QByteArray(reinterpret_cast<const char*>(p), n));
        };
        // Audio is kept as kind and size; the 0x202 unit in the next test is expected as kind 4
        // with its 5 bytes.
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
    // Four units of 135, 133, 133 and 128 bytes. The first cut, at 50, falls inside a header; the
    // second, at 130, falls two bytes into the first payload.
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

TEST(ReverseCastReassembly, ImplausibleLengthsCostOneByteAndTheLargestUnitIsWaitedFor)
{
    // One value just over the limit and one just below zero. Dropping one byte leaves 127 of the
    // 128, too few for another header, so the search stops there until more arrives.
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
    EXPECT_EQ(r.buffered(), 0u);
}

// A stream of 400 units, from empty ones to the largest, each payload telling its place.
struct Stream {
    // The sizes come from a generator with a fixed seed, so each run makes the same stream.
    Stream()
    {
        uint32_t state = 12345;
        for (int i = 0; i < 400; ++i) {
            state = state * 1664525u + 1013904223u;
            int size = int(state >> 20); // up to 4 KiB
            // The first matching rule wins. Units 0, 97, 194, 291 and 388 are at most 255 bytes
            // below the limit, other multiples of 13 have 60000 to 125535 bytes, and other
            // multiples of 31 are empty.
            if (i % 97 == 0)
                size = ReverseCastReassembly::kMaxPayload - int(state >> 24);
            else if (i % 13 == 0)
                size = 60000 + int(state >> 16);
            else if (i % 31 == 0)
                size = 0;
            // Multiples of 41 are audio; among the rest, multiples of 7 get 0x100 and the others
            // 0x101. Unit 0 is therefore a nearly full-size audio unit.
            const int32_t type = i % 41 == 0 ? 0x202 : (i % 7 == 0 ? 0x100 : 0x101);
            QByteArray payload(size, char('a' + i % 26));
            // The place in the first four bytes tells units apart that happen to share a fill
            // letter and a size.
            if (size >= 4)
                std::memcpy(payload.data(), &i, 4);
            bytes += unit(type, payload);
            // Audio goes to another callback and empty units are not handed on, so neither belongs
            // in the list to compare with.
            if (type != 0x202 && size > 0)
                video.emplace_back(type, payload);
        }
    }
    QByteArray bytes;
    std::vector<std::pair<int32_t, QByteArray>> video;
};

// Compares the units handed on with the stream's as they come, without keeping them.
struct InOrder {
    // The list is held by reference and must outlive the reads. A match moves next on and a
    // mismatch leaves it, so one lost unit makes the units after it count as wrong too.
    InOrder(ReverseCastReassembly& r, const std::vector<std::pair<int32_t, QByteArray>>& want) : want(want)
    {
        r.onVideo = [this](const uint8_t* p, int32_t n, int32_t type) {
            if (next < this->want.size() && this->want[next].first == type
                && this->want[next].second == QByteArrayView(reinterpret_cast<const char*>(p), n))
                ++next;
            else
                ++wrong;
        };
    }
    const std::vector<std::pair<int32_t, QByteArray>>& want;
    size_t next = 0;
    int wrong = 0;
};

TEST(ReverseCastReassembly, EveryUnitArrivesOnceInOrderWhateverTheReadSize)
{
    const Stream stream;
    // The sizes sit around the edges: a single byte, one less and one more than a header, one less
    // and one more than 2 MiB, and a read of over 4 MiB that can hold many units at once.
    for (const qsizetype read : {qsizetype(1), qsizetype(127), qsizetype(129), qsizetype(4096), qsizetype(65536),
                                 qsizetype(0x1FFFFF), qsizetype(0x200001), qsizetype(4 * 1024 * 1024 + 65535)}) {
        ReverseCastReassembly r;
        InOrder got(r, stream.video);
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.bytes.constData());
        for (qsizetype at = 0; at < stream.bytes.size(); at += read) {
            r.handleMessage(bytes + at, size_t(std::min(read, stream.bytes.size() - at)));
            // Checked after each read, so the buffer has to stay below its limit throughout and
            // not just at the end.
            ASSERT_LT(r.buffered(), ReverseCastReassembly::kMaxBuffer) << "read " << read;
        }
        EXPECT_EQ(got.next, stream.video.size()) << "read " << read;
        EXPECT_EQ(got.wrong, 0) << "read " << read;
        EXPECT_EQ(r.resyncBytes(), 0) << "read " << read;
        EXPECT_EQ(r.buffered(), 0u) << "read " << read;
    }
}

TEST(ReverseCastReassembly, ACorruptHeaderCostsOnlyTheBytesUpToTheNextHeader)
{
    QByteArray noise(300, '\0');
    uint32_t state = 99;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    // Each of these is put between good units. The first four bytes of the noise case read as the
    // length 0x7FFFFFFF, so its start cannot pass for a header.
    const struct {
        const char* name;
        QByteArray corrupt;
    } cases[] = {
        {"negative length", unit(0x101, QByteArray(40, 'n'), -5)},
        {"length over the limit", unit(0x101, QByteArray(40, 'o'), ReverseCastReassembly::kMaxPayload + 1)},
        {"a header of ones", QByteArray(128, '\xff')},
        {"noise", QByteArray("\xff\xff\xff\x7f", 4) + noise},
        {"a header cut short", unit(0x101, {}, -1).left(70)},
    };
    for (const auto& c : cases) {
        // The last size is larger than the stream, which then comes in one call.
        for (const qsizetype read : {qsizetype(1), qsizetype(7), qsizetype(1) << 30}) {
            std::vector<std::pair<int32_t, QByteArray>> want;
            QByteArray bytes;
            for (int i = 0; i < 12; ++i) {
                // Small units: their lengths read at an offset into a header look plausible.
                const QByteArray payload = QByteArray::number(i) + QByteArray(i * 37, 'p');
                // Both types come through onVideo, so one list holds them in the order sent.
                const int32_t type = i % 2 ? 0x101 : 0x201;
                bytes += unit(type, payload);
                want.emplace_back(type, payload);
                // Placed after the sixth unit, so that six good units before it and six after it
                // must still arrive.
                if (i == 5)
                    bytes += c.corrupt;
            }
            ReverseCastReassembly r;
            InOrder got(r, want);
            for (qsizetype at = 0; at < bytes.size(); at += read)
                feed(r, bytes.mid(at, read));
            EXPECT_EQ(got.next, want.size()) << c.name << ", read " << read;
            EXPECT_EQ(got.wrong, 0) << c.name << ", read " << read;
            // Exactly the corrupt bytes are skipped: fewer would mean that some were taken for a
            // unit, more that a good header was lost. The negative length costs 168 bytes, its
            // header and the 40 of payload.
            EXPECT_EQ(r.resyncBytes(), c.corrupt.size()) << c.name << ", read " << read;
            EXPECT_FALSE(r.outOfStep());
        }
    }
}

// A receiver's port 51035 on loopback that sends what it is given to the first client.
class ReverseCastSource : public QObject {
public:
    // No port is given, so the system picks a free one; the tests read it back with serverPort().
    ReverseCastSource() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost)); }
    void send(const QByteArray& bytes)
    {
        // Waits for the first client to connect, which later calls reuse. A failed assertion
        // leaves send but not the test that called it.
        ASSERT_TRUE(test::waitUntil([&] { return server.hasPendingConnections() || client; }));
        if (!client)
            client = server.nextPendingConnection();
        client->write(bytes);
        client->flush();
    }
    QTcpServer server;
    // Owned by the server, which deletes it as its child.
    QTcpSocket* client = nullptr;
};

TEST(QXReverseCastServer, PullsTheReceiversScreenIntoTheDecoderAndLeavesTheCameraOut)
{
    test::FakeTiming timing;
    H264Decoder::Options options;
    options.acceptSender = [](std::string_view ip) { return ip == "127.0.0.1"; };
    auto decoder = std::make_shared<H264Decoder>(options, timing.timing());

    // The empty address is refused before a pull begins, so the port 0 does not matter here.
    QXReverseCastServer server(decoder, timing.timing(), 0);
    QString error;
    EXPECT_FALSE(server.startReceiveMirror(QString(), &error));
    EXPECT_EQ(error, QStringLiteral("IP address cannot be nil or empty."));
    EXPECT_FALSE(server.isPulling());

    ReverseCastSource source;
    // From here on a real socket is read, so the pull runs on the main timing and not on the fake
    // clock, which moves only when told to.
    QXReverseCastServer pull(decoder, Timing::main(), source.server.serverPort());
    ASSERT_TRUE(pull.startReceiveMirror(QStringLiteral("127.0.0.1"), &error));
    sim::SimPatternEncoder encoder({.width = 320, .height = 240, .fps = 30, .keyint = 30});
    QByteArray stream = unit(0x100, encoder.configuration());
    for (int i = 0; i < 8; ++i)
        stream += unit(0x101, encoder.nextFrame());
    // A room-camera configuration block would reset the screen decoder if it reached it.
    stream += unit(0x200, encoder.configuration()) + unit(0x201, encoder.nextFrame());
    source.send(stream);
    // Each try flushes the handle first, so units already read are handed on before the pictures
    // are counted.
    ASSERT_TRUE(test::waitUntil([&] {
        pull.handle()->flush();
        return decoder->decodedPictures() >= 8;
    }));
    EXPECT_TRUE(decoder->hasSession()) << "camera units did not suspend the screen decoder";
    // A condition that stays false makes this a plain wait of 100 ms, time for a camera picture to
    // turn up if one got through.
    test::waitUntil([] { return false; }, 100);
    pull.handle()->flush();
    EXPECT_EQ(decoder->decodedPictures(), 8u);

    pull.stopReceiveMirror();
    EXPECT_FALSE(pull.isPulling());
    ASSERT_TRUE(test::waitUntil([&] { return source.client->state() != QAbstractSocket::ConnectedState; }))
        << "the connection closes with the pull";
}

// The receiver sends 400 units as fast as it can while the consumer is stuck: reading pauses once
// the backlog is full, and when the consumer goes on, every unit arrives, once, in order.
TEST(QXReverseCastHandle, AStuckConsumerPausesReadingAndLosesNothing)
{
    std::vector<std::pair<int32_t, QByteArray>> want;
    QByteArray stream;
    for (int i = 0; i < 400; ++i) {
        // The twenty units of 1900 KiB alone make about 39 million bytes, enough to fill the
        // backlog; the others run from 20037 to 34763 bytes.
        QByteArray payload(i % 20 == 0 ? 1900 * 1024 : 20000 + 37 * i, char('a' + i % 26));
        std::memcpy(payload.data(), &i, 4);
        want.emplace_back(0x101, payload);
        stream += unit(0x101, payload);
    }
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    size_t next = 0;
    int wrong = 0;
    // The consumer blocks on its first unit until released is set. The wait gives up the mutex
    // meanwhile, so the test can take it.
    auto handle = std::make_shared<QXReverseCastHandle>(QStringLiteral("127.0.0.1"), [&](const uint8_t* p, int32_t n, int32_t type) {
        std::unique_lock hold(lock);
        wake.wait(hold, [&] { return released; });
        if (next < want.size() && want[next].first == type && want[next].second == QByteArrayView(reinterpret_cast<const char*>(p), n))
            ++next;
        else
            ++wrong;
    }, Timing::main());
    ReverseCastSource source;
    QXReverseCastManager manager(QStringLiteral("127.0.0.1"), handle, source.server.serverPort());
    manager.connect();
    source.send(stream);

    ASSERT_TRUE(test::waitUntil([&] { return handle->queuedBytes() >= QXReverseCastHandle::kMaxQueued; }, 20000));
    // Gives reading time to run past the limit, which it would do here had it not paused.
    test::waitUntil([] { return false; }, 300);
    // At most one read (the socket's read-ahead and a chunk) beyond the limit waits.
    constexpr size_t kOneRead = 4 * 1024 * 1024 + 64 * 1024;
    EXPECT_LE(handle->queuedBytes(), QXReverseCastHandle::kMaxQueued + kOneRead) << "reading paused";
    EXPECT_GT(source.client->bytesToWrite(), 0) << "the receiver waits on its send buffer";
    {
        // Set under the mutex, so the change cannot fall between the consumer's check and its
        // wait, which would lose the wake-up.
        std::lock_guard hold(lock);
        released = true;
    }
    wake.notify_all();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard hold(lock);
        // Mismatches count too, so a wrong unit ends in the checks below and not in a time-out.
        return next + size_t(wrong) >= want.size();
    }, 30000)) << next << " units";
    // Done before the mutex is taken: the consumer callback needs it too, and flushing while
    // holding it could block for good.
    handle->flush();
    std::lock_guard hold(lock);
    EXPECT_EQ(next, want.size());
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(handle->peakQueuedBytes(), QXReverseCastHandle::kMaxQueued + kOneRead);
}

// A receiver that stops inside a unit: while it still trickles, the unit is kept; once it has sent
// nothing for the stall time-out, the unit's bytes go (one log line) and the stream takes the next
// real unit, also when the receiver sends the rest of the old one first. A quiet stream between
// units is left alone.
TEST(QXReverseCastHandle, AStallInsideAUnitCostsThatUnitOnly)
{
    using namespace std::chrono_literals;
    test::FakeTiming timing;
    test::LogCapture log;
    std::vector<std::pair<int32_t, QByteArray>> got;
    auto handle = std::make_shared<QXReverseCastHandle>(
        QStringLiteral("10.0.0.9"),
        [&](const uint8_t* p, int32_t n, int32_t type) { got.emplace_back(type, QByteArray(reinterpret_cast<const char*>(p), n)); },
        timing.timing());
    // Flushes before and after the fake timers run, so that the bytes, and whatever they post, are
    // dealt with before send returns.
    const auto send = [&](const QByteArray& bytes) {
        handle->handleMessage(bytes);
        handle->flush();
        timing.runUntilIdle();
        handle->flush();
    };
    const QByteArray stalled = unit(0x101, QByteArray(300000, 's'));
    send(unit(0x100, "config") + stalled.left(100000));
    // The config unit was complete and is gone; what remains counts the header of the stalled unit
    // as well as its payload.
    EXPECT_EQ(handle->partialBytes(), 100000u);
    timing.advance(4s);
    send(stalled.mid(100000, 1000)); // still trickling
    // Eight seconds have now passed since the unit began but four since its last bytes, and the
    // time-out counts from the last bytes.
    timing.advance(4s);
    handle->flush();
    EXPECT_EQ(handle->partialBytes(), 101000u) << "a slow unit is no stalled one";

    // Four seconds of silence have gone already, so this ends 1 ms past the time-out.
    timing.advance(QXReverseCastHandle::kStallTimeout - 4s + 1ms);
    handle->flush();
    EXPECT_EQ(handle->partialBytes(), 0u) << "the stalled unit's bytes are given up";
    EXPECT_EQ(log->count(QStringLiteral("stalled inside a unit")), 1);

    // The late rest of the old unit is 199128 bytes of fill without a header, to be skipped up to
    // the header of "next".
    send(stalled.mid(101000) + unit(0x101, "next") + unit(0x100, "config-2"));
    timing.advance(60s);
    handle->flush();
    const std::vector<std::pair<int32_t, QByteArray>> want {{0x100, "config"}, {0x101, "next"}, {0x100, "config-2"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(handle->partialBytes(), 0u);
    EXPECT_EQ(log->count(QStringLiteral("stalled inside a unit")), 1) << "a quiet stream between units is no stall";
}

} // namespace
} // namespace quorix
