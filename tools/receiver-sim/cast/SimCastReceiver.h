#pragma once
// The cast side of one simulated receiver: the control port (TCP 51040), the video port
// (TCP 51030), the audio data port (UDP, named in the audio SETUP reply) and the remote-control
// port (TCP 52020), started and stopped together on one address. A receiver simulator hosts one.
#include "SimAudioReceiver.h"
#include "SimControlServer.h"
#include "SimRemoteControlServer.h"
#include "SimVideoServer.h"

#include <QHostAddress>
#include <QString>

#include <functional>
#include <vector>

namespace quorix::sim {

struct SimCastOptions {
    quint16 audioDataPort = 0; // 0: any free port
    QString h264Path;          // where the received H.264 stream goes; none when empty
    QString pcmPath;           // where the decoded sound goes; none when empty
};

class SimCastReceiver {
public:
    SimCastReceiver();
    ~SimCastReceiver();

    // Listens on `address`; false with the port that failed named in `error`.
    bool start(const QHostAddress& address, const SimCastOptions& options = {}, QString* error = nullptr);
    void stop();
    // Where the TCP ports listen from the next start() on (SimTcpServer::setPortMaker); the audio
    // data port stays a real UDP port.
    void setPortMaker(const SimTcpServer::PortMaker& maker);
    // Records what the four ports hear and say from now on in `transcript` (none: nothing).
    void recordWire(SimWireTranscript* transcript);

    SimControlServer& control() { return control_; }
    SimVideoServer& video() { return video_; }
    SimAudioReceiver& audio() { return audio_; }
    SimRemoteControlServer& remoteControl() { return remote_; }
    const SimControlServer& control() const { return control_; }
    const SimVideoServer& video() const { return video_; }
    const SimAudioReceiver& audio() const { return audio_; }
    const SimRemoteControlServer& remoteControl() const { return remote_; }

    // Every link opening and closing on the four ports, in order.
    const std::vector<LinkEvent>& links() const { return links_; }
    std::function<void(const LinkEvent&)> onLink;

private:
    SimControlServer control_;
    SimVideoServer video_;
    SimAudioReceiver audio_;
    SimRemoteControlServer remote_;
    std::vector<LinkEvent> links_;
};

} // namespace quorix::sim
