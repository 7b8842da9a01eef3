// Screen stream benchmark. One run, side by side on the same private X server and moving picture,
// everything pinned to the same two cores (the X server and the painter are not):
//  1. our path with one receiver: X11 grab -> libyuv -> x264 -> units -> video connection -> a TCP
//     sink in this process; latency from the grab to the frame's last byte read by the sink (over
//     loopback that is when it left the socket), CPU per encoded frame of the process (the sinks'
//     own CPU taken out), the time of each stage, the CPU of each thread, peak memory;
//  2. the floor: the same grab, conversion and encoder (same settings) in a plain loop, nothing else;
//  3. our path with four receivers, against one;
//  4. ffmpeg -f x11grab -framerate 30 ... -c:v libx264 -preset ultrafast -tune zerolatency, its CPU
//     per frame and peak memory;
//  5. quality: a fixed clip (a page of text, a scrolling band, a moving block, a new page every 40
//     pictures) from a source that tells which rows changed, through our path three times; the
//     stream each receiver got is decoded by ffmpeg and compared with the clip (psnr and ssim
//     filters), median of the three. The same runs give our CPU per frame on a damage-reporting
//     source (the clip's drawing taken out).
// Every figure is printed with its ratio. `--profile` runs only step 1, for 20 s (for perf record),
// `--callgrind` only step 1 for 10 s, counted alone under valgrind --tool=callgrind --instr-atstart=no;
// `--callgrind-clip` the same over the clip (its drawing is ClipSource::grab, to be taken out).
#include "cast/video/H264EncoderSession.h"
#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"

#include "platform/api/CapturedFrame.h"
#include "platform/api/ScreenSource.h"

#include "protocol/VideoPacketHeader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <valgrind/callgrind.h>
#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Measures what the screen stream costs and how good its pictures are, by running it against sinks
// in the same process. runOurs serves both the live screen and the clip; just the provider and the
// number of receivers change. Frames are paired by position, the nth one reported by frameSent
// with the nth frame unit at the first sink, while capture times lead from a clip frame back to
// its picture number. The order in main matters: Xvfb and the painter start before the process is
// pinned, and the run whose peak memory is compared comes first, because that peak cannot fall
// again.
extern char** environ;

using namespace quorix;

namespace {

// These sizes set the Xvfb screen, the floor's encoder and the clip. runOurs asks the stream for
// the same 1920, 1080 and 30 as text, so a change here has to be made there too.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kWarmUpMs = 1500, kMeasureMs = 10000;
// Four seconds at 30 pictures a second, or three text pages of 40 pictures each.
constexpr int kClipFrames = 120;

// Paints a moving block over the root window of `display`, 60 times a second, until killed.
int paint(const char* display)
{
    // Runs in a process of its own, started by main with --paint, so its CPU time does not enter
    // the figures of the benchmark process.
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t v[] = {0};
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, v);
    // There is no way out of this loop; main kills the process.
    for (int step = 0;; ++step) {
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        for (int band = 0; band < 8; ++band) {
            // The step shifts the colour of all eight bands, and together they cover the screen,
            // so a grab finds the whole picture changed. For 1,080 rows a band is 135 rows high.
            std::uint32_t colour[] = {std::uint32_t((band * 0x1f3d5b + step * 0x010203) & 0xffffff)};
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
            xcb_rectangle_t r {0, std::int16_t(band * h / 8), std::uint16_t(w), std::uint16_t(h / 8)};
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
        }
        std::uint32_t white[] = {0xffffff};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, white);
        // The modulus keeps the 300-pixel block inside the screen. At a width of 1,920 step 71
        // gives 1,633 % 1,620 = 13, so it starts again near the left edge.
        xcb_rectangle_t block {std::int16_t((step * 23) % (w - 300)), std::int16_t((step * 7) % (h - 300)), 300, 300};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &block);
        // xcb only queues requests; without the flush the drawing would wait until its buffer
        // fills.
        xcb_flush(c);
        usleep(16000);
    }
}

// User plus system time. It serves both this process's own usage and the usage wait4 reports for
// ffmpeg, so the two are counted alike.
double cpuSeconds(const rusage& ru)
{
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return cpuSeconds(ru);
}

double threadCpuSeconds()
{
    // Counts the calling thread alone, so it has to be called on the thread being measured, as the
    // sink and the clip source do.
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Nearest rank, without interpolation; the vector is taken by value because it gets sorted. With 3
// values and p = 0.5 the index is int(1.5) = 1, the middle one; with 300 and p = 0.99 it is
// int(296.51) = 296. An empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// CPU time of each thread of this process so far (ns, from schedstat), by thread id, with its name.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        // The entries "." and ".." turn into 0 and are skipped.
        const int tid = std::atoi(e->d_name);
        if (tid <= 0)
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadTime t;
        // A thread may end between the listing and these reads. The files then fail to open and
        // the entry keeps an empty name or 0 seconds.
        if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, f))
                t.name = std::string(name, strcspn(name, "\n"));
            std::fclose(f);
        }
        // The first number in schedstat is the time spent on a CPU, in nanoseconds, finer than the
        // clock ticks in stat.
        if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                t.seconds = double(ns) / 1e9;
            std::fclose(f);
        }
        // On Linux the first thread's id equals the process id; its own name would be that of the
        // program.
        if (tid == getpid())
            t.name = "main";
        out[tid] = t;
    }
    closedir(dir);
    return out;
}

