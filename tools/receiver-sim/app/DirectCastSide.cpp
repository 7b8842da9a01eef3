// The direct-cast side: takes the client's OPTIONS heartbeats on TCP 51060, answers them or stays
// silent, and can send the start (768) or stop (769) command a given time after the first heartbeat.
#include "SimDirectCastServer.h"
#include "SimSide.h"

#include <QTimer>

namespace quorix::sim {

namespace {

// Everything the callbacks use lives in this object: they capture `this`, so the side must outlive
// the event loop, as it does in main(), which holds the sides until it returns.
class DirectCastSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("directcast"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"direct-cast-silent", "Takes the direct-cast heartbeats on TCP 51060 but never writes."},
            {"direct-cast-command", "Sends this command (768 start, 769 stop) on the direct-cast link.", "number"},
            {"direct-cast-command-after", "Seconds after the first heartbeat to send it (default 3).", "seconds"},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        // Copied because main() builds the context anew for each side and drops it after start(),
        // while heartbeats arrive later.
        report_ = context.report;
        server_.setAnswerHeartbeats(!p.isSet("direct-cast-silent"));
        // One flag serves both conversions. It begins true so that options not given pass, and a
        // bad command number skips the delay's conversion, which would otherwise set the flag
        // again and hide the error.
        bool ok = true;
        // Zero stands for "no command", so giving 0 explicitly also sends nothing.
        const int command = p.isSet("direct-cast-command") ? p.value("direct-cast-command").toInt(&ok) : 0;
        const double after = ok && p.isSet("direct-cast-command-after") ? p.value("direct-cast-command-after").toDouble(&ok) : 3.0;
        if (!ok) {
            *error = QStringLiteral("--direct-cast-command takes a number, --direct-cast-command-after seconds");
            return false;
        }
        // Set before listen() so that the first heartbeat already finds it. The command and delay
        // are captured by value because start() has returned by then.
        server_.onHeartbeat = [this, command, after](const SimHeartbeat& beat) {
            report_({{"event", "directCastHeartbeat"}, {"atMs", beat.atMs}, {"connection", beat.connection},
                {"cseq", beat.cseq}, {"name", beat.name}, {"status", beat.status}});
            // The flag is shared by all connections and is not reset, so only the first heartbeat
            // of the run starts the timer.
            if (command && !commandArmed_) {
                commandArmed_ = true;
                // Whole milliseconds, the rest cut off: 2.5 seconds gives 2500. The timer needs
                // the running event loop, so a run that ends sooner sends no command.
                QTimer::singleShot(int(after * 1000), [this, command] {
                    server_.sendCommand(command);
                    report_({{"event", "directCastCommand"}, {"command", command}});
                });
            }
        };
        server_.recordWire(context.wire, QStringLiteral("51060 direct cast"), WireFraming::Blocks, WireFraming::Blocks);
        if (!server_.listen(context.address)) {
            *error = QStringLiteral("TCP %1 cannot be bound").arg(SimDirectCastServer::kDefaultPort);
            return false;
        }
        return true;
    }

    void stop() override { server_.close(); }

    QJsonObject summary() const override
    {
        // With no heartbeat yet, back() would be undefined, so the summary gives -1 as the last
        // CSeq.
        const auto& beats = server_.heartbeats();
        return {{"connections", server_.acceptedConnections()}, {"heartbeats", qint64(beats.size())},
            {"lastCSeq", beats.empty() ? qint64(-1) : beats.back().cseq}};
    }

private:
    SimDirectCastServer server_;
    std::function<void(const QJsonObject&)> report_;
    bool commandArmed_ = false;
};

} // namespace

// SimSides.cpp declares this function itself rather than through a header, so a change of name or
// return type must be made there too.
std::unique_ptr<SimSide> makeDirectCastSide()
{
    return std::make_unique<DirectCastSide>();
}

} // namespace quorix::sim
