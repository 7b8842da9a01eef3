#pragma once
// The real parts of a cast: the X11 capture streams, the audio stream on the PCM listener, a control
// session per receiver with its video connection, remote-control link and audio connection, the
// virtual display manager and the process-wide receiver and socket lists.
#include "base/TaskRunner.h"
#include "cast/manager/CastParts.h"
#include "cast/video/VideoCaptureStream.h"

#include <vector>

namespace quorix {

class ReceiverCastParts : public CastPartsFactory {
public:
    // `timing`: what the control sessions' heartbeats and delays run on. `screens`: what the capture
    // streams read from (the X display when default).
    explicit ReceiverCastParts(Timing timing, VideoCaptureStream::Environment screens = {})
        : timing_(timing), screens_(std::move(screens))
    {
    }

    std::shared_ptr<CastCaptureStream> makeCaptureStream(VideoStreamType kind, bool castExtendDisplay) override;
    QString desktopHiddenReason() override;
    void prepareScreenCapture(std::function<void(platform::CapturePreparation)> done) override;
    void endScreenCapture() override;
    std::shared_ptr<CastAudioSource> makeAudioStream() override;
    std::shared_ptr<CastSession> makeSession(const std::shared_ptr<Device>& device, const QString& hostIp,
                                             VideoStreamType kind, const std::shared_ptr<CastCaptureStream>& capture,
                                             const std::shared_ptr<CastAudioSource>& audio) override;
    void createModelessVirtualDisplay(std::function<void(bool made)> done) override;
    void cleanupVirtualDisplay() override;
    std::vector<CastReceiver> extraReceivers() const override;
    void removeExtraReceiver(const QString& hostIp) override;
    void clearReceiverLists() override;

    // Adds a receiver to the cast's extra receivers (sessions follow on the coordinator's
    // castMoreConfirmBtnClickEvent).
    void addExtraReceiver(const CastReceiver& receiver);

    // The control sessions' heartbeat period and connect time-out (1 s and 6 s); tests shorten them.
    struct SessionTiming {
        int heartbeatMs = 1000;
        double connectTimeoutSeconds = 6.0;
    };
    void setSessionTiming(SessionTiming timing) { sessionTiming_ = timing; }

private:
    Timing timing_;
    VideoCaptureStream::Environment screens_;
    std::vector<CastReceiver> extras_;
    SessionTiming sessionTiming_;
};

} // namespace quorix