// The receiver's end: takes the units, notes when each frame unit's last byte arrived, and keeps
// the screen payloads (an Annex-B stream) when asked to.
struct Sink {
    int listener = -1;
    quint16 port = 0;
    std::thread thread;
    // Guards frameArrivals and frameBytes, which the sink's thread fills while runOurs reads them.
    // The CPU time is atomic instead, as it is sampled on its own.
    std::mutex mutex;
    std::vector<std::int64_t> frameArrivals;
    std::atomic<double> cpu {0};
    // Borrowed: the caller opens and closes it, and may close it only after the thread has been
    // joined.
    FILE* keep = nullptr;
    std::size_t frameBytes = 0;

    // The port is known and the socket listening before the thread starts, so runOurs can hand the
    // port to a connection at once.
    explicit Sink(FILE* keepStream = nullptr) : keep(keepStream)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }
    // Shutting the listener down wakes a thread that was never given a connection. One that is
    // reading ends when the sender closes, so runOurs drops its connections before the sinks go.
    ~Sink()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (thread.joinable())
            thread.join();
    }
    void run()
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint8_t> chunk(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            // Taken right after recv, before any parsing or writing to the file. Units completed
            // by the same read share this time.
            const std::int64_t now = platform::monotonicUs();
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            std::size_t at = 0;
            // TCP keeps no unit borders, so a read may end inside a header or a payload. Both
            // checks leave an incomplete unit for the next read; `at` moves over whole units
            // alone.
            while (buffer.size() - at >= VideoPacketHeader::kSize) {
                const auto h = VideoPacketHeader::decode(buffer.data() + at, VideoPacketHeader::kSize);
                if (buffer.size() - at < VideoPacketHeader::kSize + h->payloadLength)
                    break;
                // Configuration units are written along with the frames, in order of arrival, so
                // the file can be decoded as one stream. They are left out of frameArrivals, where
                // an extra entry would shift the pairing with the frames sent.
                const bool screen = h->type == VideoPacketHeader::ScreenFrame || h->type == VideoPacketHeader::ScreenConfiguration;
                if (keep && screen)
                    std::fwrite(buffer.data() + at + VideoPacketHeader::kSize, 1, h->payloadLength, keep);
                if (h->type == VideoPacketHeader::ScreenFrame) {
                    std::lock_guard lock(mutex);
                    frameArrivals.push_back(now);
                    frameBytes += h->payloadLength;
                }
                at += VideoPacketHeader::kSize + h->payloadLength;
            }
            // What remains is the start of a unfinished unit, now at the front, where the next
            // read continues it.
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
            // Published after each read, since a thread's own clock cannot be read this way from
            // runOurs. The value lags by no more than the read in progress.
            cpu = threadCpuSeconds();
        }
        ::close(fd);
    }
};

// The stream and its connections do work on this thread's event loop, so waiting here has to keep
// it running; a sleep would hold up the hand-over to the sockets.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- sources ---------------------------------------------------------------------------------------

// Times every grab of the X11 source (wall time: the X server fills the shared segment meanwhile).
struct GrabTimes {
    std::mutex mutex;
    std::vector<double> ms;
};

// Passes everything on to the real source and times grab alone. A grab that yields no frame is
// recorded too, so the list may be longer than that of the encoded frames.
class TimedSource : public platform::ScreenSource {
public:
    TimedSource(std::unique_ptr<platform::ScreenSource> inner, std::shared_ptr<GrabTimes> times)
        : inner_(std::move(inner)), times_(std::move(times)) {}
    QSize size() const override { return inner_->size(); }
    bool hasChanged() override { return inner_->hasChanged(); }
    bool isAlive() const override { return inner_->isAlive(); }
    std::shared_ptr<platform::CapturedFrame> grab() override
    {
        const std::int64_t start = platform::monotonicUs();
        auto frame = inner_->grab();
        const double ms = double(platform::monotonicUs() - start) / 1000.0;
        // Locked after the clock has stopped, so waiting for the mutex does not count as grab
        // time.
        std::lock_guard lock(times_->mutex);
        times_->ms.push_back(ms);
        return frame;
    }

private:
    std::unique_ptr<platform::ScreenSource> inner_;
    std::shared_ptr<GrabTimes> times_;
};

class TimedProvider : public platform::ScreenSourceProvider {
public:
    explicit TimedProvider(std::shared_ptr<platform::ScreenSourceProvider> inner) : inner_(std::move(inner)) {}
    std::uint32_t mainDisplayId() override { return inner_->mainDisplayId(); }
    QSize displaySize(std::uint32_t id) override { return inner_->displaySize(id); }
    std::vector<std::uint32_t> displays() override { return inner_->displays(); }
    std::unique_ptr<platform::ScreenSource> open(std::uint32_t id, bool cursor, QString* error) override
    {
        auto source = inner_->open(id, cursor, error);
        // A failed open stays null, with the error filled in by the inner provider, rather than a
        // wrapper around nothing.
        return source ? std::make_unique<TimedSource>(std::move(source), times) : nullptr;
    }
    // Shared by every source this provider opens, so a stream that opens its source again on a
    // restart keeps adding to the same list.
    std::shared_ptr<GrabTimes> times = std::make_shared<GrabTimes>();

private:
    std::shared_ptr<platform::ScreenSourceProvider> inner_;
};

