#pragma once
// What the cast coordinator asks of the parts of one cast: the capture stream, the audio stream,
// the control session of each receiver, and the process-wide helpers around them (virtual display,
// receiver and socket lists). CastPartsFactory makes them; the real set lives in
// ReceiverCastParts, tests hand in fakes.
#include "cast/link/CastStatus.h"

#include "platform/api/ScreenSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quorix {

class Device;
class RTSP2Operator;

// Which capture stream a cast uses.
enum class VideoStreamType : int {
    DisplayStream = 0,    // frames when the screen changes, repeated on a timer
    ScreenInput = 1,      // frames at display resolution, scaled by the encoder
    ScreenCaptureKit = 2, // frames at the stream size, cursor drawn in
};

// One screen capture stream; its encoded units reach every video connection of the cast.
class CastCaptureStream {
public:
    virtual ~CastCaptureStream() = default;
    virtual void startScreenCapture() = 0;
    // `castEnding`: the cast is over (not a restart for a new connection).
    virtual void stopScreenCapture(bool castEnding) = 0;
    // While paused no frame is encoded.
    virtual void setPauseResumeMark(bool pause) = 0;
    // Restarts the capture after the display scale changed (not every kind does).
    virtual void startScreenOfScaleChangedPack() {}
    // Stops relaying units to the video connections.
    virtual void clearDelegate() = 0;
};

// The cast's one sound source, shared by every receiver's audio connection.
class CastAudioSource {
public:
    virtual ~CastAudioSource() = default;
    virtual void start() = 0;
    // Stops listening and stops relaying packets to the audio connections.
    virtual void stop() = 0;
    // While paused the receivers get silence.
    virtual void setPauseMark(bool pause) = 0;
    virtual bool getPauseMark() const = 0;
    // Why the sound cannot be encoded (the AAC library is not installed); empty when it can.
    virtual QString encoderMissing() const { return {}; }
};

// The control session of one receiver (RTSP2 is the real one).
class CastSession {
public:
    virtual ~CastSession() = default;
    virtual void startMrror() = 0;
    virtual void stopMirror() = 0;
    virtual bool isBusy() const = 0;
    virtual void sendScreenChange() = 0;
    virtual void setDelegate(RTSP2Operator* delegate) = 0;
    virtual void setMonitorCallback(MirrorMonitorBlock block) = 0;
    // Called once per connection, when the receiver first answers the heartbeat; the callee must
    // not release the session from inside the call.
    virtual void setAnsweredCallback(std::function<void()> /*block*/) {}
    virtual const QString& hostIp() const = 0;
};

// A receiver of the cast: its record and its address (the key of everything per receiver).
struct CastReceiver {
    std::shared_ptr<Device> device;
    QString hostIp;
};

class CastPartsFactory {
public:
    virtual ~CastPartsFactory() = default;

    virtual std::shared_ptr<CastCaptureStream> makeCaptureStream(VideoStreamType kind, bool castExtendDisplay) = 0;
    // Why a capture of the main screen would not show the desktop's windows (a Wayland desktop);
    // empty when it would.
    virtual QString desktopHiddenReason() { return {}; }
    // Asks for the main screen before a cast of it (the system's dialog on a Wayland desktop);
    // `done` runs once on the main thread. endScreenCapture lets go of what that opened.
    virtual void prepareScreenCapture(std::function<void(platform::CapturePreparation)> done) { done({}); }
    virtual void endScreenCapture() {}
    virtual std::shared_ptr<CastAudioSource> makeAudioStream() = 0;
    // A session for the receiver at `hostIp`, feeding it from the given streams.
    virtual std::shared_ptr<CastSession> makeSession(const std::shared_ptr<Device>& device, const QString& hostIp,
                                                     VideoStreamType kind,
                                                     const std::shared_ptr<CastCaptureStream>& capture,
                                                     const std::shared_ptr<CastAudioSource>& audio) = 0;

    // The one-time mode-less virtual display; `done` gets whether it was made.
    virtual void createModelessVirtualDisplay(std::function<void(bool made)> done) = 0;
    virtual void cleanupVirtualDisplay() = 0;
    // The process-wide extra-receiver and video-socket lists.
    virtual std::vector<CastReceiver> extraReceivers() const = 0;
    virtual void removeExtraReceiver(const QString& hostIp) = 0;
    virtual void clearReceiverLists() = 0;
};

} // namespace quorix
