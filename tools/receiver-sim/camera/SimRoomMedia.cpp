/*
 * Starts and stops a camera and a microphone stream on orders from either camera-bridge control.
 * attach() hooks into a control's callback; takeRequest() reads numbered commands with JSON
 * bodies, takeText() reads plain words, and both end in the same four start and stop methods.
 * Those drive the two streams and report the outcome through say(). The two controls share one
 * camera and one microphone, so a stop from one ends what the other started.
 */
#include "SimRoomMedia.h"

#include <QJsonDocument>

namespace quorix::sim {

namespace {

// Brings any asked size and rate into the encoder's range: 4000x2000 at 0 fps becomes 1920x1080 at
// 1 fps. The key frame interval follows the clamped rate, so 30 fps gives 60 frames, or two
// seconds.
SimPatternEncoder::Options cameraOptions(int width, int height, int fps)
{
    SimPatternEncoder::Options o;
    o.width = std::clamp(width, 16, 1920);
    o.height = std::clamp(height, 16, 1080);
    o.fps = std::clamp(fps, 1, 60);
    o.keyint = o.fps * 2;
    o.moving = true; // a camera picture changes all the time
    return o;
}

} // namespace

SimRoomMedia::SimRoomMedia()
    : camera_(SimVideoStream::Source::Camera, cameraOptions(1280, 720, 30))
{
}

// Takes the server's single callback slot, replacing any earlier handler. The server keeps a
// pointer to this object, so it must not deliver requests after this object is gone.
void SimRoomMedia::attach(SimByomServer& server)
{
    server.onRequest = [this](const SimByomServer::Request& r, const QHostAddress& peer) { takeRequest(r, peer); };
}

void SimRoomMedia::attach(SimByomOldServer& server)
{
    server.onText = [this](const QByteArray& text, const QHostAddress& peer) { takeText(text, peer); };
}

void SimRoomMedia::setHostScope(const HostScope& scope)
{
    camera_.setHostScope(scope);
    microphone_.setHostScope(scope);
}

void SimRoomMedia::takeRequest(const SimByomServer::Request& request, const QHostAddress& peer)
{
    if (request.method != "SETUP")
        return;
    // An empty or unreadable body becomes an empty object, so every field below falls back to its
    // default. A number written as a JSON string does so too.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    switch (request.command) {
    case 1:
        startCamera(peer, body.value("byom_tx_width").toInt(1280), body.value("byom_tx_height").toInt(720),
                    body.value("byom_tx_fps").toInt(30));
        break;
    // Both commands end the camera only; a running microphone goes on until command 8.
    case 2:
    case 64:
        stopCamera();
        break;
    case 4:
        startMicrophone(peer, body.value("byom_tx_sample").toInt(44100));
        break;
    case 8:
        stopMicrophone();
        break;
    // Other commands, such as 16 and 32, need nothing beyond the reply the server has already
    // written.
    default:
        break;
    }
}

void SimRoomMedia::takeText(const QByteArray& text, const QHostAddress& peer)
{
    if (text.startsWith("CameraStart")) {
        int width = 1280, height = 720;
        // "CameraStart\n1920x1080" splits into 1920 and 1080. Without a line break indexOf() gives
        // -1, so the whole text is split, yields one part and leaves 1280x720. Parts that are not
        // numbers become 0, which cameraOptions() raises to 16.
        const QList<QByteArray> size = text.mid(text.indexOf('\n') + 1).trimmed().split('x');
        if (size.size() == 2) {
            width = size[0].toInt();
            height = size[1].toInt();
        }
        startCamera(peer, width, height, 30);
    } else if (text.startsWith("CameraStop")) {
        stopCamera();
    } else if (text.startsWith("MicrophoneStart")) {
        startMicrophone(peer, 22050);
    } else if (text.startsWith("MicrophoneStop")) {
        stopMicrophone();
    }
}

void SimRoomMedia::startCamera(const QHostAddress& peer, int width, int height, int fps)
{
    // The event below reports these clamped values, which can differ from what the client asked
    // for.
    const SimPatternEncoder::Options options = cameraOptions(width, height, fps);
    camera_.setEncoderOptions(options);
    QString why;
    const bool ok = camera_.start(peer, &why);
    say({{"event", "cameraStream"}, {"client", peer.toString()}, {"width", options.width},
         {"height", options.height}, {"fps", options.fps}, {"ok", ok}, {"error", why}});
}

void SimRoomMedia::stopCamera()
{
    // A stop without a running stream reports nothing, so repeated stops give one event.
    if (!camera_.isRunning())
        return;
    camera_.stop();
    say({{"event", "cameraStreamStopped"}, {"frames", camera_.framesSent()}});
}

void SimRoomMedia::startMicrophone(const QHostAddress& peer, int rate)
{
    QString why;
    const bool ok = microphone_.start(peer, rate, &why);
    // The rate comes from the stream after start(), not from the request.
    say({{"event", "microphoneStream"}, {"client", peer.toString()}, {"rate", microphone_.rate()}, {"ok", ok},
         {"error", why}});
}

void SimRoomMedia::stopMicrophone()
{
    if (!microphone_.isRunning())
        return;
    microphone_.stop();
    say({{"event", "microphoneStreamStopped"}, {"samples", qint64(microphone_.samplesSent())}});
}

} // namespace quorix::sim
