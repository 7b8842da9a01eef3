// Benchmarks of the receiver library over loopback.
//
// BM_MirrorDemuxVsPlainRead: the same stream of mirror units (128-byte header + payload) is sent
// once to the mirror-stream server, which cuts it into units and hands each on, and once to a plain
// server that reads the bytes and throws them away. Counters: both throughputs and their ratio
// (demux time / plain time; the goal is at most 1.2).
// BM_RtspOptions / BM_RtspOptionsWithChallenge: pipelined OPTIONS requests answered per second,
// without and with an Apple-Challenge (one RSA signature each).
#include "AirPlayTestSender.h"
#include "receiver/httpd.h"
#include "receiver/logger.h"
#include "receiver/raop.h"
#include "receiver/raop_callbacks.h"
#include "receiver/ReceiverKeyStore.h"
#include "receiver/tcpserver.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorix::airplay;
using namespace quorix::airplay::test;
using Clock = std::chrono::steady_clock;

namespace {

// One unit is 32,768 payload bytes plus the 128-byte header, 32,896 in all, so a pass of 1,024
// units puts 33,685,504 bytes on the wire.
constexpr std::size_t kUnitPayload = 32 * 1024;
constexpr std::size_t kUnits = 1024; // 32 MiB of payload per pass

// Grows over all passes and is not reset; sendAndWait takes a reading before it sends and works
// with the difference.
std::atomic<std::uint64_t> g_delivered { 0 };

// Callbacks that do next to no work, so the time measured is the library's own. The RTSP
// benchmarks use them too, where the server has to be given a set but no video is sent.
raop_callbacks_s countingCallbacks()
{
    raop_callbacks_s cb;
    cb.video_process_data = [](const char*, const unsigned char*, int n, int) {
        // The header is added back to the payload length so that a whole pass grows the counter by
        // exactly the stream's size. Without the 128 the wait in sendAndWait would not end.
        // Relaxed order is enough, as no other data is read on the strength of this number.
        g_delivered.fetch_add(std::uint64_t(n) + 128, std::memory_order_relaxed);
    };
    cb.audio_init = [](void*, void*, int, int, int, const char*, int) -> void* { return nullptr; };
    cb.audio_process = [](void*, void*, void*, const char*, const void*, int, int) {};
    cb.audio_destroy = [](void*, void*, void*, const char*, int) {};
    return cb;
}

// Built on the first call and shared by both sides of the comparison. sendAndWait asks for it
// before it starts its clock, so building it is not timed.
const Bytes& mirrorStream()
{
    static const Bytes stream = [] {
        Bytes out;
        const Bytes unit = mirrorUnit(0, patternBytes(kUnitPayload, 7));
        out.reserve(unit.size() * kUnits);
        for (std::size_t i = 0; i < kUnits; ++i)
            out.insert(out.end(), unit.begin(), unit.end());
        return out;
    }();
    return stream;
}

// A server that reads and discards, counting the bytes, with the mirror server's read size.
class PlainReader {
public:
    PlainReader()
    {
        // Binding to port 0 lets the system choose a free port, which getsockname then reads back.
        // The socket already listens when the thread starts, so a client may connect before accept
        // is reached.
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 5);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~PlainReader()
    {
        // The flag is set before the shutdown, which wakes a thread blocked in accept on Linux;
        // accept then fails and run returns. A thread still in recv gets there once its client has
        // closed, so join has to come after the clients are gone.
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

private:
    void run()
    {
        std::vector<unsigned char> buffer(64 * 1024);
        // Connections are served one after another. Each pass opens a new one, and the end of the
        // old one brings the thread back to accept.
        while (!stop_) {
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0)
                return;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                received_.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
            }
            ::close(fd);
        }
    }
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ { false };
    std::atomic<std::uint64_t> received_ { 0 };
    std::thread thread_;
};

