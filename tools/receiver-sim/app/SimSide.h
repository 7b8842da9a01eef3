#pragma once
// One side of a simulated receiver (its cast ports, its discovery answers, its control channel),
// as the simulator program hosts it. A side adds its command-line options, starts on the receiver's
// address, reports what happens as JSON events, and prints a summary when the program ends.
#include <QCommandLineParser>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace quorix::sim {

class SimWireTranscript;

// What the sides of one receiver hand one another, as a real receiver's parts would.
struct SimLinks {
    // Every command block the sender writes on the command port (called by the control side).
    std::vector<std::function<void(const QString& name, const QStringList& arguments, const QHostAddress& peer)>> commands;
    // The answer to a service datagram other than a probe on UDP 48689, which the discovery side
    // holds (set by the preview side: the snapshot answer).
    std::function<std::vector<QByteArray>(const QByteArray& datagram)> serviceDatagram;
};

struct SimContext {
    QHostAddress address;
    // Writes one event line ({"side": ..., "event": ..., ...}) to the program's output.
    std::function<void(const QJsonObject&)> report;
    // The sides this program runs, and what they hand one another.
    QStringList sides;
    SimLinks* links = nullptr;
    // Where the sides record what they hear from the sender and say to it (none: nothing recorded).
    SimWireTranscript* wire = nullptr;
};

class SimSide {
public:
    virtual ~SimSide() = default;
    virtual QString name() const = 0;
    virtual void addOptions(QCommandLineParser& parser) = 0;
    // Reads its options and starts listening; false with the reason in `error`.
    virtual bool start(const QCommandLineParser& parser, const SimContext& context, QString* error) = 0;
    virtual void stop() = 0;
    // What the side saw, for the last line of the program's output.
    virtual QJsonObject summary() const = 0;
};

// Every side the program can host, in start order.
std::vector<std::unique_ptr<SimSide>> makeSimSides();

} // namespace quorix::sim
