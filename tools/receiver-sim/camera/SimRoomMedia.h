#pragma once
// The room camera and microphone of the simulated receiver, sent into the client's own receiver as
// its camera-bridge control asks: camera start (command 1, or "CameraStart" on the old control)
// streams the camera (stream 1: units 0x200 and 0x201, H.264 of the asked size, 1280×720 at 30 fps
// by default) and camera stop (2), quit (64) or "CameraStop" ends it; microphone start (4, or
// "MicrophoneStart") sends raw PCM at the asked rate (44,100 Hz; 22,050 Hz on the old control)
// until microphone stop (8, "MicrophoneStop"). The media go to the address the control came from.
#include "SimByomServers.h"
#include "SimReceiverStreams.h"

#include <QJsonObject>

#include <functional>

namespace quorix::sim {

class SimRoomMedia {
public:
    SimRoomMedia();

    // Listens to the control's requests.
    void attach(SimByomServer& server);
    void attach(SimByomOldServer& server);
    void setHostScope(const HostScope& scope);
    // What happened, for the program's output ({"event": "cameraStream", ...}).
    std::function<void(const QJsonObject&)> report;

    void takeRequest(const SimByomServer::Request& request, const QHostAddress& peer);
    void takeText(const QByteArray& text, const QHostAddress& peer);

    SimVideoStream& camera() { return camera_; }
    SimMicrophoneStream& microphone() { return microphone_; }
    const SimVideoStream& camera() const { return camera_; }
    const SimMicrophoneStream& microphone() const { return microphone_; }

private:
    void startCamera(const QHostAddress& peer, int width, int height, int fps);
    void stopCamera();
    void startMicrophone(const QHostAddress& peer, int rate);
    void stopMicrophone();
    void say(const QJsonObject& event) const
    {
        if (report)
            report(event);
    }

    SimVideoStream camera_;
    SimMicrophoneStream microphone_;
};

} // namespace quorix::sim
