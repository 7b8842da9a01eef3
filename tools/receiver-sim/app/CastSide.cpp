// The cast side: control (TCP 51040), video (TCP 51030), audio data port (UDP) and remote control
// (TCP 52020), with a small script for the control port (an encoder request, silence, a dropped
// video link) so that a sender's reactions can be watched from outside.
#include "SimCastReceiver.h"
#include "SimSide.h"

#include <QJsonArray>
#include <QTimer>

#include <map>

namespace quorix::sim {

namespace {

// Turns one request into a JSON event. Headers go into an array of [name, value] pairs because a
// QJsonObject would sort them by name and keep only one value for a repeated name.
QJsonObject describe(const RtspRequest& r)
{
    QJsonObject o{{"event", "request"},
                  {"method", QString::fromUtf8(r.method)},
                  {"uri", QString::fromUtf8(r.uri)},
                  {"version", QString::fromUtf8(r.version)},
                  {"cseq", r.cseq()},
                  {"atMs", r.receivedMs}};
    QJsonArray headers;
    for (const auto& [name, value] : r.headers)
        headers.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
    o.insert("headers", headers);
    if (!r.body.isEmpty()) {
        // Only keys found in the body are added, so an empty "stream" object means a body came
        // with none of these keys, while no "stream" at all means the body was empty.
        QJsonObject stream;
        for (const char* key : {"type", "audioFormat", "macTouchbackVersion", "extend_screen"})
            if (auto v = streamInteger(r.body, key))
                stream.insert(key, qint64(*v));
        if (auto name = streamData(r.body, "machine_name"))
            stream.insert("machine_name", QString::fromUtf8(*name));
        o.insert("stream", stream);
    }
    return o;
}

// Options are read first, then handlers are hooked up, then the ports open. From there on the
// handlers turn what the receiver sees into JSON events through emit_ and start the timed script
// steps: requests start the encoder request and the silence, opened links start the video drop and
// the remote records. The delays run on Qt timers, so they need a running event loop.
class CastSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("cast"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"h264", "Writes the received H.264 stream (Annex B) to <path>.", "path"},
            {"pcm", "Writes the decoded sound (16-bit stereo, 44100 Hz, raw) to <path>.", "path"},
            {"audio-port", "The audio data port named in the audio SETUP reply (default: any free one).", "port"},
            {"encoder-request", "JSON carried by an OPTIONS reply, asking the sender for another encoder size.", "json"},
            {"encoder-request-after", "Seconds after the first request before the encoder request goes out (default 0).",
             "seconds"},
            {"silence-after", "Seconds after the first request after which OPTIONS go unanswered.", "seconds"},
            {"drop-video-after", "Seconds after the video link opens after which the receiver closes it.", "seconds"},
            {"remote-records", "Input records (\"type:value,...\") sent on the remote-control link once it opens.",
             "records"},
            {"remote-records-after", "Seconds after the remote-control link opens before the records go (default 0).",
             "seconds"},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        emit_ = context.report;
        SimCastOptions options;
        options.h264Path = p.value("h264");
        options.pcmPath = p.value("pcm");
        if (p.isSet("audio-port")) {
            bool ok = false;
            // The range is checked before the cast to quint16, where 65536 would wrap to 0. Port 0
            // is refused too: a free port is asked for by leaving the option out.
            const uint port = p.value("audio-port").toUInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                *error = QStringLiteral("--audio-port must be 1..65535");
                return false;
            }
            options.audioDataPort = quint16(port);
        }
        // Read from left to right up to the first bad value, so the error text names that option.
        // An option that is not given keeps the default of its member.
        if (!readSeconds(p, "encoder-request-after", &encoderAfterMs_, error) ||
            !readSeconds(p, "silence-after", &silenceAfterMs_, error) ||
            !readSeconds(p, "drop-video-after", &dropVideoAfterMs_, error) ||
            !readSeconds(p, "remote-records-after", &remoteAfterMs_, error))
            return false;
        if (p.isSet("remote-records") && !SimRemoteControlServer::parseRecords(p.value("remote-records"), &remoteRecords_)) {
            *error = QStringLiteral("--remote-records takes type:value pairs separated by commas");
            return false;
        }
        encoderRequest_ = p.value("encoder-request").toUtf8();