// Sends the stream on a new connection and waits until `delivered` has grown by its size.
template <class Delivered>
double sendAndWait(std::uint16_t port, Delivered delivered)
{
    const Bytes& stream = mirrorStream();
    // Read before connecting, so no byte of this pass can be missed. The time returned covers
    // connect, send and the wait for the last byte to be counted; -1 stands for a failed connect
    // or send.
    const std::uint64_t before = delivered();
    TcpClient client;
    const auto start = Clock::now();
    if (!client.connect("127.0.0.1", port) || !client.sendAll(stream))
        return -1;
    // `delivered` must count every byte sent, headers included. Yielding instead of sleeping keeps
    // a timer's granularity out of the result.
    while (delivered() - before < stream.size())
        std::this_thread::yield();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MirrorDemuxVsPlainRead(benchmark::State& state)
{
    raop_callbacks_s callbacks = countingCallbacks();
    // Created with port 0; the port to connect to is read from server->port after the start.
    // `callbacks` is passed by address and lives in this function until after the server is
    // destroyed.
    tcpserver_s* server = tcpserver_create(0, &callbacks);
    logger_s* quiet = logger_init();
    logger_set_level(quiet, 0);
    tcpserver_set_logger(server, quiet);
    if (tcpserver_start(server, "127.0.0.1") != 1) {
        state.SkipWithError("mirror server did not start");
        return;
    }
    PlainReader plain;
    double demuxTotal = 0;
    double plainTotal = 0;
    for (auto _ : state) {
        // Both servers get the same bytes in the same iteration, one after the other, so a change
        // in the machine's load during the run touches both sides.
        const double demux = sendAndWait(server->port, [] { return g_delivered.load(std::memory_order_relaxed); });
        const double read = sendAndWait(plain.port(), [&] { return plain.received(); });
        if (demux < 0 || read < 0) {
            state.SkipWithError("send failed");
            break;
        }
        demuxTotal += demux;
        plainTotal += read;
        // The reported time is the demux pass alone; the plain pass enters the counters but not
        // the benchmark's own time. This needs UseManualTime in the registration.
        state.SetIterationTime(demux);
    }
    const double bytes = double(mirrorStream().size()) * double(state.iterations());
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["demux_MiBps"] = bytes / demuxTotal / (1024.0 * 1024.0);
    state.counters["plain_MiBps"] = bytes / plainTotal / (1024.0 * 1024.0);
    // A ratio of sums, not a mean of ratios: passes of 12 ms and 14 ms against 10 ms and 10 ms
    // give 26 / 20 = 1.3.
    state.counters["ratio"] = demuxTotal / plainTotal;
    // The server goes first because it was given the logger.
    tcpserver_destroy(server);
    logger_destroy(quiet);
}
BENCHMARK(BM_MirrorDemuxVsPlainRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One receiver for one benchmark run. The destructor's body runs before the members are destroyed,
// so the callbacks and the key's directory are still there while raop_destroy works.
struct RtspBench {
    QTemporaryDir dir;
    raop_callbacks_s callbacks = countingCallbacks();
    raop_s* raop = nullptr;
    unsigned short port = 0;

    bool start()
    {
        // The directory is new for each instance, so the key is created here, outside the timed
        // loop.
        const std::string pem = ReceiverKeyStore::loadOrCreatePem(dir.filePath(QStringLiteral("key.pem")));
        raop = raop_init(48, &callbacks, pem.c_str());
        if (raop == nullptr)
            return false;
        raop_set_log_level(raop, 0);
        static const unsigned char hw[6] = { 0x02, 0x51, 0x04, 0x05, 0x10, 0x30 };
        // `port` goes in as 0 and is passed by address; runOptions connects to the value it holds
        // after the start.
        return raop_start(raop, &port, reinterpret_cast<const char*>(hw), 6, nullptr, "127.0.0.1") == 1;
    }
    ~RtspBench()
    {
        if (raop != nullptr)
            raop_destroy(raop);
    }
};

void runOptions(benchmark::State& state, bool withChallenge)
{
    RtspBench bench;
    if (!bench.start()) {
        state.SkipWithError("receiver did not start");
        return;
    }
    const int batch = int(state.range(0));
    // The batch is put together once, before the loop, so an iteration times sending, answering
    // and reading replies, not building strings.
    std::string requests;
    for (int i = 0; i < batch; ++i) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (withChallenge)
            headers.emplace_back("Apple-Challenge", "AAECAwQFBgcICQoLDA0ODw==");
        requests += rtspRequest("OPTIONS", "*", i + 1, headers);
    }
    TcpClient client;
    if (!client.connect("127.0.0.1", bench.port)) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        client.sendAll(requests); // all in one write: the server cuts and answers them in order
        // Exactly one reply is read for each request, so nothing is left on the connection for the
        // next iteration to mistake for its own.
        for (int i = 0; i < batch; ++i) {
            if (!client.readReply()) {
                state.SkipWithError("missing reply");
                return;
            }
        }
    }
    // Counted in requests: 1,000 iterations with a batch of 32 are 32,000 items.
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_RtspOptions(benchmark::State& state) { runOptions(state, false); }
void BM_RtspOptionsWithChallenge(benchmark::State& state) { runOptions(state, true); }
// Wall time is used because the replies are made on the server's side; the CPU time of the
// benchmark's thread would leave that work out.
BENCHMARK(BM_RtspOptions)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtspOptionsWithChallenge)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