// The quality clip, a pure function of the picture's number, drawn row by row.
namespace clip {

std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Unsigned arithmetic wraps by definition, so the result is the same in every run. The added
    // constants keep b = 0 and c = 0 from dropping out of the mix. The comparison with the decoded
    // stream depends on this function giving equal results each time.
    std::uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// A page of text-like glyphs in cells of 8 x 16 pixels.
std::uint32_t text(std::uint32_t page, int x, int y)
{
    // Each 64 rows the page gets one step darker in all three channels: row 640 is ten steps down,
    // 0xeaeae6. The deepest row the clip asks for is 5,113, or 79 steps, which still leaves every
    // channel positive and so borrows nothing from its neighbour.
    const std::uint32_t background = 0xf4f4f0u - std::uint32_t(y / 64) * 0x010101u;
    const int cx = x / 8, cy = y / 16, gx = x % 8, gy = y % 16;
    const std::uint32_t h = hash(std::uint32_t(cx), std::uint32_t(cy), page);
    // Blank are about a quarter of the cells, like spaces, each fifth text line, and the margin of
    // a cell. A glyph fills columns 0 to 6 and rows 3 to 12.
    if ((h & 3) == 0 || cy % 5 == 4 || gy < 3 || gy > 12 || gx == 7)
        return background;
    // The strokes are blocks of up to 2 x 3 pixels, switched on or off by a second hash seeded
    // with the cell's own. The ink varies in the blue byte alone, at most 0x28 + 0x1f = 0x47, so
    // nothing carries over.
    return (hash(h, std::uint32_t(gx / 2), std::uint32_t(gy / 3)) & 1) ? 0x1c1c28u + ((h >> 8) & 0x1f) : background;
}

constexpr int kScrollTop = 200, kScrollBottom = 600, kBlock = 160, kPageEvery = 40;

struct Block {
    int x, y;
};
Block blockAt(int i)
{
    // x stays within 0 to 1,759 and y within 700 to 899, so the block ends at row 1,059 at the
    // latest and does not touch the scrolling band. Picture 48 has x = 1,776 % 1,760 = 16 and y =
    // 700 + 528 % 200 = 828.
    return {(i * 37) % (kWidth - kBlock), 700 + (i * 11) % 200};
}

void drawRow(int i, int y, std::uint32_t* row)
{
    const std::uint32_t page = std::uint32_t(i / kPageEvery);
    const bool scrolling = y >= kScrollTop && y < kScrollBottom;
    // The band moves up six rows a picture: its top row shows text row 4,000 in picture 0 and
    // 4,006 in picture 1, which was six rows lower before. It also takes its text from other page
    // numbers than the still part.
    const int sourceY = scrolling ? (y - kScrollTop + 6 * i + 4000) : y;
    for (int x = 0; x < kWidth; ++x)
        row[x] = text(scrolling ? page + 1000 : page, x, sourceY);
    const Block b = blockAt(i);
    // Drawn after the text, so the block covers it. The red byte rises by 3 a picture modulo 64,
    // for example 66 % 64 = 2 in picture 22, and stays below 0x60.
    if (y >= b.y && y < b.y + kBlock)
        for (int x = b.x; x < b.x + kBlock; ++x)
            row[x] = 0x2060c0u + std::uint32_t(i * 3 % 64) * 0x010000u;
}

// The rows of picture i that may differ from picture i - 1.
platform::RowSpan changedRows(int i)
{
    // A new page changes every row. Picture 40 is the first of page 1, as 40 / 40 differs from 39
    // / 40; picture 0 has nothing before it.
    if (i == 0 || i / kPageEvery != (i - 1) / kPageEvery)
        return {0, kHeight};
    const Block before = blockAt(i - 1), now = blockAt(i);
    // The block's old place counts as well, because the text under it comes back. For picture 1
    // the band 200-600 and the blocks 700-860 and 711-871 join into rows 200 to 871, including
    // some that did not change. A row missing here would be left stale by ClipSource.
    return platform::RowSpan {kScrollTop, kScrollBottom}
        .united({before.y, before.y + kBlock})
        .united({now.y, now.y + kBlock});
}

void drawPicture(int i, std::uint8_t* pixels)
{
    // Draws every row, without needing an earlier picture, and gives the reference for the
    // comparison. `pixels` must hold kWidth * kHeight * 4 bytes.
    for (int y = 0; y < kHeight; ++y)
        drawRow(i, y, reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * kWidth * 4));
}

} // namespace clip

// Plays the clip once; every picture is drawn into one buffer, only its changed rows, and says which.
struct ClipLog {
    std::mutex mutex;
    // Capture time in microseconds to picture number. An encoded sample carries the time and not
    // the number, so this is how runOurs learns which pictures were sent.
    std::map<std::int64_t, int> pictureByCapture;
    std::atomic<double> drawSeconds {0};
};