        // The handlers are in place before start() opens the ports, so that the first request or
        // link is not missed. They call emit_ without a check, which is why it is set at the top.
        receiver_.control().onRequest = [this](const RtspRequest& r) { onRequest(r); };
        receiver_.onLink = [this](const LinkEvent& e) { onLink(e); };
        receiver_.video().onUnit = [this](const ReceivedUnit& u) { onUnit(u); };
        receiver_.recordWire(context.wire);
        if (!receiver_.start(context.address, options, error))
            return false;
        // The audio port is read back from the receiver once it has started, since without
        // --audio-port no number was given that could be reported.
        emit_({{"event", "listening"},
               {"control", SimControlServer::kDefaultPort},
               {"video", SimVideoServer::kDefaultPort},
               {"remoteControl", SimRemoteControlServer::kDefaultPort},
               {"audioDataPort", receiver_.audio().port()}});
        statsTimer_.setInterval(1000);
        QObject::connect(&statsTimer_, &QTimer::timeout, [this] { emit_(stats()); });
        statsTimer_.start();
        return true;
    }

    void stop() override
    {
        // The timer stops first, so that no stats event goes out while the receiver is shutting
        // down.
        statsTimer_.stop();
        receiver_.stop();
    }

    QJsonObject summary() const override
    {
        // The summary is the last stats event without its "event" tag, plus the number of requests
        // per method.
        QJsonObject o = stats();
        o.remove("event");
        QJsonObject methods;
        for (const auto& [method, count] : methodCounts_)
            methods.insert(method, count);
        o.insert("requests", methods);
        return o;
    }

