#pragma once
// Test doubles and checks for the screen stream: synthetic screens, a collector of media units, a TCP
// sink for video connections, an H.264 decode check over libavcodec.
#include "cast/video/VideoUnitSink.h"

#include "platform/api/ScreenSource.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSize>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHostAddress>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::test {

// The picture a fake screen shows: `picture` selects it (a moving bar over a gradient); `noise`
// fills it with random bytes (hard to compress).
struct FakeScreenState {
    std::mutex mutex;
    QSize size {1920, 1080};
    std::atomic<int> picture {0};
    std::atomic<bool> moving {true}; // a new picture at every grab
    std::atomic<bool> noise {false};
    std::atomic<bool> alive {true};
    std::atomic<int> grabs {0};
    std::atomic<int> opens {0};
    // What desktopHiddenReason() answers (a Wayland desktop when set).
    QString hiddenReason;
    // While set, displays() waits (a display look-up that takes its time).
    bool holdLookup = false;
    std::condition_variable lookupReleased;
    void releaseLookup();
};

class FakeScreenProvider : public platform::ScreenSourceProvider {
public:
    explicit FakeScreenProvider(QSize size = {1920, 1080});
    std::shared_ptr<FakeScreenState> state = std::make_shared<FakeScreenState>();

    std::uint32_t mainDisplayId() override { return 1; }
    QSize displaySize(std::uint32_t id) override;
    std::vector<std::uint32_t> displays() override;
    std::unique_ptr<platform::ScreenSource> open(std::uint32_t id, bool showCursor, QString* error) override;
    QString desktopHiddenReason(std::uint32_t) override
    {
        std::lock_guard lock(state->mutex);
        return state->hiddenReason;
    }
};

struct CollectedUnit {
    QByteArray bytes; // header and payload
    std::int64_t tag = 0;
    std::uint16_t type() const;
    QByteArray payload() const { return bytes.mid(128); }
};

// Takes the units of any stream kind (main thread). While `queued` is above 0 it holds frames back,
// as a receiver's connection with writes still queued does.
class UnitCollector : public VideoUnitSink {
public:
    bool pushVideoUnit(const VideoUnit& unit) override
    {
        units.push_back({unit.bytes, unit.tag});
        kinds.push_back(unit.kind);
        return false;
    }
    bool holdsBackFrames() const override { return queued.load() > 0; }
    bool takeKeyFrameRequest() override { return keyFrameRequests.load() > 0 && keyFrameRequests.fetch_sub(1) > 0; }
    void videoSourceDidStop() override { ++stops; }
    std::vector<CollectedUnit> units;
    std::vector<VideoUnit::Kind> kinds;
    int stops = 0;
    std::atomic<std::size_t> queued {0};
    std::atomic<int> keyFrameRequests {0};
};

// Listens on 127.0.0.1 (any free port) and keeps every accepted connection and all they sent.
struct UnitSink {
    UnitSink();
    quint16 port() const { return server.serverPort(); }
    // Units cut from the received bytes.
    std::vector<CollectedUnit> units() const;

    QTcpServer server;
    std::vector<QTcpSocket*> peers;
    QByteArray received;
};

// A receiver's video port that takes the connection but reads only when told: until then its kernel
// buffers fill and the sender's writes wait. Reads on a thread of its own.
class StalledReceiver {
public:
    // Listens on the address, at `port` (0: any free one).
    explicit StalledReceiver(const QHostAddress& address, quint16 port = 0);
    ~StalledReceiver();
    quint16 port() const { return port_; }
    void startReading();
    // Units cut from what was read so far.
    std::vector<CollectedUnit> units();

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool reading_ = false;
    bool quit_ = false;
    QByteArray received_;
};

// Units cut from a byte stream (whole units only).
std::vector<CollectedUnit> cutUnits(const QByteArray& bytes);

// Whether an Annex-B frame holds an IDR slice.
bool holdsIdr(const QByteArray& annexB);

// Decodes configuration blocks and frames in order with libavcodec.
// A decoded picture in RGB.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, row after row
    bool isNull() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct DecodeResult {
    int frames = 0;
    int errors = 0;
    int width = 0;
    int height = 0;
    DecodedPicture picture; // the last frame decoded
};
DecodeResult decodeH264(const std::vector<QByteArray>& payloads);

// Checks every header: reserved bytes zero, length matching, times never going back.
::testing::AssertionResult headersWellFormed(const std::vector<CollectedUnit>& units);

} // namespace quorix::test
