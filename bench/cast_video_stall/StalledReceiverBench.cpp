// A cast of a moving synthetic screen (1280 x 720, 20 frames a second) to two receivers on
// loopback: the first reads everything and decodes it with libavcodec, the extra one accepts the
// connection and never reads. Every `--sample` seconds it prints the process's RSS, the stalled
// receiver's queue (now and at most) against its bound and the units it lost; at the end, whether
// the first receiver got every unit the encoder made and how its decoding went.
#include "base/AllocatorTuning.h"
#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"

#include "platform/api/CapturedFrame.h"
#include "protocol/VideoPacketHeader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace quorix;

namespace {

// The size shared by the synthetic screen, the display it belongs to and the printed summary. The
// moving block and the noise band below use fixed pixel positions that rely on it.
constexpr int kWidth = 1280, kHeight = 720;

// A gradient with a moving block and a band of changing noise: P frames of some kilobytes.
class MovingScreen : public platform::ScreenSource {
public:
    QSize size() const override { return {kWidth, kHeight}; }
    // With no still frames, the encoder is given new content throughout the run, so the stalled
    // queue has something to fill it.
    bool hasChanged() override { return true; }
    bool isAlive() const override { return true; }
    std::shared_ptr<platform::CapturedFrame> grab() override
    {
        auto frame = platform::CapturedFrame::allocate(kWidth, kHeight);
        frame->captureUs = platform::monotonicUs();
        std::uint8_t* p = frame->mutablePixels();
        // The block moves 12 pixels a frame and wraps before its 200 pixel width would leave the
        // screen: step 89 puts it at 1068, step 90 gives 1080 % 1080 = 0.
        const int block = (step_ * 12) % (kWidth - 200);
        for (int y = 0; y < kHeight; ++y) {
            // Rows are found through the stride, counted in bytes, because a row may be longer
            // than 4 * kWidth.
            std::uint8_t* row = p + std::size_t(y) * std::size_t(frame->stride);
            for (int x = 0; x < kWidth; ++x) {
                const bool onBlock = x >= block && x < block + 200 && y >= 200 && y < 400;
                const bool noise = y >= 600 && y < 640;
                // The generator advances on every pixel, not just in the noise band, and carries
                // over to the next frame, so the band differs from frame to frame. Unsigned
                // overflow wraps by definition, and the top byte is used because the low bits of
                // such a generator repeat quickly.
                seed_ = seed_ * 1664525u + 1013904223u;
                // The block wins over the noise, which replaces the gradient in this one channel.
                // The gradient stays within a byte: x = 640 gives 127 and x = 1279 gives 254.
                row[4 * x + 0] = onBlock ? 255 : noise ? std::uint8_t(seed_ >> 24) : std::uint8_t(x * 255 / kWidth);
                row[4 * x + 1] = onBlock ? 255 : std::uint8_t(y * 255 / kHeight);
                row[4 * x + 2] = onBlock ? 255 : 64;
                row[4 * x + 3] = 255;
            }
        }
        ++step_;
        return frame;
    }

private:
    int step_ = 0;
    std::uint32_t seed_ = 1;
};

class MovingScreens : public platform::ScreenSourceProvider {
public:
    std::uint32_t mainDisplayId() override { return 1; }
    QSize displaySize(std::uint32_t) override { return {kWidth, kHeight}; }
    std::vector<std::uint32_t> displays() override { return {1}; }
    // Each call starts a fresh screen at step 0 and seed 1, whatever display is asked for.
    std::unique_ptr<platform::ScreenSource> open(std::uint32_t, bool, QString*) override { return std::make_unique<MovingScreen>(); }
};

// Opens a listening socket on a port the kernel picks and hands that port back in host byte order.
// The caller owns the returned descriptor.
int listenOn(const char* address, quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The receive buffer is set before listen() so that accepted connections inherit it. Kept this
    // small, the kernel can absorb little of an unread stream, and the backlog builds up on the
    // sender's side instead.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Zero initialisation leaves the port at 0, which asks bind() for any free one; getsockname()
    // then tells which it was.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The first receiver: reads, cuts units, decodes the frames as they come.
struct DecodingReceiver {
    int listener = -1;
    quint16 port = 0;
    std::thread thread;
    // The counters are atomic because the receiver's thread raises them while main reads them
    // during the run.
    std::atomic<std::int64_t> units {0};
    std::atomic<std::int64_t> frames {0};
    std::atomic<std::int64_t> keyFrames {0};
    std::atomic<std::int64_t> decoded {0};
    std::atomic<std::int64_t> decodeErrors {0};
    std::atomic<std::int64_t> headerErrors {0};

    DecodingReceiver()
    {
        listener = listenOn("127.0.0.1", port);
        thread = std::thread([this] { run(); });
    }
    ~DecodingReceiver()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        // The join returns only when run() has left recv(), which needs the sender to close its
        // end. So this object must outlive the connections to it.
        thread.join();
    }
    void run()
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // Makes the decoder report damage as an error instead of quietly carrying on, so that
        // decodeErrors means something.
        ctx->err_recognition = AV_EF_EXPLODE;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        // buffer holds received bytes not yet cut into units; configuration holds the latest
        // screen configuration until a frame uses it.
        std::vector<std::uint8_t> buffer, configuration;
        std::vector<std::uint8_t> chunk(1 << 20);
        for (ssize_t n; (n = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0;) {
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            // Offset of the first byte not yet consumed. One chunk may hold several units, or just
            // part of one.
            std::size_t at = 0;
            while (buffer.size() - at >= VideoPacketHeader::kSize) {
                const auto h = VideoPacketHeader::decode(buffer.data() + at, VideoPacketHeader::kSize);
                // Checked before waiting for the payload: with a wrong length the start of the
                // next unit is lost, so reading ends here.
                if (h->payloadLength > VideoPacketHeader::kMaxPayloadLength) {
                    ++headerErrors;
                    ::close(fd);
                    return;
                }
                // An incomplete unit stays in the buffer: if 600 of 1000 payload bytes have come,
                // the next recv() appends the rest and the header is decoded again.
                if (buffer.size() - at < VideoPacketHeader::kSize + h->payloadLength)
                    break;
                const std::uint8_t* payload = buffer.data() + at + VideoPacketHeader::kSize;
                // Configurations count as well as frames, since main compares this total with the
                // encoder's.
                ++units;
                if (h->type == VideoPacketHeader::ScreenConfiguration) {
                    configuration.assign(payload, payload + h->payloadLength);
                } else {
                    ++frames;
                    // Looks for a 00 00 00 01 start code followed by NAL type 5, an IDR slice:
                    // 0x65 & 0x1f is 5. Writing i + 4 on the left keeps payloads under five bytes
                    // from wrapping the unsigned length, and the break counts a frame once however
                    // many slices it has.
                    for (std::uint32_t i = 0; i + 4 < h->payloadLength; ++i)
                        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1 && (payload[i + 4] & 0x1f) == 5) {
                            ++keyFrames;
                            break;
                        }
                    // A pending configuration goes in front of the next frame in the same packet,
                    // then is cleared so that it is sent to the decoder once.
                    std::vector<std::uint8_t> data = configuration;
                    configuration.clear();
                    data.insert(data.end(), payload, payload + h->payloadLength);
                    // The data is copied into a packet allocated by libavcodec because the decoder
                    // needs padding after the payload, which the vector does not provide.
                    av_new_packet(pkt, int(data.size()));
                    std::memcpy(pkt->data, data.data(), data.size());
                    if (avcodec_send_packet(ctx, pkt) < 0)
                        ++decodeErrors;
                    av_packet_unref(pkt);
                    // One packet need not yield exactly one picture, so everything ready is taken
                    // out before the next packet goes in.
                    while (avcodec_receive_frame(ctx, picture) == 0) {
                        ++decoded;
                        if (picture->decode_error_flags)
                            ++decodeErrors;
                    }
                }
                at += VideoPacketHeader::kSize + h->payloadLength;
            }
            // Drops the consumed units in one go per chunk, moving any partial unit to the front.
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
        }
        av_frame_free(&picture);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        ::close(fd);
    }
};

