/*
 * Runs the three TCP servers and the UDP audio receiver as one unit. start() brings them up in a
 * fixed order, opens the optional output files and then tells the control server which audio port
 * was bound; a failure at any step stops everything again. Link events of the TCP servers meet in
 * one list, in the order they happen.
 */
#include "SimCastReceiver.h"

namespace quorix::sim {

SimCastReceiver::SimCastReceiver()
{
    // One handler serves the three TCP ports, and the event's port number tells them apart. The
    // event is stored before onLink runs, so a callback that reads links() already finds it there.
    auto record = [this](const LinkEvent& e) {
        links_.push_back(e);
        if (onLink)
            onLink(e);
    };
    control_.onLink = record;
    video_.onLink = record;
    remote_.onLink = record;
}

SimCastReceiver::~SimCastReceiver() { stop(); }

void SimCastReceiver::recordWire(SimWireTranscript* transcript)
{
    control_.recordWire(transcript, QStringLiteral("51040 cast control"), WireFraming::Blocks, WireFraming::Blocks);
    video_.recordWire(transcript, QStringLiteral("51030 cast video"), WireFraming::Units, WireFraming::Whole);
    remote_.recordWire(transcript, QStringLiteral("52020 remote control"), WireFraming::Whole, WireFraming::Whole);
    audio_.recordWire(transcript);
}

bool SimCastReceiver::start(const QHostAddress& address, const SimCastOptions& options, QString* error)
{
    // Ports that were already listening are closed again, so a failed start() leaves none of them
    // half running. The caller may pass no error string.
    auto fail = [&](const QString& what) {
        if (error)
            *error = what;
        stop();
        return false;
    };
    if (!control_.listen(address))
        return fail(QStringLiteral("TCP %1").arg(SimControlServer::kDefaultPort));
    if (!video_.listen(address))
        return fail(QStringLiteral("TCP %1").arg(SimVideoServer::kDefaultPort));
    if (!remote_.listen(address))
        return fail(QStringLiteral("TCP %1").arg(SimRemoteControlServer::kDefaultPort));
    if (!audio_.listen(address, options.audioDataPort))
        return fail(QStringLiteral("UDP %1").arg(options.audioDataPort));
    if (!options.h264Path.isEmpty() && !video_.writeStreamTo(options.h264Path))
        return fail(options.h264Path);
    if (!options.pcmPath.isEmpty() && !audio_.writePcmTo(options.pcmPath))
        return fail(options.pcmPath);
    // This has to follow the bind: with audioDataPort 0 the system picks the port, and only now is
    // the number known that the audio SETUP reply must carry.
    control_.setAudioDataPort(audio_.port());
    return true;
}

void SimCastReceiver::setPortMaker(const SimTcpServer::PortMaker& maker)
{
    control_.setPortMaker(maker);
    video_.setPortMaker(maker);
    remote_.setPortMaker(maker);
}

void SimCastReceiver::stop()
{
    control_.close();
    video_.close();
    remote_.close();
    audio_.close();
}

} // namespace quorix::sim