private:
    // Leaves *ms alone when the option is missing, so the caller's default keeps its meaning: 0
    // for at once, -1 for not at all. 1.5 seconds becomes 1500 ms.
    static bool readSeconds(const QCommandLineParser& p, const char* name, int* ms, QString* error)
    {
        if (!p.isSet(name))
            return true;
        bool ok = false;
        const double s = p.value(name).toDouble(&ok);
        // The limit of one day gives 86,400,000 ms, which fits an int.
        if (!ok || s < 0 || s > 86400) {
            *error = QStringLiteral("--%1 takes seconds (0..86400)").arg(QLatin1String(name));
            return false;
        }
        *ms = int(s * 1000);
        return true;
    }

    void onRequest(const RtspRequest& r)
    {
        ++methodCounts_[QString::fromUtf8(r.method)];
        emit_(describe(r));
        // Every request is counted and reported, but only the first one starts the script; a
        // sender that connects again does not restart it.
        if (firstRequest_)
            return;
        firstRequest_ = true;
        // Even a delay of 0 goes through the event loop, so the request is queued after this
        // handler has returned. The event marks the queueing, not the reply that carries it.
        if (!encoderRequest_.isEmpty())
            QTimer::singleShot(encoderAfterMs_, [this] {
                receiver_.control().queueEncoderRequest(encoderRequest_);
                emit_({{"event", "script"}, {"action", "encoder-request"}, {"json", QString::fromUtf8(encoderRequest_)}});
            });
        // Tested against 0 and not for truth, because --silence-after 0 is valid and means silence
        // right after the first request.
        if (silenceAfterMs_ >= 0)
            QTimer::singleShot(silenceAfterMs_, [this] {
                receiver_.control().setAnswerOptions(false);
                emit_({{"event", "script"}, {"action", "silence"}});
            });
    }

    void onLink(const LinkEvent& e)
    {
        emit_({{"event", "link"}, {"port", e.port}, {"open", e.open}, {"atMs", e.atMs}});
        // Each opening of the video link starts its own timer. With a delay of 5 seconds, a link
        // opened at 0 s is dropped at 5 s, and one opened again at 7 s is dropped at 12 s. The
        // drop is not tied to the link that started the timer.
        if (e.port == SimVideoServer::kDefaultPort && e.open && dropVideoAfterMs_ >= 0)
            QTimer::singleShot(dropVideoAfterMs_, [this] {
                receiver_.video().dropConnections();
                emit_({{"event", "script"}, {"action", "drop-video"}});
            });
        // The records go out again for every new opening of the link, and "links" reports what
        // sendRecords() returned.
        if (e.port == SimRemoteControlServer::kDefaultPort && e.open && !remoteRecords_.empty())
            QTimer::singleShot(remoteAfterMs_, [this] {
                const int links = receiver_.remoteControl().sendRecords(remoteRecords_);
                emit_({{"event", "script"}, {"action", "remote-records"}, {"records", int(remoteRecords_.size())},
                       {"links", links}});
            });
    }

    void onUnit(const ReceivedUnit& u)
    {
        // Units of type 0x100 carry the picture size, which is kept as text such as "1280x720" for
        // later stats. Of the others only key frames are reported; an event per ordinary frame
        // would drown the rest of the output.
        if (u.type == 0x100) {
            lastSps_ = QStringLiteral("%1x%2").arg(u.spsWidth).arg(u.spsHeight);
            emit_({{"event", "unit"}, {"type", u.type}, {"length", qint64(u.payloadLength)}, {"sps", lastSps_},
                   {"atMs", u.receivedMs}});
        } else if (u.keyFrame) {
            emit_({{"event", "unit"}, {"type", u.type}, {"length", qint64(u.payloadLength)}, {"key", true},
                   {"atMs", u.receivedMs}});
        }
    }

    QJsonObject stats() const
    {
        const SimCastReceiver& self = receiver_;
        // Counted afresh from the stored units on each call, so there are no counters to keep in
        // step with them. Each comparison adds 0 or 1.
        int configs = 0, keys = 0;
        for (const auto& u : self.video().units()) {
            configs += u.type == 0x100;
            keys += u.keyFrame;
        }
        // Decode errors and header errors are added up into the single figure "audioDecodeErrors".
        const AudioStats& a = self.audio().stats();
        return {{"event", "stats"},
                {"units", qint64(self.video().units().size())},
                {"configBlocks", configs},
                {"keyFrames", keys},
                {"lastSps", lastSps_},
                {"videoBytes", self.video().bytesReceived()},
                {"videoHeaderErrors", self.video().headerErrors()},
                {"videoLinks", self.video().openConnections()},
                {"controlLinks", self.control().openConnections()},
                {"remoteControlLinks", self.remoteControl().openConnections()},
                {"remoteControlAccepted", self.remoteControl().acceptedConnections()},
                {"audioPackets", a.packets},
                {"audioDecodedFrames", a.decodedFrames},
                {"audioDecodeErrors", a.decodeErrors + a.headerErrors},
                {"audioSequenceGaps", a.sequenceGaps},
                {"audioPeak", a.peak}};
    }

    SimCastReceiver receiver_;
    std::function<void(const QJsonObject&)> emit_;
    QTimer statsTimer_;
    QByteArray encoderRequest_;
    // A delay only; whether anything is sent depends on encoderRequest_ being non-empty, just as
    // remoteAfterMs_ depends on remoteRecords_.
    int encoderAfterMs_ = 0;
    // -1 means that the option was not given and the step never runs; the same holds for
    // dropVideoAfterMs_.
    int silenceAfterMs_ = -1;
    int dropVideoAfterMs_ = -1;
    int remoteAfterMs_ = 0;
    std::vector<std::pair<quint32, qint32>> remoteRecords_;
    bool firstRequest_ = false;
    // Empty until the first unit of type 0x100 arrives, then the size from the latest one.
    QString lastSps_;
    std::map<QString, int> methodCounts_;
};

} // namespace

std::unique_ptr<SimSide> makeCastSide()
{
    return std::make_unique<CastSide>();
}

} // namespace quorix::sim
