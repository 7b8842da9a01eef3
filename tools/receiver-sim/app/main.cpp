// quorix-receiver-sim: one simulated receiver on one address. It hosts the receiver's sides (see
// SimSides.cpp), writes what happens as one JSON object a line on standard output, and ends with a
// "summary" line on SIGINT, SIGTERM or after --duration seconds. With --wire-transcript FILE (or
// QUORIX_WIRE_TRANSCRIPT=FILE in its environment) it also writes what it heard from the sender and
// said to it, port by port, to FILE as it ends (SimWireTranscript.h).
//
//   quorix-receiver-sim --address 10.77.0.2 --h264 /tmp/rx.h264 --sides cast
#include "SimSide.h"
#include "SimWireTranscript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorix::sim;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

void writeLine(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorix-receiver-sim"));

    auto sides = makeSimSides();
    QStringList names;
    for (const auto& s : sides)
        names << s->name();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated receiver on one address."));
    parser.addHelpOption();
    parser.addOptions({
        {"address", "The receiver's address (default 127.0.0.1).", "ip", QStringLiteral("127.0.0.1")},
        {"sides", QStringLiteral("The sides to run, comma-separated (default all: %1).").arg(names.join(',')), "list",
         names.join(',')},
        {"duration", "Ends by itself after this many seconds.", "seconds"},
        {"wire-transcript",
         "Writes what the sender said and was told on each port to this file as the program ends "
         "(default: $QUORIX_WIRE_TRANSCRIPT).",
         "file"},
    });
    for (const auto& s : sides)
        s->addOptions(parser);
    parser.process(app);

    const QHostAddress address(parser.value("address"));
    if (address.isNull()) {
        std::fprintf(stderr, "quorix-receiver-sim: --address is not an IP address\n");
        return 2;
    }
    const QStringList wanted = parser.value("sides").split(',', Qt::SkipEmptyParts);
    for (const QString& w : wanted)
        if (!names.contains(w.trimmed())) {
            std::fprintf(stderr, "quorix-receiver-sim: unknown side \"%s\" (known: %s)\n", qPrintable(w),
                         qPrintable(names.join(", ")));
            return 2;
        }

    QString transcriptPath = parser.value("wire-transcript");
    if (transcriptPath.isEmpty())
        transcriptPath = qEnvironmentVariable("QUORIX_WIRE_TRANSCRIPT");
    SimWireTranscript transcript;

    std::vector<SimSide*> running;
    SimLinks links;
    for (const auto& s : sides) {
        if (!wanted.contains(s->name()))
            continue;
        const QString side = s->name();
        SimContext context{address,
                           [side](QJsonObject o) {
                               o.insert("side", side);
                               writeLine(o);
                           },
                           wanted, &links, transcriptPath.isEmpty() ? nullptr : &transcript};
        QString error;
        if (!s->start(parser, context, &error)) {
            std::fprintf(stderr, "quorix-receiver-sim: the %s side cannot start: %s\n", qPrintable(side),
                         qPrintable(error));
            for (SimSide* r : running)
                r->stop();
            return 1;
        }
        running.push_back(s.get());
    }

    // Signals end the run through the event loop, so that the summary is written.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (parser.isSet("duration"))
        QTimer::singleShot(int(parser.value("duration").toDouble() * 1000), &app, &QCoreApplication::quit);

    writeLine({{"event", "ready"}, {"address", address.toString()}, {"sides", QJsonArray::fromStringList(wanted)}});
    const int rc = app.exec();
    // Written before the sides stop, so that a link still open at the end says so.
    if (!transcriptPath.isEmpty() && !transcript.writeTo(transcriptPath))
        std::fprintf(stderr, "quorix-receiver-sim: cannot write the wire transcript to %s\n", qPrintable(transcriptPath));

    QJsonObject summary{{"event", "summary"}, {"address", address.toString()}};
    for (SimSide* s : running) {
        summary.insert(s->name(), s->summary());
        s->stop();
    }
    writeLine(summary);
    return rc;
}
