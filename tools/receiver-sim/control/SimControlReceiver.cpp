/*
 * Brings up the servers of one simulated receiver one after another and takes them all down again
 * if a port cannot be opened. An announcement heard on the command port goes through a callback to
 * the file fetcher, which connects out and so has no port here. A port maker has to be set before
 * start() to affect its listening.
 */
#include "SimControlReceiver.h"

namespace quorix::sim {

bool SimControlReceiver::start(const QHostAddress& address, const SimControlOptions& options, QString* error)
{
    auto fail = [&](quint16 port) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port);
        stop();
        return false;
    };
    // The fetcher's address and the callback are in place before the command port opens, so the
    // first announcement already finds both.
    files_.setLocalAddress(address);
    commands_.onOpenfile = [this](const SimCommand& command) {
        // Without arguments value(0) is an empty string, which fileAnnounced() ignores.
        files_.fileAnnounced(command.peer, command.arguments.value(0));
    };
    if (!commands_.listen(address))
        return fail(SimCommandServer::kDefaultPort);
    if (options.masterControl && !master_.listen(address))
        return fail(SimMasterControlServer::kDefaultPort);
    if (options.http) {
        // Runs at each start and replaces answers scripted earlier for the same targets, so a
        // test's own versions of these must be set after start().
        service_.serveDefaultServiceAnswers();
        setup_.serveDefaultSetupAnswers();
        if (!service_.listen(address, SimHttpServer::kServicePort))
            return fail(SimHttpServer::kServicePort);
        if (!setup_.listen(address, SimHttpServer::kSetupPort))
            return fail(SimHttpServer::kSetupPort);
    }
    return true;
}

void SimControlReceiver::setPortMaker(const SimTcpServer::PortMaker& maker)
{
    commands_.setPortMaker(maker);
    master_.setPortMaker(maker);
    service_.setPortMaker(maker);
    setup_.setPortMaker(maker);
}

void SimControlReceiver::recordWire(SimWireTranscript* transcript)
{
    commands_.recordWire(transcript, QStringLiteral("8121 command socket"), WireFraming::Blocks, WireFraming::Whole);
    master_.recordWire(transcript, QStringLiteral("57395 master control"), WireFraming::Lines, WireFraming::Lines);
    service_.recordWire(transcript, QStringLiteral("8000 HTTP service"), WireFraming::Blocks, WireFraming::Blocks);
    setup_.recordWire(transcript, QStringLiteral("18283 HTTP setup"), WireFraming::Blocks, WireFraming::Blocks);
    files_.recordWire(transcript);
}

void SimControlReceiver::stop()
{
    commands_.close();
    master_.close();
    service_.close();
    setup_.close();
}

} // namespace quorix::sim