class ClipSource : public platform::ScreenSource {
public:
    explicit ClipSource(std::shared_ptr<ClipLog> log) : log_(std::move(log)) {}
    QSize size() const override { return {kWidth, kHeight}; }
    // False after the last picture, so the stream is told of no more changes once the clip has
    // been played.
    bool hasChanged() override { return next_ < kClipFrames; }
    bool isAlive() const override { return true; }
    std::shared_ptr<platform::CapturedFrame> grab() override
    {
        if (next_ >= kClipFrames)
            return nullptr;
        // The drawing belongs to the benchmark and not to the path under test, so its CPU time is
        // logged and taken out by runOurs.
        const double start = threadCpuSeconds();
        const int i = next_++;
        const platform::RowSpan rows = clip::changedRows(i);
        // Works because pixels_ still holds picture i - 1; pictures have to be drawn in order,
        // none left out. All frames point into this one buffer, so a grab also alters the pixels
        // an earlier frame refers to.
        for (int y = rows.top; y < rows.bottom; ++y)
            clip::drawRow(i, y, reinterpret_cast<std::uint32_t*>(pixels_->data() + std::size_t(y) * kWidth * 4));
        auto frame = std::make_shared<platform::CapturedFrame>();
        frame->pixels = pixels_->data();
        frame->width = kWidth;
        frame->height = kHeight;
        frame->stride = kWidth * 4;
        frame->captureUs = platform::monotonicUs();
        // The first picture has no predecessor to differ from, so its changedRows keeps the
        // default.
        if (i > 0)
            frame->changedRows = rows;
        // Keeps the buffer alive for a frame that outlasts the source.
        frame->owner = pixels_;
        {
            std::lock_guard lock(log_->mutex);
            log_->pictureByCapture[frame->captureUs] = i;
        }
        // A load and a store, not one atomic addition. The sum stays right as long as one grab
        // runs at a time.
        log_->drawSeconds = log_->drawSeconds + threadCpuSeconds() - start;
        return frame;
    }

private:
    std::shared_ptr<ClipLog> log_;
    std::shared_ptr<std::vector<std::uint8_t>> pixels_ = std::make_shared<std::vector<std::uint8_t>>(std::size_t(kWidth) * kHeight * 4);
    int next_ = 0;
};

class ClipProvider : public platform::ScreenSourceProvider {
public:
    std::uint32_t mainDisplayId() override { return 1; }
    QSize displaySize(std::uint32_t) override { return {kWidth, kHeight}; }
    std::vector<std::uint32_t> displays() override { return {1}; }
    std::unique_ptr<platform::ScreenSource> open(std::uint32_t, bool, QString*) override
    {
        // A source opened later starts again at picture 0, while all of them write to the same
        // log.
        return std::make_unique<ClipSource>(log);
    }
    std::shared_ptr<ClipLog> log = std::make_shared<ClipLog>();
};

// ---- our path --------------------------------------------------------------------------------------

struct PathResult {
    std::size_t frames = 0;
    double cpuMsPerFrame = 0;
    double p50 = 0, p99 = 0;
    double toMain50 = 0, toMain99 = 0, toWire50 = 0, toWire99 = 0; // encoded -> handed over -> at the sink
    double grab = 0, convert = 0, encode = 0, pack = 0, send = 0; // medians, ms
    std::vector<std::pair<std::string, double>> threads;           // CPU ms per frame by thread name
    double peakMiB = 0;
    std::vector<int> clipPictures; // the clip's pictures in the order they were sent
    double kbitPerSecond = 0;
};

