// The cast's audio path measured: how much faster than real time PCM becomes RTP, and how long PCM
// waits inside the path.
//
// 1. In process: float32 stereo datagrams of 1,760 bytes (220 frames, as the driver sends them)
//    straight into the stream's datagram handler (conversion, AAC-ELD encoding, RTP packing,
//    forwarding to one connection that counts). After each datagram the PCM left in the encoder is
//    read: it must stay below one 480-sample frame.
// 2. Over loopback: the same datagrams sent to the stream's UDP listener, RTP received from one
//    audio connection; time from the first datagram sent to the last packet received.
#include "cast/audio/AudioConnection.h"
#include "cast/audio/AudioStream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quorix;

namespace {

constexpr int kDatagramFrames = 220;
constexpr int kDatagramBytes = kDatagramFrames * 8;
constexpr double kRate = 44100.0;

std::vector<QByteArray> sineDatagrams(int count)
{
    std::vector<QByteArray> out;
    long phase = 0;
    for (int d = 0; d < count; ++d) {
        QByteArray pcm(kDatagramBytes, Qt::Uninitialized);
        auto* f = reinterpret_cast<float*>(pcm.data());
        for (int i = 0; i < kDatagramFrames; ++i, ++phase)
            f[2 * i] = f[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 1000.0 * double(phase) / kRate));
        out.push_back(pcm);
    }
    return out;
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct CountingConnection : AudioStreamOperator {
    long packets = 0;
    long bytes = 0;
    void sendData(const QByteArray& data, long) override
    {
        ++packets;
        bytes += data.size();
    }
};

void inProcess(const std::vector<QByteArray>& datagrams)
{
    auto stream = AudioStream::create();
    stream->setDelegate(stream->multiDelegate());
    stream->setListenPort(0);
    stream->start();
    auto sink = std::make_shared<CountingConnection>();
    stream->addMultiDelegate(sink);

    int maxPending = 0;
    double worstDatagramUs = 0;
    QElapsedTimer one;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (const auto& d : datagrams) {
        one.start();
        stream->handlePcmDatagram(d);
        worstDatagramUs = std::max(worstDatagramUs, double(one.nsecsElapsed()) / 1000.0);
        maxPending = std::max(maxPending, stream->fdkEncoder()->pendingBytes());
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    const double audioSeconds = double(datagrams.size()) * kDatagramFrames / kRate;
    std::printf("in process:  %.1f s of sound in %.3f s (cpu %.3f s): %.0f x real time; %ld RTP packets, %.1f kbit/s\n",
                audioSeconds, seconds, cpu, audioSeconds / seconds, sink->packets,
                double(sink->bytes) * 8.0 / audioSeconds / 1000.0);
    std::printf("             per datagram %.1f us average, %.1f us worst; PCM held at most %d bytes = %d frames "
                "(%.2f ms, limit one frame of 480 = %.2f ms): %s\n",
                seconds * 1e6 / double(datagrams.size()), worstDatagramUs, maxPending, maxPending / 4,
                maxPending / 4 / kRate * 1000.0, 480 / kRate * 1000.0, maxPending / 4 < 480 ? "ok" : "OVER");
    stream->stop();
}

void overLoopback(const std::vector<QByteArray>& datagrams)
{
    auto stream = AudioStream::create();
    stream->setDelegate(stream->multiDelegate());
    stream->setListenPort(0);
    stream->start();
    const quint16 port = stream->audioUdpServer()->localPort();

    // The receiver: its own thread and plain socket, its CPU time taken out of the client's.
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const int big = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    const timeval tick {0, 100000};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    socklen_t len = sizeof local;
    getsockname(rx, reinterpret_cast<sockaddr*>(&local), &len);
    auto connection = std::make_shared<AudioConnection>(QStringLiteral("127.0.0.1"), ntohs(local.sin_port), stream);
    stream->addMultiDelegate(connection);

    const long expected = long(datagrams.size()) * kDatagramFrames * 4 / 1920;
    std::atomic<long> received{0};
    double receiverCpu = 0, senderCpu = 0;
    std::atomic<bool> lost{false};
    QEventLoop loop;
    QElapsedTimer wall;
    std::thread receiverThread([&] {
        char buffer[2048];
        // Until every packet is in, or nothing has come for two seconds (a datagram lost on a busy
        // machine must not hang the run).
        QElapsedTimer quiet;
        quiet.start();
        while (received.load() < expected && quiet.elapsed() < 2000) {
            if (::recv(rx, buffer, sizeof buffer, 0) > 0) {
                ++received;
                quiet.restart();
            }
        }
        lost = received.load() < expected;
        receiverCpu = threadCpuSeconds();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    // Sends never more than about 35 datagrams (16 packets) ahead of what has come back, so the
    // listener's socket buffer never overflows and every datagram counts.
    const double cpu0 = cpuSeconds();
    wall.start();
    std::thread sender([&] {
        QUdpSocket out;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            while (long(i) * kDatagramFrames * 4 / 1920 - received.load() > 16 && !lost)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            out.writeDatagram(datagrams[i], QHostAddress::LocalHost, port);
        }
        senderCpu = threadCpuSeconds();
    });
    loop.exec();
    receiverThread.join();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    sender.join();
    const double cpu = cpuSeconds() - cpu0;
    ::close(rx);
    const double audioSeconds = double(datagrams.size()) * kDatagramFrames / kRate;
    const double clientCpu = cpu - senderCpu - receiverCpu;
    std::printf("loopback:    %.1f s of sound in %.3f s: %.0f x real time by the clock; client cpu %.3f s "
                "(sender's %.3f s and receiver's %.3f s taken out): %.0f x real time by cpu; %ld of %ld RTP packets\n",
                audioSeconds, seconds, audioSeconds / seconds, clientCpu, senderCpu, receiverCpu,
                audioSeconds / clientCpu, received.load(), expected);
    stream->stop();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000; // 20,000 datagrams = 99.8 s of sound
    const auto datagrams = sineDatagrams(count);
    std::printf("cast audio path: %d datagrams of %d bytes (float32 stereo, 44,100 Hz)\n", count, kDatagramBytes);
    inProcess(datagrams);
    overLoopback(datagrams);
    std::printf("goal: at least 100 x real time, PCM held below one 480-sample frame\n");
    return 0;
}
