// The preview side: the receiver's screen (the four-quadrant test pattern) for a client's preview.
// - "TVMirrorStart" on the command port: the screen streams into the client's own receiver (RTSP
//   51040, mirror stream 51030) until "TVMirrorStop" (needs the control side).
// - TCP 51035: the stream a client pulls across networks (--no-reverse-cast leaves it closed).
// - UDP 48689: snapshot answers; through the discovery side's socket when that side runs, else on
//   a socket of its own (--no-snapshots answers none).
#include "SimPreviewSources.h"
#include "SimReceiverStreams.h"
#include "SimSide.h"

namespace quorix::sim {

namespace {

class PreviewSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("preview"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"no-reverse-cast", "Serves no screen stream on TCP 51035."},
            {"no-snapshots", "Answers no snapshot request on UDP 48689."},
            {"no-mirror-stream", "Streams nothing into the client's receiver on \"TVMirrorStart\"."},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        report_ = context.report;
        source_.recordWire(context.wire);
        snapshots_.recordWire(context.wire);
        screen_.recordWire(context.wire);
        if (!p.isSet("no-reverse-cast") && !source_.listen(context.address)) {
            *error = QStringLiteral("TCP %1 cannot be bound").arg(SimReverseCastSource::kPort);
            return false;
        }
        if (!p.isSet("no-snapshots")) {
            if (context.sides.contains(QStringLiteral("discovery")) && context.links) {
                context.links->serviceDatagram = [this](const QByteArray& d) { return snapshots_.answer(d); };
            } else if (!snapshots_.listen(context.address)) {
                *error = QStringLiteral("UDP %1 cannot be bound").arg(SimSnapshotServer::kPort);
                return false;
            }
        }
        if (!p.isSet("no-mirror-stream") && context.links)
            context.links->commands.push_back([this](const QString& name, const QStringList&, const QHostAddress& peer) {
                if (name != QLatin1String("TVMirrorStart") && name != QLatin1String("TVMirrorStop"))
                    return;
                QString why;
                const bool start = name == QLatin1String("TVMirrorStart");
                const bool ok = start ? screen_.start(peer, &why) : (screen_.stop(), true);
                report_({{"event", start ? "mirrorStream" : "mirrorStreamStopped"}, {"client", peer.toString()},
                         {"ok", ok}, {"error", why}});
            });
        return true;
    }

    void stop() override
    {
        screen_.stop();
        source_.stop();
    }

    QJsonObject summary() const override
    {
        return {{"reverseCastConnections", source_.connections()}, {"reverseCastFrames", source_.framesSent()},
                {"snapshotRequests", snapshots_.requests()}, {"mirrorStreamStarts", screen_.starts()},
                {"mirrorStreamFrames", screen_.framesSent()}};
    }

private:
    std::function<void(const QJsonObject&)> report_;
    SimReverseCastSource source_;
    SimSnapshotServer snapshots_;
    SimVideoStream screen_{SimVideoStream::Source::Screen, {.width = 1280, .height = 720, .fps = 30, .keyint = 30}};
};

} // namespace

std::unique_ptr<SimSide> makePreviewSide() { return std::make_unique<PreviewSide>(); }

} // namespace quorix::sim
