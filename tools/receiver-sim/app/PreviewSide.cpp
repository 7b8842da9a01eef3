// The preview side: serves the receiver's screen (the four-quadrant test pattern) on TCP 51035 to a
// client that pulls it across networks.
#include "SimPreviewSources.h"
#include "SimSide.h"

namespace quorix::sim {

namespace {

class PreviewSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("preview"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({{"no-reverse-cast", "Serves no screen stream on TCP 51035."}});
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        if (p.isSet("no-reverse-cast"))
            return true;
        if (!source_.listen(context.address)) {
            *error = QStringLiteral("TCP %1 cannot be bound").arg(SimReverseCastSource::kPort);
            return false;
        }
        return true;
    }

    void stop() override { source_.stop(); }

    QJsonObject summary() const override
    {
        return {{"reverseCastConnections", source_.connections()}, {"reverseCastFrames", source_.framesSent()}};
    }

private:
    SimReverseCastSource source_;
};

} // namespace

std::unique_ptr<SimSide> makePreviewSide() { return std::make_unique<PreviewSide>(); }

} // namespace quorix::sim
