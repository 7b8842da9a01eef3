// The camera side: the camera-bridge controls of a newer receiver on TCP 8700, or with
// --byom-old of an older one on TCP 8600 (then nothing listens on 8700). --byom-deny refuses the
// permission request; --no-byom leaves both ports closed. What the control starts, the room camera
// (1280×720 at 30 fps) and microphone, streams into the client's own receiver.
#include "SimByomServers.h"
#include "SimRoomMedia.h"
#include "SimSide.h"

namespace quorix::sim {

namespace {

class CameraSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("camera"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"byom-old", "Speaks the old camera-bridge control on TCP 8600 instead of TCP 8700."},
            {"byom-deny", "Refuses the camera-bridge permission request."},
            {"no-byom", "Offers no camera-bridge control."},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        if (p.isSet("no-byom"))
            return true;
        old_ = p.isSet("byom-old");
        newServer_.setDeny(p.isSet("byom-deny"));
        media_.report = context.report;
        media_.attach(newServer_);
        media_.attach(oldServer_);
        newServer_.recordWire(context.wire, QStringLiteral("8700 camera bridge"), WireFraming::Blocks,
                              WireFraming::Blocks);
        oldServer_.recordWire(context.wire, QStringLiteral("8600 camera bridge (old)"), WireFraming::Whole,
                              WireFraming::Whole);
        media_.camera().recordWire(context.wire);
        const bool ok = old_ ? oldServer_.start(context.address) : newServer_.start(context.address);
        if (!ok) // the rest of the receiver works without the camera bridge
            context.report({{"event", "cameraBridgeUnavailable"},
                            {"port", old_ ? SimByomOldServer::kPort : SimByomServer::kPort}});
        (void)error;
        return true;
    }

    void stop() override
    {
        media_.camera().stop();
        media_.microphone().stop();
        newServer_.close();
        oldServer_.close();
    }

    QJsonObject summary() const override
    {
        QJsonObject out{{"protocol", old_ ? 8600 : 8700}};
        if (old_) {
            out.insert("texts", qint64(oldServer_.texts().size()));
        } else {
            int starts = 0;
            for (const auto& r : newServer_.requests())
                starts += r.command == 1;
            out.insert("requests", qint64(newServer_.requests().size()));
            out.insert("cameraStarts", starts);
        }
        out.insert("cameraStreams", media_.camera().starts());
        out.insert("cameraFrames", media_.camera().framesSent());
        out.insert("microphoneSamples", qint64(media_.microphone().samplesSent()));
        return out;
    }

private:
    bool old_ = false;
    SimByomServer newServer_;
    SimByomOldServer oldServer_;
    SimRoomMedia media_;
};

} // namespace

std::unique_ptr<SimSide> makeCameraSide() { return std::make_unique<CameraSide>(); }

} // namespace quorix::sim