// Takes one snapshot of the counters before the measured window and one after it, and reports the
// differences. Everything the stream's callback refers to lives in this function, so the stream is
// taken down before the results are worked out.
PathResult runOurs(std::shared_ptr<platform::ScreenSourceProvider> screens, int receivers, int measureMs,
                   FILE* keep = nullptr, ClipLog* clipLog = nullptr, GrabTimes* grabs = nullptr)
{
    std::vector<EncodedSample> sent;
    std::mutex sentMutex;
    std::vector<std::unique_ptr<Sink>> sinks;
    // One copy of the stream is enough for the quality check, so just the first sink writes to the
    // file.
    for (int i = 0; i < receivers; ++i)
        sinks.push_back(std::make_unique<Sink>(i == 0 ? keep : nullptr));
    VideoCaptureStream::Environment env;
    env.screens = std::move(screens);
    env.frameSent = [&](const EncodedSample& s) {
        std::lock_guard lock(sentMutex);
        // Times alone are copied, so the list holds no encoded data and adds little to the memory
        // being measured. The copy's pts field is put to another use here.
        EncodedSample copy;
        copy.captureUs = s.captureUs;
        copy.stages = s.stages;
        copy.pts = platform::monotonicUs(); // here: when the units were handed to the sockets
        sent.push_back(copy);
    };
    auto stream = SCKVideoStream::create(nullptr, false, env);
    stream->deliverToSinks(true);
    std::vector<std::shared_ptr<VideoConnection>> connections;
    for (int i = 0; i < receivers; ++i) {
        auto connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
        connection->setPort(sinks[std::size_t(i)]->port);
        connection->setPacesCapture(i == 0); // as in a cast to several: the extra receivers do not pace
        connection->startMrror();
        connections.push_back(connection);
    }
    // Gives the connections time to come up before the stream is restarted.
    runEventLoop(300);
    // The receiver asks for 1920x1080 at 30: the stream (re)starts at that rate.
    stream->changeEncoderAttributeRelated({{"encoder_width", "1920"}, {"encoder_height", "1080"}, {"encoder_fps", "30"}});
    // The live screen can run in unmeasured, but the clip plays just once and its opening pictures
    // would be lost to a warm-up.
    if (!clipLog)
        runEventLoop(kWarmUpMs);

    auto sinkCpu = [&] {
        double s = 0;
        for (auto& sink : sinks)
            s += sink->cpu;
        return s;
    };
    const double cpuBefore = processCpuSeconds();
    const double sinkBefore = sinkCpu();
    const double drawBefore = clipLog ? clipLog->drawSeconds.load() : 0;
    const auto threadsBefore = threadTimes();
    std::size_t framesBefore = 0, grabsBefore = 0;
    {
        std::lock_guard lock(sentMutex);
        // Frames sent so far. They stay in the list, because the sink counts from the first frame
        // too and the pairing needs the same start.
        framesBefore = sent.size();
    }
    if (grabs) {
        std::lock_guard lock(grabs->mutex);
        grabsBefore = grabs->ms.size();
    }
    // Under callgrind (--instr-atstart=no) only this window is counted.
    CALLGRIND_START_INSTRUMENTATION;
    runEventLoop(measureMs);
    CALLGRIND_STOP_INSTRUMENTATION;
    // Read before anything is stopped, so the take-down is not charged to the frames.
    const double cpuAfter = processCpuSeconds();
    const double sinkAfter = sinkCpu();
    const double drawAfter = clipLog ? clipLog->drawSeconds.load() : 0;
    const auto threadsAfter = threadTimes();
    rusage ru {};
    // ru_maxrss is the highest value since the process started, so a later run's figure includes
    // the peaks of those before it.
    getrusage(RUSAGE_SELF, &ru);
    std::vector<EncodedSample> frames;
    {
        std::lock_guard lock(sentMutex);
        // Copied under the lock, as the stream is still running and may add frames.
        frames = sent;
    }
    // Capture stops first, then the connections, with the event loop run in between so that work
    // already queued can finish. Once connections and stream are gone the sinks' threads see the
    // end of their data and can be joined.
    stream->stopScreenCapture(true);
    runEventLoop(300);
    for (auto& c : connections)
        c->stopMirror();
    runEventLoop(200);
    connections.clear();
    stream.reset();
    runEventLoop(50);

    PathResult r;
    r.frames = frames.size() - framesBefore;
    // At least 1, so a run without frames prints numbers instead of dividing by zero.
    const double denominator = double(std::max<std::size_t>(1, r.frames));
    // With 4.0 s for the process, 0.7 s for the sinks and 0.3 s for the drawing, 300 frames cost
    // 3.0 s / 300 = 10 ms each.
    r.cpuMsPerFrame = (cpuAfter - cpuBefore - (sinkAfter - sinkBefore) - (drawAfter - drawBefore)) * 1000.0 / denominator;
    // Linux gives ru_maxrss in KiB.
    r.peakMiB = double(ru.ru_maxrss) / 1024.0;
    std::vector<double> latencies, convert, encode, pack, send, toMain, toWire;
    {
        std::lock_guard lock(sinks[0]->mutex);
        const auto& arrivals = sinks[0]->frameArrivals;
        // The same index means the same frame only if the first sink got every reported frame in
        // order. Frames whose last byte had not arrived are left out at the end.
        for (std::size_t i = framesBefore; i < frames.size() && i < arrivals.size(); ++i) {
            const EncodedSample& f = frames[i];
            latencies.push_back(double(arrivals[i] - f.captureUs) / 1000.0);
            // From the end of the encode to the units handed over on the main thread, then to the sink.
            const std::int64_t encoded = f.captureUs + f.stages.convertUs + f.stages.encodeUs;
            // Say capture is at 1,000,000 us, conversion takes 1,500 and encoding 4,000, so
            // encoding ends at 1,005,500. Handed over at 1,006,000 and received at 1,006,300, the
            // frame counts 0.5 ms here, 0.3 ms to the sink and 6.3 ms in all. Time spent waiting
            // between those stages falls into this part.
            toMain.push_back(double(f.pts - encoded) / 1000.0);
            toWire.push_back(double(arrivals[i] - f.pts) / 1000.0);
        }
        // Mean frame size times the nominal rate, over the whole run and not just the window:
        // 20,000 bytes a frame make 4,800 kbit/s. The silence after the clip's end therefore does
        // not lower it.
        r.kbitPerSecond = double(sinks[0]->frameBytes) * 8.0 * kFps / 1000.0 / double(std::max<std::size_t>(1, arrivals.size()));
    }
    for (std::size_t i = framesBefore; i < frames.size(); ++i) {
        convert.push_back(frames[i].stages.convertUs / 1000.0);
        encode.push_back(frames[i].stages.encodeUs / 1000.0);
        pack.push_back(frames[i].stages.packUs / 1000.0);
        send.push_back(frames[i].stages.sendUs / 1000.0);
    }
    r.p50 = percentile(latencies, 0.5);
    r.p99 = percentile(latencies, 0.99);
    r.toMain50 = percentile(toMain, 0.5);
    r.toMain99 = percentile(toMain, 0.99);
    r.toWire50 = percentile(toWire, 0.5);
    r.toWire99 = percentile(toWire, 0.99);
    r.convert = percentile(convert, 0.5);
    r.encode = percentile(encode, 0.5);
    r.pack = percentile(pack, 0.5);
    r.send = percentile(send, 0.5);
    if (grabs) {
        std::lock_guard lock(grabs->mutex);
        // Grabs from before the window are skipped, as with the frames.
        r.grab = percentile(std::vector<double>(grabs->ms.begin() + std::ptrdiff_t(grabsBefore), grabs->ms.end()), 0.5);
    }
    // CPU by thread name over the window (threads that came and went are summed under their name).
    std::map<std::string, double> byName;
    for (const auto& [tid, after] : threadsAfter) {
        // Thread ids tell threads of the same name apart while subtracting. One that was not there
        // at the first snapshot starts from 0. The sinks' threads are still in this list, though
        // not in cpuMsPerFrame.
        const auto before = threadsBefore.find(tid);
        byName[after.name] += after.seconds - (before != threadsBefore.end() ? before->second.seconds : 0);
    }
    for (const auto& [name, seconds] : byName)
        if (seconds * 1000.0 / denominator >= 0.01)
            r.threads.push_back({name, seconds * 1000.0 / denominator});
    std::sort(r.threads.begin(), r.threads.end(), [](auto& a, auto& b) { return a.second > b.second; });
    // Takes all frames, also those from before the window, because the kept file holds the stream
    // from its start and the comparison goes picture by picture.
    if (clipLog) {
        std::lock_guard lock(clipLog->mutex);
        for (const auto& f : frames)
            if (auto it = clipLog->pictureByCapture.find(f.captureUs); it != clipLog->pictureByCapture.end())
                r.clipPictures.push_back(it->second);
    }
    return r;
}

