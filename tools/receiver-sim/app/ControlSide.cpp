// The control side: the command port (TCP 8121), the master-control channel (TCP 57395) and the
// HTTP ports (8000, 18283), with a small script (how the two commands with an answer are answered,
// whether heartbeats and the client information are answered, receiver messages sent at set times)
// so that a sender's reactions can be watched from outside.
#include "SimControlReceiver.h"
#include "SimSide.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace quorix::sim {

namespace {

// Leaves *answer alone when the option is missing, so the caller must set the default beforehand.
// The words are matched exactly, in lower case.
bool readAnswer(const QCommandLineParser& p, const char* name, SimCommandServer::Answer* answer, QString* error)
{
    if (!p.isSet(name))
        return true;
    const QString v = p.value(name);
    if (v == QLatin1String("whole"))
        *answer = SimCommandServer::Answer::Whole;
    else if (v == QLatin1String("split"))
        *answer = SimCommandServer::Answer::Split;
    else if (v == QLatin1String("silent"))
        *answer = SimCommandServer::Answer::Silent;
    else {
        *error = QStringLiteral("--%1 takes whole, split or silent").arg(QLatin1String(name));
        return false;
    }
    return true;
}

// Text that does not parse gives a null document, which is not an object, so broken JSON and valid
// JSON of another kind, such as an array, both end as nullopt. An empty object is accepted.
std::optional<QJsonObject> readObject(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// start() puts the options into the command and master-control servers, collects the timed items,
// hooks up the handlers and opens the ports last. The first message on connection 1 that is not a
// heartbeat then sets off the timers for all collected items. Commands are reported and also
// passed to the listeners in links_, which is how other parts of the simulator hear of them.
class ControlSide : public SimSide {
public:
    QString name() const override { return QStringLiteral("control"); }

    void addOptions(QCommandLineParser& p) override
    {
        p.addOptions({
            {"server-info", "The JSON object answering \"getServerInfo\"; its name also names the receiver in the client information reply.", "json"},
            {"server-info-answer", "How \"getServerInfo\" is answered: whole, split or silent.", "how"},
            {"password-reply", "The text answering \"CHECKPASSWORD\" (success, failed, falied, ...).", "text"},
            {"password-answer", "How \"CHECKPASSWORD\" is answered: whole, split or silent.", "how"},
            {"no-master-control", "Runs no master-control channel (a receiver without moderator)."},
            {"no-heartbeat-reply", "Leaves the sender's heartbeats unanswered."},
            {"no-client-info-reply", "Leaves the sender's client information unanswered."},
            {"rotation", "The screen rotation the client information reply carries (default 0).", "degrees"},
            {"heartbeat-state", "Keys and values every \"replyHeartbeat\" carries (a JSON object).", "json"},
            {"send", "Sends a master-control message <seconds> after the first connection: <seconds>:<json>. "
                     "May be given more than once.", "seconds:json"},
            {"offer-file", "Serves this file on the HTTP port 8000 under /share/ and offers it to the sender "
                           "(\"requestShareFile\") after the first connection.", "path"},
            {"offer-after", "Seconds after the first connection when the file is offered (default 2).", "seconds"},
            {"mirror-control", "The moderator's preview order: heartbeat replies carry \"mirrorControl\" <value> from "
                               "<seconds> after the first connection on (default 0). May be given more than once.",
             "[seconds:]value"},
        });
    }

    bool start(const QCommandLineParser& p, const SimContext& context, QString* error) override
    {
        // Set before the options are read, because an immediate --mirror-control already reports
        // through it.
        report_ = context.report;
        links_ = context.links;
        SimCommandServer& commands = receiver_.commands();
        SimMasterControlServer& master = receiver_.masterControl();
        if (p.isSet("server-info")) {
            const auto info = readObject(p.value("server-info"));
            if (!info) {
                *error = QStringLiteral("--server-info takes a JSON object");
                return false;
            }
            // The server gets the text as given and not the parsed object, which QJsonDocument
            // would write back with its keys sorted. The parsed copy only serves the check and the
            // name.
            commands.setServerInfo(p.value("server-info").toUtf8());
            // The receiver answers the sender's client information with the same name.
            if (const QJsonValue name = info->value(QStringLiteral("name")); name.isString()) {
                // The current reply is read, changed and set again, so its other fields stay.
                // --rotation does the same below, which lets both options be used together. A
                // missing or non-text "name" leaves "deviceName" as it was.
                QJsonObject reply = master.clientInfoReply();
                reply.insert(QStringLiteral("deviceName"), name);
                master.setClientInfoReply(reply);
            }
        }
        if (p.isSet("rotation")) {
            bool ok = false;
            // Any whole number is taken, -90 included; text or a fraction such as 1.5 is refused.
            const int degrees = p.value("rotation").toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("--rotation takes a whole number of degrees");
                return false;
            }
            QJsonObject reply = master.clientInfoReply();
            reply.insert(QStringLiteral("rotation"), degrees);
            master.setClientInfoReply(reply);
        }
        SimCommandServer::Answer answer = SimCommandServer::Answer::Whole;
        if (!readAnswer(p, "server-info-answer", &answer, error))
            return false;
        commands.setServerInfoAnswer(answer);
        // Set back to Whole, or --server-info-answer silent would also silence the password answer
        // whenever --password-answer is not given.
        answer = SimCommandServer::Answer::Whole;
        if (!readAnswer(p, "password-answer", &answer, error))
            return false;
        commands.setPasswordAnswer(answer);
        if (p.isSet("password-reply"))
            commands.setPasswordReply(p.value("password-reply").toUtf8());
        master.setAnswerHeartbeats(!p.isSet("no-heartbeat-reply"));
        master.setAnswerClientInfo(!p.isSet("no-client-info-reply"));
        if (p.isSet("heartbeat-state")) {
            const auto state = readObject(p.value("heartbeat-state"));
            if (!state) {
                *error = QStringLiteral("--heartbeat-state takes a JSON object");
                return false;
            }
            master.setHeartbeatState(*state);
        }
        for (const QString& item : p.values("send")) {
            // Only the first colon separates, since the JSON has colons of its own: 3:{"a":1}
            // splits into "3" and {"a":1}. Without a colon, left(-1) returns the whole text, so
            // the check below tests for that case itself.
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            bool ok = false;
            const double seconds = item.left(colon).toDouble(&ok);
            const auto message = readObject(item.mid(colon + 1));
            if (colon < 0 || !ok || seconds < 0 || seconds > 86400 || !message) {
                *error = QStringLiteral("--send takes <seconds>:<json object>");
                return false;
            }
            scheduled_.push_back({int(seconds * 1000), *message});
        }

        if (p.isSet("offer-file") && !addOffer(p, context, error))
            return false;
        // Has to come after --heartbeat-state: an immediate value is merged into the heartbeat
        // state, and setting that state afterwards would replace it and lose "mirrorControl".
        if (!readMirrorControl(p, error))
            return false;

        commands.onCommand = [this](const SimCommand& c) {
            QJsonObject o{{"event", "command"}, {"name", c.name}, {"connection", c.connection}, {"atMs", c.receivedMs}};
            // The simulator shows what arrived, except a password.
            if (c.name != QLatin1String("CHECKPASSWORD"))
                o.insert("arguments", QJsonArray::fromStringList(c.arguments));
            // For CHECKPASSWORD the event has no "arguments" key at all, rather than an empty
            // list.
            report_(o);
            // The context may come without links, so the pointer is checked. The listeners run one
            // after another inside this handler, after the event has been reported.
            if (links_)
                for (const auto& listener : links_->commands)
                    listener(c.name, c.arguments, c.peer);
        };
        master.onMessage = [this](const SimMasterMessage& m) {
            // Heartbeats are only counted, as they would flood the output. Returning here also
            // means that a heartbeat never starts the timers below.
            if (m.has("heartbeat")) {
                ++heartbeats_;
                return;
            }
            // The delays count from this message, not from the moment the connection opened.
            // started_ is never reset, so the items run once, and messages on later connections do
            // not start them.
            if (m.connection == 1 && !started_) {
                started_ = true;
                // The message is captured by copy because the timer fires long after this loop.
                // With the master-control server as context object, Qt drops a pending shot if
                // that server is destroyed first.
                for (const auto& [ms, message] : scheduled_)
                    QTimer::singleShot(ms, &receiver_.masterControl(), [this, message] {
                        receiver_.masterControl().send(message);
                        report_({{"event", "sent"}, {"message", message}});
                    });
                for (const auto& [ms, value] : mirrorControl_)
                    QTimer::singleShot(ms, &receiver_.masterControl(), [this, value] { setMirrorControl(value); });
            }
            // A line that gave no object is shown as its raw text, so malformed input stays
            // visible. An empty object also takes this way and appears as text.
            report_({{"event", "message"}, {"connection", m.connection}, {"atMs", m.receivedMs},
                     {"message", m.object.isEmpty() ? QJsonValue(QString::fromUtf8(m.line)) : QJsonValue(m.object)}});
        };

        SimControlOptions options;
        // Without this channel no message arrives to start the timers, so --send, --offer-file and
        // delayed --mirror-control items are never sent.
        options.masterControl = !p.isSet("no-master-control");
        receiver_.recordWire(context.wire);
        // Comes last, so that answers, offered file and handlers are all in place before a sender
        // can connect. An error return above leaves every port closed.
        return receiver_.start(context.address, options, error);
    }

    void stop() override { receiver_.stop(); }

    QJsonObject summary() const override
    {
        // The receiver's accessors are called through a non-const reference here; this method only
        // reads through it and must stay that way.
        auto& self = const_cast<ControlSide&>(*this);
        return {
            {"commands", int(self.receiver_.commands().commands().size())},
            {"commandConnections", self.receiver_.commands().acceptedConnections()},
            {"masterConnections", self.receiver_.masterControl().acceptedConnections()},
            {"masterMessages", int(self.receiver_.masterControl().messages().size())},
            {"heartbeats", heartbeats_},
            {"httpRequests", int(self.receiver_.service().requests().size() + self.receiver_.setup().requests().size())},
            {"fileFetchRanges", [&] {
                 // One entry per request under /share/, in the order of the request heads, so the
                 // length of the list is also the number of fetches of the offered file.
                 QJsonArray ranges;
                 for (const SimHttpRequest& request : self.receiver_.service().requestHeads())
                     if (request.target.startsWith("/share/"))
                         ranges.append(QString::fromLatin1(request.header("Range")));
                 return ranges;
             }()},
        };
    }

private:
    // "[seconds:]value" items: the value of "mirrorControl" in heartbeat replies from then on.
    bool readMirrorControl(const QCommandLineParser& p, QString* error)
    {
        for (const QString& item : p.values("mirror-control")) {
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            // secondsOk starts as true because an item without a colon has no seconds to parse.
            // "3" means value 3 at once, "5:3" means value 3 after 5 seconds, and ":3" is refused
            // because its seconds are empty.
            bool secondsOk = true, valueOk = false;
            const double seconds = colon < 0 ? 0.0 : item.left(colon).toDouble(&secondsOk);
            const int value = item.mid(colon + 1).toInt(&valueOk);
            if (!secondsOk || !valueOk || seconds < 0 || seconds > 86400) {
                *error = QStringLiteral("--mirror-control takes [<seconds>:]<number>");
                return false;
            }
            // An immediate value is set during start(), before the ports open, and needs no
            // connection. If several items have no delay, the last one wins.
            if (seconds == 0.0)
                setMirrorControl(value); // from the very first reply
            else
                mirrorControl_.push_back({int(seconds * 1000), value});
        }
        return true;
    }
    void setMirrorControl(int value)
    {
        // Changes one key in the current state, so the keys from --heartbeat-state and any later
        // changes to it are kept.
        QJsonObject state = receiver_.masterControl().heartbeatState();
        state.insert(QStringLiteral("mirrorControl"), value);
        receiver_.masterControl().setHeartbeatState(state);
        report_({{"event", "script"}, {"action", "mirror-control"}, {"value", value}});
    }

    // The offered file goes on the file source, and its offer among the scheduled messages.
    bool addOffer(const QCommandLineParser& p, const SimContext& context, QString* error)
    {
        constexpr qint64 kMaxOfferBytes = qint64(512) << 20;
        QFile file(p.value("offer-file"));
        // open() is tried first, and the size is checked before any reading, because readAll()
        // below puts the whole file into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxOfferBytes) {
            *error = QStringLiteral("--offer-file takes a readable file of at most 512 MiB");
            return false;
        }
        bool ok = true;
        // ok starts as true so that the default of 2 seconds passes the same check as a given
        // value.
        const double seconds = p.isSet("offer-after") ? p.value("offer-after").toDouble(&ok) : 2.0;
        if (!ok || seconds < 0 || seconds > 86400) {
            *error = QStringLiteral("--offer-after takes seconds");
            return false;
        }
        const QString name = QFileInfo(file).fileName();
        // The encoded path is both the key on the file server and the end of the offered URL, so
        // the two must stay the same. "my plan.pdf" becomes /share/my%20plan.pdf; the file's
        // directory does not appear.
        const QByteArray path = "/share/" + QUrl::toPercentEncoding(name);
        receiver_.service().setFile(path, {file.readAll()});
        // The path is filled in last, because its percent signs could otherwise be taken for place
        // markers by a later arg().
        const QString url = QStringLiteral("http://%1:%2%3")
                                .arg(context.address.toString())
                                .arg(SimHttpServer::kServicePort)
                                .arg(QString::fromLatin1(path));
        // Joining the scheduled messages gives the offer the same start, timing and "sent" event
        // as a --send item; the order in the list does not matter, as each entry has its own
        // timer.
        scheduled_.push_back({int(seconds * 1000),
                              QJsonObject{{"requestShareFile", url}, {"mime", "application/octet-stream"}, {"name", name}}});
        return true;
    }

    SimControlReceiver receiver_;
    std::function<void(const QJsonObject&)> report_;
    // Borrowed from the context and not owned here; it has to outlive the command handler that
    // uses it.
    SimLinks* links_ = nullptr;
    // Pairs of delay in ms and message, filled while start() reads the options and only read after
    // that.
    std::vector<std::pair<int, QJsonObject>> scheduled_;
    std::vector<std::pair<int, int>> mirrorControl_; // (ms after the first connection, value)
    bool started_ = false;
    // Appears only in the summary, since single heartbeats are not reported.
    int heartbeats_ = 0;
};

} // namespace

std::unique_ptr<SimSide> makeControlSide()
{
    return std::make_unique<ControlSide>();
}

} // namespace quorix::sim
