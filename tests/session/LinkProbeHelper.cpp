// The link ping of a session, alone, for the lab test that runs it as an ordinary user: pings the
// host given until it has reported the number of levels given (or 20 s have passed), printing one
// line per level ("level ic_signal_green"), after two lines saying who runs it ("uid 65534",
// "capeff 0000000000000000"). Its log goes to standard error with QUORIX_LOG_STDERR=1. Exit 0 once the levels came.
#include "base/Log.h"
#include "session/LinkPing.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: link_probe_helper HOST LEVELS\n");
        return 2;
    }

    QFile status(QStringLiteral("/proc/self/status"));
    QByteArray capEff = "?";
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("CapEff:"))
                capEff = line.mid(7).trimmed();
    std::printf("uid %u\ncapeff %s\n", unsigned(::getuid()), capEff.constData());
    std::fflush(stdout);

    const int wanted = args[2].toInt();
    int levels = 0;
    auto ping = quorix::LinkPing::create([&](quorix::SignalLevel level) {
        std::printf("level %s\n", qPrintable(quorix::signalImageName(level)));
        std::fflush(stdout);
        if (++levels >= wanted)
            app.quit();
    }, quorix::Timing::main());
    ping->pingTV(args[1]);
    if (!ping->isPinging())
        return 1;
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    ping->stopPing();
    quorix::log::flush();
    return levels >= wanted ? 0 : 1;
}
