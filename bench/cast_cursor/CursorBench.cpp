// The cursor position sender measured on an Xvfb screen of its own (1440 x 900): the sender runs on
// its own thread ("cursor") with the system clock for ten seconds, sending to a UDP port on
// loopback. Printed: datagrams sent and received (at most 626 may go), and the CPU time of the
// sender thread and of the whole process as a share of one core. The goal: the sender thread
// below 2 %.
#include "dormant/cast/cursor/CursorSession.h"

#include "PrivateXServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace quorix;

namespace {

// CPU seconds of the thread named `name` in this process (user + system), or -1.
double threadCpuSeconds(const QByteArray& name)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields after the name: state is [0], utime [11], stime [12].
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(ticks);
    }
    return -1;
}

double processCpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quorix::test::PrivateXServer x(QSize(1440, 900));
    if (x.display().isEmpty()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    QString error;
    CursorSession::Environment env;
    env.cursor = platform::openX11CursorSource(x.display(), &error);
    if (!env.cursor) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QUdpSocket receiver;
    receiver.bind(QHostAddress::LocalHost, 0);
    int received = 0;
    QObject::connect(&receiver, &QUdpSocket::readyRead, [&] {
        while (receiver.hasPendingDatagrams()) {
            receiver.receiveDatagram();
            ++received;
        }
    });

    constexpr int kSeconds = 10;
    auto session = CursorSession::create(QStringLiteral("127.0.0.1"), receiver.localPort(), env);
    const double processBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    session->start();
    double senderCpu = -1;
    QTimer::singleShot(kSeconds * 1000, &app, [&] {
        senderCpu = threadCpuSeconds("cursor");
        session->stop();
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    });
    app.exec();
    const double seconds = double(wall.elapsed()) / 1000.0 - 0.2;
    const double processCpu = processCpuSeconds() - processBefore;
    std::printf("cursor sender over %.1f s: %llu datagrams sent (at most %d allowed), %d received\n", seconds,
                static_cast<unsigned long long>(session->datagramsSent()), kSeconds * 1000 / 16 + 1, received);
    std::printf("sender thread CPU: %.3f s = %.2f %% of one core (goal: below 2 %%)\n", senderCpu,
                100.0 * senderCpu / seconds);
    std::printf("whole process CPU (sampler, sockets, Qt): %.3f s = %.2f %% of one core\n", processCpu,
                100.0 * processCpu / seconds);
    return senderCpu >= 0 && 100.0 * senderCpu / seconds < 2.0 ? 0 : 2;
}
