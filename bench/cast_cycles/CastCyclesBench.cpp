// Connects the cast coordinator to a receiver, casts the X display named by DISPLAY for a while,
// stops the cast the way the session view does and lets the coordinator go; `--cycles` times. After
// the first cycle and after the last it prints what the process holds: open descriptors, threads,
// child processes, resident memory and the heap in use (which tells a leak from memory the
// allocator keeps for reuse). Whatever a cycle leaks shows as the difference.
//
// With --session-links each cycle is a whole session's worth of links: before the cast it opens the
// command socket (8121), the master-control channel (57395, with its heartbeat) and the direct-cast
// link (51060, with its heartbeat) as a connected session's set-up does, and waits for all three;
// after the cast it closes them as the session's disconnect does.
//
//   cast_cycles_bench --receiver 10.77.1.2 [--cycles 100] [--cast-ms 1000] [--session-links]
#include "cast/manager/CastManager.h"
#include "cast/manager/ReceiverCastParts.h"
#include "control/ConnectManage.h"
#include "control/QXGlobalSocket.h"
#include "control/QuorixGlobalCommands.h"
#include "session/DirectCastChannel.h"

#include "base/AllocatorTuning.h"
#include "base/Log.h"
#include "platform/api/AsyncSocket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <malloc.h>
#include <unistd.h>

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <functional>
#include <optional>

using namespace quorix;

namespace {

class StatusKeeper : public CastManagerOperator {
public:
    void monitorCallBack(const std::shared_ptr<Device>&, std::int32_t code) override { lastCode = code; }
    std::int32_t lastCode = 1;
};

// Runs the event loop until `done` holds or `ms` pass; returns done().
bool runUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void runFor(int ms) { runUntil([] { return false; }, ms); }

bool connected(const std::shared_ptr<net::AsyncSocket>& socket) { return socket && socket->isConnected(); }

// The three links of a connected session to one receiver, opened and closed in the session's order.
class SessionLinks {
public:
    explicit SessionLinks(const QString& receiver) : receiver_(receiver) {}

    // Opens all three; true once all are connected (within `ms`).
    bool open(int ms)
    {
        QXGlobalSocket::sharedInstance().createSocketWithTimerOut(receiver_, QXGlobalSocket::kCommandPort,
                                                                  QXGlobalSocket::kConnectTimeout);
        auto& masterControl = ConnectManage::sharedConnectManage();
        masterControl.setRemoveReConnect(false);
        masterControl.CreateSocket(receiver_, ConnectManage::kMasterControlPort);
        masterControl.startChectACK();
        directCast_.open(receiver_);
        return runUntil([] { return allConnected(); }, ms);
    }

    // The disconnect: the heartbeats stop, the direct-cast link closes, the goodbye goes out and the
    // command and master-control sockets close once it has.
    void close()
    {
        directCast_.close();
        ConnectManage::sayWillDisconnect();
        ConnectManage::sharedConnectManage().stopChectACK();
        ConnectManage::sharedConnectManage().setRemoveReConnect(true);
        runFor(250);
        QXGlobalSocket::sharedInstance().disconnectTcp();
        ConnectManage::sharedConnectManage().disconnectTcp();
    }

    static bool allConnected()
    {
        return connected(QXGlobalSocket::getSocket()) && connected(ConnectManage::sharedConnectManage().tcpSocket())
            && connected(QuorixGlobalCommands::directCastSocket());
    }

    static const char* missing()
    {
        if (!connected(QXGlobalSocket::getSocket()))
            return "command socket";
        if (!connected(ConnectManage::sharedConnectManage().tcpSocket()))
            return "master-control channel";
        return "direct-cast link";
    }

private:
    QString receiver_;
    DirectCastChannel directCast_ {Timing::main()};
};

struct Holdings {
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    long rssKb = 0;
    double heapMb = 0; // what the allocator has handed out and not had back
};

long statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toLong();
    return -1;
}

Holdings holdings()
{
    Holdings h;
    h.descriptors = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size()) - 1;
    h.threads = int(statusField("Threads:"));
    h.rssKb = statusField("VmRSS:");
    const struct mallinfo2 heap = ::mallinfo2();
    h.heapMb = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && text.mid(close + 2).split(' ').value(1) == self)
            ++h.children;
    }
    return h;
}

void print(const char* when, const Holdings& h)
{
    std::printf("%-16s descriptors %4d  threads %3d  child processes %2d  RSS %7.1f MB  heap in use %7.1f MB\n", when,
                h.descriptors, h.threads, h.children, double(h.rssKb) / 1024.0, h.heapMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    tuneAllocator(); // as the application's main does
    QCoreApplication app(argc, argv);
    log::addSink(std::make_shared<spdlog::sinks::stderr_sink_mt>()); // the log goes to standard error
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {"receiver", "The receiver's address.", "ip"},
        {"cycles", "How many connect, cast and disconnect cycles (default 100).", "n", QStringLiteral("100")},
        {"cast-ms", "How long each cast runs once connected (default 1000).", "ms", QStringLiteral("1000")},
        {"session-links", "Each cycle also opens and closes the session's command, master-control and direct-cast links."},
    });
    parser.process(app);
    const QString receiver = parser.value("receiver");
    const int cycles = parser.value("cycles").toInt();
    const int castMs = parser.value("cast-ms").toInt();
    const bool withLinks = parser.isSet("session-links");
    if (QHostAddress(receiver).isNull() || cycles < 1 || castMs < 0) {
        std::fprintf(stderr, "cast_cycles_bench: give --receiver <ip>, --cycles >= 1, --cast-ms >= 0\n");
        return 2;
    }

    print("before", holdings());
    Holdings first;
    int failed = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        StatusKeeper status;
        std::optional<SessionLinks> links;
        if (withLinks) {
            links.emplace(receiver);
            if (!links->open(10000)) {
                ++failed;
                std::fprintf(stderr, "cycle %d: the %s did not connect\n", cycle, SessionLinks::missing());
            }
        }
        {
            CastManager manager(CastReceiver{nullptr, receiver}, std::make_shared<ReceiverCastParts>(Timing::main()));
            manager.setCastManagerDelegate(&status);
            if (!runUntil([&] { return status.lastCode == 0; }, 10000)) {
                ++failed;
                std::fprintf(stderr, "cycle %d: not connected (status %d)\n", cycle, status.lastCode);
            }
            runFor(castMs);
            manager.stopCastPack(true);
            runFor(600); // the TEARDOWN goes out and the session lets its socket go
            manager.setCastManagerDelegate(nullptr);
        }
        if (links) {
            links->close();
            links.reset();
        }
        runFor(200); // what the coordinator left to the event loop
        if (cycle == 1)
            first = holdings();
        if (cycle == 1 || (cycle < cycles && (cycle == 2 || cycle == 5 || cycle % 25 == 0)))
            print(qPrintable(QStringLiteral("after cycle %1").arg(cycle)), holdings());
    }
    const Holdings last = holdings();
    print(qPrintable(QStringLiteral("after cycle %1").arg(cycles)), last);
    std::printf("difference       descriptors %+4d  threads %+3d  child processes %+2d  RSS %+7.1f MB  heap in use %+7.1f MB"
                "  (%d cycles not connected)\n",
                last.descriptors - first.descriptors, last.threads - first.threads, last.children - first.children,
                double(last.rssKb - first.rssKb) / 1024.0, last.heapMb - first.heapMb, failed);
    return failed == 0 ? 0 : 1;
}