// The extra receiver: takes the connection, never reads.
struct StalledReceiver {
    int listener = -1;
    int peer = -1;
    quint16 port = 0;
    std::thread thread;
    StalledReceiver()
    {
        listener = listenOn("127.0.0.2", port);
        thread = std::thread([this] { peer = ::accept(listener, nullptr, nullptr); });
    }
    ~StalledReceiver()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        // peer is written by the thread, so it may be read only after the join. It is still -1 if
        // nobody connected.
        thread.join();
        if (peer >= 0)
            ::close(peer);
    }
};

// Takes the second field of statm, the resident pages, and converts it: 25600 pages of 4096 bytes
// are 100 MiB. Gives 0 if the file can't be read.
double rssMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Waits by running an event loop rather than sleeping, so timers and socket events of objects on
// this thread are still served. It needs the QCoreApplication to exist.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Sets up both receivers, connects one stream to them, samples while capture runs, then stops
// capture and lets the first receiver catch up before judging. The exit code is 0 on PASS and 1
// otherwise.
int main(int argc, char** argv)
{
    quorix::tuneAllocator(); // as the application's main does
    QCoreApplication app(argc, argv);
    int seconds = 600, sample = 60;
    // Options come in name and value pairs. A last name without a value is ignored, and a value
    // that is zero, negative or not a number becomes 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--sample")
            sample = std::max(1, std::atoi(argv[i + 1]));
    }

    // The receivers are made first because their ports are needed below, and being declared first
    // they are destroyed last, after the connections.
    DecodingReceiver first;
    StalledReceiver extra;
    VideoCaptureStream::Environment env;
    env.screens = std::make_shared<MovingScreens>();
    auto stream = SCKVideoStream::create(nullptr, false, env);
    stream->deliverToSinks(true);
    auto a = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    auto b = VideoConnection::create(nullptr, QStringLiteral("127.0.0.2"), stream);
    a->setPort(first.port);
    b->setPort(extra.port);
    b->setPacesCapture(false);
    a->startMrror();
    b->startMrror();
    runEventLoop(300);
    // Capture starts only once both sinks are attached; otherwise the first receiver could miss
    // early units and fail the final count.
    if (stream->sinkCount() != 2) {
        std::fprintf(stderr, "the two video connections did not come up\n");
        return 1;
    }
    stream->startScreenCapture();

    const auto bound = b->queueBound();
    std::printf("cast of %dx%d at 20 fps to two receivers for %d s; the extra one never reads\n", kWidth, kHeight, seconds);
    std::printf("stalled receiver's bound: %zu units, %zu bytes\n", bound.units, bound.bytes);
    std::printf("%6s %9s %14s %16s %12s %10s\n", "t (s)", "RSS MiB", "queued units", "most units/bytes", "dropped", "first got");
    double rssAtFirstSample = 0, rss = 0;
    // Only whole sample periods are run: 100 seconds with a sample of 60 gives one row, at 60. A
    // sample longer than the run gives no rows and leaves both RSS figures at 0.
    for (int t = sample; t <= seconds; t += sample) {
        runEventLoop(sample * 1000);
        rss = rssMiB();
        // Zero means no sample yet. Growth is measured from the first sample, not from the start,
        // which leaves warm-up allocations out.
        if (rssAtFirstSample == 0)
            rssAtFirstSample = rss;
        const auto& stats = b->queueStats();
        std::printf("%6d %9.1f %14zu %9zu/%-8zu %10zu %10lld\n", t, rss, b->socketWriteQueueCount(), stats.mostQueuedUnits,
                    stats.mostQueuedBytes, stats.droppedUnits, static_cast<long long>(first.units.load()));
        // Shows each row at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
    stream->stopScreenCapture(true);
    runEventLoop(500);
    // Read after capture has stopped and had half a second to settle, so that it is a fixed target
    // for the first receiver.
    const std::int64_t made = stream->currentSockTag();
    // Gives units still on their way up to 50 * 100 ms, five seconds, to arrive.
    for (int i = 0; i < 50 && first.units.load() < made; ++i)
        runEventLoop(100);

    const auto& stats = b->queueStats();
    std::printf("RSS: %.1f MiB at the first sample, %.1f MiB at the end (%+.1f MiB; goal within 20)\n", rssAtFirstSample, rss,
                rss - rssAtFirstSample);
    std::printf("stalled receiver: at most %zu units / %zu bytes queued (bound %zu / %zu), %zu units dropped\n",
                stats.mostQueuedUnits, stats.mostQueuedBytes, bound.units, bound.bytes, stats.droppedUnits);
    std::printf("first receiver: %lld of %lld units the encoder made, %lld frames (%lld key frames), %lld decoded, %lld decode errors, %lld header errors\n",
                static_cast<long long>(first.units.load()), static_cast<long long>(made), static_cast<long long>(first.frames.load()),
                static_cast<long long>(first.keyFrames.load()), static_cast<long long>(first.decoded.load()),
                static_cast<long long>(first.decodeErrors.load()), static_cast<long long>(first.headerErrors.load()));
    a->stopMirror();
    b->stopMirror();
    runEventLoop(200);
    // Units dropped for the stalled receiver do not fail the run; exceeding its bound does. The
    // RSS goal is only printed and has no part in the verdict.
    const bool ok = first.units.load() == made && first.decodeErrors.load() == 0 && stats.mostQueuedUnits <= bound.units
                    && stats.mostQueuedBytes <= bound.bytes;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
