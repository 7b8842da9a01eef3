// Screen stream benchmark. One run, side by side on the same private X server and moving picture:
//  1. our path: X11 grab -> libyuv -> x264 -> unit -> video connection -> a TCP sink in this process;
//     latency from the grab to the frame's last byte read by the sink (over loopback that is when
//     it left the socket), CPU per frame of the process (the sink's own CPU taken out), peak memory;
//  2. ffmpeg -f x11grab -framerate 30 ... -c:v libx264 -preset ultrafast -tune zerolatency, its CPU
//     per frame and peak memory.
// Both are pinned to the same two cores; the X server and the painter are not.
#include "cast/video/SCKVideoStream.h"
#include "cast/video/VideoConnection.h"

#include "platform/api/CapturedFrame.h"

#include "protocol/VideoPacketHeader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

using namespace quorix;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kWarmUpMs = 1500, kMeasureMs = 10000;

// Paints a moving block over the root window of `display`, 60 times a second, until killed.
int paint(const char* display)
{
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t v[] = {0};
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, v);
    for (int step = 0;; ++step) {
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        for (int band = 0; band < 8; ++band) {
            std::uint32_t colour[] = {std::uint32_t((band * 0x1f3d5b + step * 0x010203) & 0xffffff)};
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
            xcb_rectangle_t r {0, std::int16_t(band * h / 8), std::uint16_t(w), std::uint16_t(h / 8)};
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
        }
        std::uint32_t white[] = {0xffffff};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, white);
        xcb_rectangle_t block {std::int16_t((step * 23) % (w - 300)), std::int16_t((step * 7) % (h - 300)), 300, 300};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &block);
        xcb_flush(c);
        usleep(16000);
    }
}

double cpuSeconds(const rusage& ru)
{
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The receiver's end: takes the units, notes when each frame unit's last byte arrived.
struct Sink {
    int listener = -1;
    quint16 port = 0;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::int64_t> frameArrivals;
    std::atomic<double> cpu {0};

    Sink()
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
            const std::int64_t now = platform::monotonicUs();
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            std::size_t at = 0;
            while (buffer.size() - at >= VideoPacketHeader::kSize) {
                const auto h = VideoPacketHeader::decode(buffer.data() + at, VideoPacketHeader::kSize);
                if (buffer.size() - at < VideoPacketHeader::kSize + h->payloadLength)
                    break;
                if (h->type == VideoPacketHeader::ScreenFrame) {
                    std::lock_guard lock(mutex);
                    frameArrivals.push_back(now);
                }
                at += VideoPacketHeader::kSize + h->payloadLength;
            }
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
            cpu = threadCpuSeconds();
        }
        ::close(fd);
    }
};

void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--paint")
        return paint(argv[2]);
    QCoreApplication app(argc, argv);

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(5000))
        number += xvfb.readAllStandardOutput();
    const QByteArray display = ":" + number.trimmed();
    if (number.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    QProcess painter;
    painter.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--paint"), QString::fromLatin1(display)});
    painter.waitForStarted();

    // Two cores for us and for ffmpeg (which inherits the mask).
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);

    // ---- our path ---------------------------------------------------------------------------------
    std::vector<std::int64_t> captureTimes;
    Sink sink;
    VideoCaptureStream::Environment env;
    env.frameSent = [&](const EncodedSample& s) { captureTimes.push_back(s.captureUs); };
    auto stream = SCKVideoStream::create(nullptr, false, env);
    stream->deliverToSinks(true);
    auto connection = VideoConnection::create(nullptr, QStringLiteral("127.0.0.1"), stream);
    connection->setPort(sink.port);
    connection->startMrror();
    runEventLoop(300);
    // The receiver asks for 1920x1080 at 30: the stream (re)starts at that rate.
    stream->changeEncoderAttributeRelated({{"encoder_width", "1920"}, {"encoder_height", "1080"}, {"encoder_fps", "30"}});
    runEventLoop(kWarmUpMs);

    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const double sinkBefore = sink.cpu;
    const std::size_t framesBefore = captureTimes.size();
    runEventLoop(kMeasureMs);
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const double sinkAfter = sink.cpu;
    const std::size_t framesAfter = captureTimes.size();
    stream->stopScreenCapture(true);
    runEventLoop(300);
    connection->stopMirror();
    runEventLoop(200);

    std::vector<double> latencies;
    {
        std::lock_guard lock(sink.mutex);
        for (std::size_t i = framesBefore; i < framesAfter && i < sink.frameArrivals.size(); ++i)
            latencies.push_back(double(sink.frameArrivals[i] - captureTimes[i]) / 1000.0);
    }
    const std::size_t ourFrames = framesAfter - framesBefore;
    const double ourCpuMs = (cpuSeconds(after) - cpuSeconds(before) - (sinkAfter - sinkBefore)) * 1000.0 / double(std::max<std::size_t>(1, ourFrames));
    const double ourPeakMiB = double(after.ru_maxrss) / 1024.0;

    // ---- ffmpeg ------------------------------------------------------------------------------------
    QTemporaryDir dir;
    const QByteArray log = dir.filePath(QStringLiteral("ffmpeg.log")).toLocal8Bit();
    const QByteArray size = QByteArray::number(kWidth) + "x" + QByteArray::number(kHeight);
    const QByteArray seconds = QByteArray::number(double(kMeasureMs) / 1000.0);
    const QByteArray fps = QByteArray::number(kFps);
    const char* ffArgs[] = {"ffmpeg", "-hide_banner", "-nostdin", "-f", "x11grab", "-framerate", fps.constData(),
                            "-video_size", size.constData(), "-i", display.constData(), "-t", seconds.constData(),
                            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-f", "null", "-", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char* const*>(ffArgs), environ);
    posix_spawn_file_actions_destroy(&actions);
    rusage ff {};
    int status = 0;
    int ffFrames = 0;
    if (rc == 0) {
        wait4(pid, &status, 0, &ff);
        QFile f(QString::fromLocal8Bit(log));
        f.open(QIODevice::ReadOnly);
        const QByteArray text = f.readAll();
        const qsizetype at = text.lastIndexOf("frame=");
        if (at >= 0)
            ffFrames = text.mid(at + 6, 12).trimmed().split(' ').first().toInt();
    }
    const double ffCpuMs = ffFrames > 0 ? cpuSeconds(ff) * 1000.0 / ffFrames : 0;
    const double ffPeakMiB = double(ff.ru_maxrss) / 1024.0;

    painter.kill();
    painter.waitForFinished();
    xvfb.terminate();
    xvfb.waitForFinished();

    std::printf("screen stream, %dx%d at %d fps, %.0f s, 2 cores\n", kWidth, kHeight, kFps, kMeasureMs / 1000.0);
    std::printf("  ours:   %zu frames, latency median %.2f ms, p99 %.2f ms, CPU %.2f ms/frame, peak %.1f MiB\n",
                ourFrames, percentile(latencies, 0.5), percentile(latencies, 0.99), ourCpuMs, ourPeakMiB);
    std::printf("  ffmpeg: %d frames, CPU %.2f ms/frame, peak %.1f MiB\n", ffFrames, ffCpuMs, ffPeakMiB);
    if (ffCpuMs > 0 && ffPeakMiB > 0)
        std::printf("  ratios: CPU %.2f x ffmpeg (goal <= 0.6), memory %.2f x ffmpeg (goal <= 1.0); latency goals: median <= 10 ms, p99 <= 25 ms\n",
                    ourCpuMs / ffCpuMs, ourPeakMiB / ffPeakMiB);
    return 0;
}
