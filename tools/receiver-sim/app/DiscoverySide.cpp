// The discovery side: answers service probes on UDP 48689 with the receiver's reply text, or
// stays silent, or answers with raw bytes given in hexadecimal (for malformed replies). Other
// datagrams on the port (snapshot requests) go to the preview side.
#include "SimDiscoveryResponder.h"
#include "SimSide.h"

#include <QJsonArray>

namespace quorix::sim {

namespace {

// Options turn into responder settings in start(), and the socket is bound last, so no probe is
// answered with half the settings. The callbacks capture `this` or the shared links, which main()
// keeps until it returns.
class DiscoverySide : public SimSide {
public:
    QString name() const override { return QStringLiteral("discovery"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"name", "The receiver name in the discovery reply.", "text"},
            {"command-port", "The command port in the discovery reply (default 8121).", "port"},
            {"features", "The feature bits in the discovery reply, hexadecimal (default 00100001).", "hex"},
            {"fps", "The frame rate in the discovery reply, hexadecimal (default 1e).", "hex"},
            {"reply-text", "The whole discovery reply text, instead of one built from the fields.", "text"},
            {"reply-hex", "Answers probes with these raw bytes (hexadecimal), for malformed replies.", "hex"},
            {"discovery-silent", "Takes probes but answers none."},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        // A copy, since the context does not outlive the start-up loop in main().
        report_ = context.report;
        if (p.isSet("name"))
            responder_.setName(p.value("name"));
        // Each conversion overwrites this flag, so every later one runs only while it is still
        // true; otherwise a good --fps would hide a bad --command-port.
        bool ok = true;
        if (p.isSet("command-port"))
            responder_.setCommandPort(p.value("command-port").toInt(&ok));
        // Base 16, with or without a 0x prefix: "00100001" becomes 1048577, and an --fps of "1e"
        // becomes 30.
        if (ok && p.isSet("features"))
            responder_.setFeatures(p.value("features").toUInt(&ok, 16));
        if (ok && p.isSet("fps"))
            responder_.setFps(p.value("fps").toUInt(&ok, 16));
        // The responder may already hold a value from a failed conversion, but it has not been
        // started, so nothing is sent with it.
        if (!ok) {
            *error = QStringLiteral("--command-port takes a number, --features and --fps hexadecimal numbers");
            return false;
        }
        if (p.isSet("reply-text"))
            responder_.setReplyText(p.value("reply-text").toUtf8());
        if (p.isSet("reply-hex")) {
            // Two digits make one byte, "4f4b" giving the two bytes of "OK". fromHex() skips
            // characters that are not hexadecimal digits, so a typing error shortens the reply
            // instead of stopping the start.
            responder_.setRawReply(QByteArray::fromHex(p.value("reply-hex").toLatin1()));
            responder_.setMode(SimDiscoveryResponder::Mode::Raw);
        }
        // Comes after --reply-hex so that silence wins when both are given.
        if (p.isSet("discovery-silent"))
            responder_.setMode(SimDiscoveryResponder::Mode::Silent);
        // Latin-1 turns each byte into one character, so text that is not valid UTF-8 still fits
        // into the event; the hexadecimal field keeps the exact bytes.
        responder_.onRequest = [this](const ServiceRequest& r) {
            report_({{"event", "datagram"}, {"atMs", r.atMs}, {"from", r.from.toString()}, {"fromPort", r.fromPort},
                {"to", r.to.toString()}, {"command", qint64(r.command)}, {"text", QString::fromLatin1(r.text)},
                {"wellFormed", r.wellFormed}, {"bytes", QString::fromLatin1(r.bytes.toHex())}});
        };
        if (SimLinks* links = context.links)
            responder_.answerOther = [links](const ServiceRequest& r) {
                // Looked up at each datagram, not when this side starts: the preview side comes
                // later in makeSimSides() and fills the function in afterwards. While it is empty,
                // for instance when the preview side does not run, the datagram gets no answer.
                return links->serviceDatagram ? links->serviceDatagram(r.bytes) : std::vector<QByteArray>{};
            };
        responder_.recordWire(context.wire);
        if (!responder_.start(context.address)) {
            *error = QStringLiteral("UDP %1 cannot be bound").arg(SimDiscoveryResponder::kPort);
            return false;
        }
        return true;
    }

    void stop() override { responder_.stop(); }

    QJsonObject summary() const override
    {
        return {{"probes", responder_.probesReceived()}, {"datagrams", qint64(responder_.requests().size())},
            {"reply", QString::fromUtf8(responder_.replyText())}};
    }

private:
    SimDiscoveryResponder responder_;
    std::function<void(const QJsonObject&)> report_;
};

} // namespace

// Declared again by hand in SimSides.cpp, so both signatures must stay the same.
std::unique_ptr<SimSide> makeDiscoverySide()
{
    return std::make_unique<DiscoverySide>();
}

} // namespace quorix::sim