// ---- the floor: grab, convert, encode in a loop ----------------------------------------------------

struct FloorResult {
    std::size_t frames = 0;
    double cpuMsPerFrame = 0;
    double grab = 0, convert = 0, encode = 0;
};

FloorResult runFloor(int measureMs)
{
    // Returned with zeros when the source or the encoder cannot be set up; main then leaves out
    // the ratio to the floor.
    FloorResult r;
    QString error;
    auto provider = platform::x11ScreenSourceProvider();
    auto source = provider->open(provider->mainDisplayId(), true, &error);
    auto encoder = H264EncoderSession::create(kWidth, kHeight, &error);
    if (!source || !encoder)
        return r;
    // The stream's settings.
    const VideoEncoderPreset preset;
    // These calls have to match what the stream asks of its encoder, or the ratio to the floor
    // compares two different encodings.
    encoder->setThreads(2);
    encoder->setExpectedFrameRate(kFps);
    encoder->setRealTime(true);
    encoder->setMaxKeyFrameInterval(preset.maxKeyFrameInterval);
    encoder->setAverageBitRate(preset.averageBitRate);
    encoder->setDataRateLimit(preset.dataRateBytesPerSecond, 1.0);
    encoder->setMaxFrameDelayCount(preset.maxFrameDelayCount);
    std::vector<double> convert, encode, grab;
    std::size_t encoded = 0;
    // The second argument runs each finished task on the spot, so this loop needs no event loop to
    // get its samples.
    encoder->setOutputHandler(
        [&](EncodedSample s) {
            ++encoded;
            convert.push_back(s.stages.convertUs / 1000.0);
            encode.push_back(s.stages.encodeUs / 1000.0);
        },
        [](std::function<void()> task) { task(); });
    if (!encoder->prepare(&error))
        return r;
    auto loop = [&](int ms, bool first) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto next = std::chrono::steady_clock::now();
        bool key = first;
        while (next < end) {
            std::this_thread::sleep_until(next);
            // The next tick is counted from the last planned one, 33,333 us later, not from now. A
            // slow frame thus does not lower the rate; the ticks it missed follow without a pause.
            next += std::chrono::microseconds(1000000 / kFps);
            if (!source->hasChanged())
                continue;
            const std::int64_t start = platform::monotonicUs();
            auto frame = source->grab();
            grab.push_back(double(platform::monotonicUs() - start) / 1000.0);
            // Asks for a key frame with the first picture that really gets encoded: the flag is
            // cleared here and survives ticks without a change or a frame.
            if (frame)
                encoder->encode(*frame, std::exchange(key, false));
        }
    };
    // The warm-up takes the key frame and the encoder's start; its samples are thrown away before
    // the CPU clock is read.
    loop(kWarmUpMs, true);
    convert.clear();
    encode.clear();
    grab.clear();
    encoded = 0;
    const double before = processCpuSeconds();
    loop(measureMs, false);
    const double after = processCpuSeconds();
    r.frames = encoded;
    r.cpuMsPerFrame = (after - before) * 1000.0 / double(std::max<std::size_t>(1, encoded));
    r.grab = percentile(grab, 0.5);
    r.convert = percentile(convert, 0.5);
    r.encode = percentile(encode, 0.5);
    encoder->finish();
    return r;
}

// ---- ffmpeg ----------------------------------------------------------------------------------------

