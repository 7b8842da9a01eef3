// quorix-cast-demo: casts the X display named by DISPLAY, and what reaches the virtual audio driver,
// to the receivers given, for a while, then stops the cast the way the session view does.
//
//   quorix-cast-demo --receiver 10.77.1.2 [--receiver 10.77.2.2] [--seconds 8]
//
// The first receiver's status codes are printed as they come (0 connected, -1 closed, -6 connect
// time-out, -7 closed by the receiver after the stop, -8 heartbeat time-out).
//
// As the session view does, it first asks for the screen: on a Wayland desktop that is the desktop
// portal's dialog. A screen not shared ends the program before anything goes to a receiver, with 3
// when the user refused it and 4 when no portal answers.
#include "cast/manager/CastManager.h"
#include "cast/manager/ReceiverCastParts.h"

#include "base/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <memory>

using namespace quorix;

namespace {

class StatusPrinter : public CastManagerOperator {
public:
    void monitorCallBack(const std::shared_ptr<Device>&, std::int32_t code) override
    {
        std::printf("cast status %d\n", code);
        std::fflush(stdout);
        lastCode = code;
    }
    std::int32_t lastCode = 1;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorix-cast-demo"));
    // The log goes to standard error.
    log::addSink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Casts this desktop and its sound to receivers."));
    parser.addHelpOption();
    parser.addOptions({
        {"receiver", "A receiver's address; the first is the cast's own receiver.", "ip"},
        {"seconds", "How long to cast (default 8).", "seconds", QStringLiteral("8")},
    });
    parser.process(app);

    const QStringList receivers = parser.values("receiver");
    bool ok = false;
    const double seconds = parser.value("seconds").toDouble(&ok);
    if (receivers.isEmpty() || !ok || seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "quorix-cast-demo: give --receiver <ip> and --seconds between 0 and 3600\n");
        return 2;
    }
    for (const QString& r : receivers)
        if (QHostAddress(r).isNull()) {
            std::fprintf(stderr, "quorix-cast-demo: %s is not an IP address\n", qPrintable(r));
            return 2;
        }

    auto parts = std::make_shared<ReceiverCastParts>(Timing::main());
    for (int i = 1; i < receivers.size(); ++i)
        parts->addExtraReceiver({nullptr, receivers[i]});

    StatusPrinter status;
    std::unique_ptr<CastManager> manager;
    int refused = 0;
    using Outcome = platform::CapturePreparation::Outcome;
    parts->prepareScreenCapture([&](platform::CapturePreparation prepared) {
        if (prepared.outcome == Outcome::Refused || prepared.outcome == Outcome::Unavailable) {
            refused = prepared.outcome == Outcome::Refused ? 3 : 4;
            std::printf("the screen is not shared (%s): %s\n", refused == 3 ? "refused" : "unavailable",
                        qPrintable(prepared.reason));
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        manager = std::make_unique<CastManager>(CastReceiver {nullptr, receivers.first()}, parts);
        manager->setCastManagerDelegate(&status);
        if (receivers.size() > 1)
            manager->castMoreConfirmBtnClickEvent();
        std::printf("casting to %s for %g s\n", qPrintable(receivers.join(", ")), seconds);
        std::fflush(stdout);

        QTimer::singleShot(int(seconds * 1000), &app, [&] {
            std::printf("stopping the cast\n");
            std::fflush(stdout);
            manager->stopCastPack(true);
            parts->endScreenCapture();
            // The TEARDOWN goes out and the session lets its socket go within half a second.
            QTimer::singleShot(600, &app, &QCoreApplication::quit);
        });
    });
    app.exec();
    if (refused)
        return refused;
    if (manager)
        manager->setCastManagerDelegate(nullptr);
    return status.lastCode == 0 || status.lastCode == -7 ? 0 : 1;
}
