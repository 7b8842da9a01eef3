#pragma once
// The control side of one simulated receiver: the command port (8121), the master-control channel
// (57395) and the two HTTP ports (8000, 18283), started and stopped together on one address, and
// the fetch of the files the sender announces. A receiver simulator hosts one per receiver address.
#include "SimCommandServer.h"
#include "SimFileFetcher.h"
#include "SimHttpServer.h"
#include "SimMasterControlServer.h"

#include <QHostAddress>
#include <QString>

namespace quorix::sim {

struct SimControlOptions {
    bool masterControl = true; // a moderator receiver runs the master-control channel
    bool http = true;
};

class SimControlReceiver {
public:
    // Listens on `address`; false with the port that failed named in `error`.
    bool start(const QHostAddress& address, const SimControlOptions& options = {}, QString* error = nullptr);
    void stop();
    // Where the ports listen from the next start() on (SimTcpServer::setPortMaker).
    void setPortMaker(const SimTcpServer::PortMaker& maker);
    // Records what the ports hear and say, and the fetches of announced files, from now on in
    // `transcript` (none: nothing).
    void recordWire(SimWireTranscript* transcript);

    SimCommandServer& commands() { return commands_; }
    SimMasterControlServer& masterControl() { return master_; }
    SimHttpServer& service() { return service_; }
    SimHttpServer& setup() { return setup_; }
    SimFileFetcher& files() { return files_; }

private:
    SimCommandServer commands_;
    SimMasterControlServer master_;
    SimHttpServer service_;
    SimHttpServer setup_;
    SimFileFetcher files_;
};

} // namespace quorix::sim