// Runs ffmpeg with `args`; stdin from `input` (written by `feed`) when given; returns its stderr.
QByteArray runFfmpeg(const std::vector<QByteArray>& args, rusage* usage, const std::function<void(int fd)>& feed = {})
{
    // Holds ffmpeg's log and is removed on return, after the text has been read.
    QTemporaryDir dir;
    const QByteArray log = dir.filePath(QStringLiteral("ffmpeg.log")).toLocal8Bit();
    std::vector<char*> argv;
    // posix_spawnp takes an array of non-const pointers that ends with a null. They point into
    // `args`, which outlives the call.
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The messages go to a file and not to a pipe, since nobody reads them while `feed` is
    // writing; a full pipe would block ffmpeg and then the feeder.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (feed) {
        if (::pipe(pipeFds) != 0)
            return {};
        // The child closes its copy of the write end. If it kept one, its input would never end.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    pid_t pid = -1;
    // ffmpeg gets this process's environment and its CPU mask, and so runs on the same two cores
    // as our path.
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has no use for the read end. Closing the write end after feeding tells ffmpeg
    // that its input is complete; without it wait4 would wait for a process that is itself
    // waiting.
    if (feed) {
        ::close(pipeFds[0]);
        if (rc == 0)
            feed(pipeFds[1]);
        ::close(pipeFds[1]);
    }
    if (rc != 0)
        return {};
    int status = 0;
    rusage ru {};
    // The usage of this one child, with the time of its threads. RUSAGE_CHILDREN would add up all
    // children waited for so far.
    wait4(pid, &status, 0, &ru);
    if (usage)
        *usage = ru;
    QFile f(QString::fromLocal8Bit(log));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

struct Quality {
    double psnr = 0, ssim = 0;
};

// Decodes `stream` and compares it with the clip's pictures in `pictures` order.
Quality compareWithClip(const QString& stream, const std::vector<int>& pictures)
{
    const QByteArray size = QByteArray::number(kWidth) + "x" + QByteArray::number(kHeight);
    const QByteArray rate = QByteArray::number(kFps);
    // Both inputs get their picture count as time stamp, so decoded picture n meets clip picture n
    // whatever times the stream carries. Both are brought to yuv420p, and each is split because
    // psnr and ssim need their own copy.
    const QByteArray graph = "[0:v]settb=1/" + rate + ",setpts=N,format=yuv420p,split[a][b];"
                             "[1:v]settb=1/" + rate + ",setpts=N,format=yuv420p,split[c][d];"
                             "[a][c]psnr[p];[b][d]ssim[s]";
    const QByteArray text = runFfmpeg(
        {"ffmpeg", "-hide_banner", "-f", "h264", "-framerate", rate, "-i", stream.toLocal8Bit(), "-f", "rawvideo",
         "-pix_fmt", "bgr0", "-s", size, "-framerate", rate, "-i", "pipe:0", "-lavfi", graph, "-map", "[p]", "-f",
         "null", "-", "-map", "[s]", "-f", "null", "-"},
        nullptr, [&](int fd) {
            std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 4);
            // Just the pictures that were sent, in that order. Feeding the whole clip would shift
            // every comparison after a picture the stream had skipped.
            for (const int i : pictures) {
                clip::drawPicture(i, picture.data());
                std::size_t at = 0;
                // A picture is 8,294,400 bytes, more than a pipe takes at once, so a write may
                // accept just a part of it.
                while (at < picture.size()) {
                    const ssize_t n = ::write(fd, picture.data() + at, picture.size() - at);
                    if (n <= 0)
                        return;
                    at += std::size_t(n);
                }
            }
        });
    Quality q;
    const auto psnr = QRegularExpression(QStringLiteral("PSNR .* average:([0-9.]+|inf)")).match(QString::fromLatin1(text));
    const auto ssim = QRegularExpression(QStringLiteral("SSIM .* All:([0-9.]+)")).match(QString::fromLatin1(text));
    q.psnr = psnr.hasMatch() ? psnr.captured(1).toDouble() : 0;
    q.ssim = ssim.hasMatch() ? ssim.captured(1).toDouble() : 0;
    // The figures stay 0 then, and the end of ffmpeg's output, where its error stands, is shown.
    if (!psnr.hasMatch() || !ssim.hasMatch())
        std::fprintf(stderr, "quality comparison failed:\n%s\n", text.right(2000).constData());
    return q;
}

void printPath(const char* title, const PathResult& r)
{
    std::printf("  %s: %zu frames, CPU %.2f ms/frame, latency p50 %.2f ms, p99 %.2f ms, peak %.1f MiB\n", title, r.frames,
                r.cpuMsPerFrame, r.p50, r.p99, r.peakMiB);
    std::printf("    stages (median ms): grab %.2f, convert %.2f, encode %.2f, pack %.3f, send %.3f\n", r.grab, r.convert,
                r.encode, r.pack, r.send);
    std::printf("    after the encode (p50/p99 ms): to the units handed over %.2f/%.2f, then to the sink %.2f/%.2f\n",
                r.toMain50, r.toMain99, r.toWire50, r.toWire99);
    std::printf("    CPU by thread (ms/frame):");
    for (const auto& [name, ms] : r.threads)
        std::printf(" %s %.2f;", name.c_str(), ms);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before anything else: main starts this same program again as the painter, which
    // needs no Qt application.
    if (argc == 3 && std::string(argv[1]) == "--paint")
        return paint(argv[2]);
    // The clip draws its own pictures, so this mode starts neither an X server nor a painter.
    if (argc == 2 && std::string(argv[1]) == "--callgrind-clip") {
        QCoreApplication app(argc, argv);
        auto clipScreens = std::make_shared<ClipProvider>();
        const PathResult r = runOurs(clipScreens, 1, kMeasureMs, nullptr, clipScreens->log.get());
        std::printf("clip under callgrind: %zu frames\n", r.frames);
        return 0;
    }
    const bool callgrind = argc == 2 && std::string(argv[1]) == "--callgrind";
    const bool profile = callgrind || (argc == 2 && std::string(argv[1]) == "--profile");
    QCoreApplication app(argc, argv);

    QProcess xvfb;
    // With -displayfd the server picks a free display number itself and writes it to its standard
    // output once it is ready.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    // The number is complete when its line break has come, even if it arrives in pieces: "99\n"
    // becomes ":99". After 5 seconds without output the loop gives up.
    while (!number.contains('\n') && xvfb.waitForReadyRead(5000))
        number += xvfb.readAllStandardOutput();
    const QByteArray display = ":" + number.trimmed();
    if (number.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // Set before the screen provider is asked for, as that call is given no display name.
    qputenv("DISPLAY", display);
    QProcess painter;
    painter.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--paint"), QString::fromLatin1(display)});
    painter.waitForStarted();

    // Two cores for us and for ffmpeg (which inherits the mask).
    cpu_set_t cores;
    // The mask applies to this thread and to what it starts from now on. Xvfb and the painter are
    // already running and keep all cores, so drawing does not compete for these two by force.
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);

    auto x11 = std::make_shared<TimedProvider>(platform::x11ScreenSourceProvider());
    // 20 seconds for --profile, 10 for --callgrind and the full run. No other measured run may
    // come before this one, or its peak memory would include theirs.
    const PathResult one = runOurs(x11, 1, profile && !callgrind ? 2 * kMeasureMs : kMeasureMs, nullptr, nullptr, x11->times.get());
    std::printf("screen stream, %dx%d at %d fps, %.0f s a run, 2 cores\n", kWidth, kHeight, kFps, kMeasureMs / 1000.0);
    printPath("ours, 1 receiver", one);
    if (profile) {
        painter.kill();
        painter.waitForFinished();
        xvfb.terminate();
        xvfb.waitForFinished();
        return 0;
    }

    const FloorResult floor = runFloor(kMeasureMs);
    std::printf("  floor (grab + convert + encode in a loop): %zu frames, CPU %.2f ms/frame; median ms: grab %.2f, convert %.2f, encode %.2f\n",
                floor.frames, floor.cpuMsPerFrame, floor.grab, floor.convert, floor.encode);

    // A new provider, so this run has its own list of grab times.
    auto x11four = std::make_shared<TimedProvider>(platform::x11ScreenSourceProvider());
    const PathResult four = runOurs(x11four, 4, kMeasureMs, nullptr, nullptr, x11four->times.get());
    printPath("ours, 4 receivers", four);

    const QByteArray size = QByteArray::number(kWidth) + "x" + QByteArray::number(kHeight);
    rusage ff {};
    const QByteArray ffText = runFfmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-f", "x11grab", "-framerate",
                                         QByteArray::number(kFps), "-video_size", size, "-i", display, "-t",
                                         QByteArray::number(double(kMeasureMs) / 1000.0), "-c:v", "libx264", "-preset",
                                         "ultrafast", "-tune", "zerolatency", "-f", "null", "-"},
                                        &ff);
    int ffFrames = 0;
    // ffmpeg prints its progress again and again; the last "frame=" has the final count. From
    // "frame=  300 fps= 30" the 12 characters after the sign are cut, trimmed and split, which
    // leaves 300.
    if (const qsizetype at = ffText.lastIndexOf("frame="); at >= 0)
        ffFrames = ffText.mid(at + 6, 12).trimmed().split(' ').first().toInt();
    const double ffCpuMs = ffFrames > 0 ? cpuSeconds(ff) * 1000.0 / ffFrames : 0;
    const double ffPeakMiB = double(ff.ru_maxrss) / 1024.0;
    std::printf("  ffmpeg: %d frames, CPU %.2f ms/frame, peak %.1f MiB\n", ffFrames, ffCpuMs, ffPeakMiB);

    // The clip does not come from the screen, so the painter would just be load on the machine
    // from here on.
    painter.kill();
    painter.waitForFinished();

    // Quality, and CPU on a source that reports its changed rows.
    std::vector<double> psnrs, ssims, clipCpu, clipKbit;
    for (int run = 0; run < 3; ++run) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.h264"));
        FILE* keep = std::fopen(QFile::encodeName(path).constData(), "wb");
        auto clipScreens = std::make_shared<ClipProvider>();
        // 120 pictures at 30 a second take 4,000 ms; the other 1,500 ms leave room for a late
        // start and the last frames, 5,500 ms in all.
        const PathResult r = runOurs(clipScreens, 1, kClipFrames * 1000 / kFps + 1500, keep, clipScreens->log.get());
        // Closing writes out what stdio still buffers, so it must come before ffmpeg reads the
        // file. The sink's thread has already been joined when runOurs returns.
        std::fclose(keep);
        const Quality q = compareWithClip(path, r.clipPictures);
        std::printf("  quality run %d: %zu pictures, PSNR %.3f dB, SSIM %.5f, %.0f kbit/s, CPU %.2f ms/frame (convert median %.2f ms)\n",
                    run + 1, r.clipPictures.size(), q.psnr, q.ssim, r.kbitPerSecond, r.cpuMsPerFrame, r.convert);
        psnrs.push_back(q.psnr);
        ssims.push_back(q.ssim);
        clipCpu.push_back(r.cpuMsPerFrame);
        clipKbit.push_back(r.kbitPerSecond);
    }
    xvfb.terminate();
    xvfb.waitForFinished();

    std::printf("figures:\n");
    // Either value is 0 when its run failed, and the ratios are then left out.
    if (floor.cpuMsPerFrame > 0 && ffCpuMs > 0)
        std::printf("  CPU per encoded frame: %.2f ms = %.2f x the floor (%.2f ms; goal <= 1.15), %.2f x ffmpeg (%.2f ms)\n",
                    one.cpuMsPerFrame, one.cpuMsPerFrame / floor.cpuMsPerFrame, floor.cpuMsPerFrame,
                    one.cpuMsPerFrame / ffCpuMs, ffCpuMs);
    std::printf("  capture-to-wire: p50 %.2f ms, p99 %.2f ms (goal p99 <= 10 ms)\n", one.p50, one.p99);
    if (ffPeakMiB > 0)
        std::printf("  peak memory: %.1f MiB = %.3f x ffmpeg (%.1f MiB; goal <= 0.5)\n", one.peakMiB, one.peakMiB / ffPeakMiB,
                    ffPeakMiB);
    if (one.cpuMsPerFrame > 0)
        std::printf("  fan-out: 4 receivers %.2f ms/frame = %.2f x one (goal <= 1.05)\n", four.cpuMsPerFrame,
                    four.cpuMsPerFrame / one.cpuMsPerFrame);
    // Each median is taken by itself, so the four figures may come from different runs.
    std::printf("  quality (median of 3, clip through the stream): PSNR %.3f dB, SSIM %.5f at %.0f kbit/s; CPU %.2f ms/frame on that damage-reporting source\n",
                percentile(psnrs, 0.5), percentile(ssims, 0.5), percentile(clipKbit, 0.5), percentile(clipCpu, 0.5));
    return 0;
}
