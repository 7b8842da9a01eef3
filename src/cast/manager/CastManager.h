#pragma once
// The coordinator of one cast. Made once for each cast the user starts: it picks and makes the one
// screen capture stream, makes and starts the one audio stream, and starts the control session of
// the first receiver. From then on it (re)starts the capture whenever a receiver's video connection
// comes up, forgets a receiver whose video connection went down, passes pause and the
// keep-aspect-ratio change on, reports the first session's status codes to its delegate, and tears
// everything down on stop. It is not reused: a new cast makes a new one.
#include "cast/link/RTSP2.h"
#include "cast/manager/CastParts.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace quorix {

// Hears the status codes of the cast's first receiver (0, -1, -6, -7, -8; see CastStatus.h).
class CastManagerOperator {
public:
    virtual ~CastManagerOperator() = default;
    virtual void monitorCallBack(const std::shared_ptr<Device>& device, std::int32_t mirrorStatusCode) = 0;
    // The receiver answered its session's heartbeat for the first time since the session connected.
    virtual void mirrorSessionAnswered(const std::shared_ptr<Device>& /*device*/) {}
};

// The capture stream for the running system: the frame-at-stream-size stream from 12.3 on, else
// the screen-input stream on an "Apple" processor, else the display stream.
VideoStreamType chooseVideoStreamType();
// Whether the cast shows the extended virtual display rather than the main screen.
bool castSourceIsExtendDisplay();

class CastManager : public QObject, public RTSP2Operator {
public:
    CastManager(CastReceiver first, std::shared_ptr<CastPartsFactory> parts);
    ~CastManager() override;

    // The delegate must outlive the coordinator or be cleared first.
    void setCastManagerDelegate(CastManagerOperator* delegate) { castManagerDelegate_ = delegate; }

    bool isBusy() const;
    void setMirrorPause(bool pause);
    bool getPauseMark() const;
    void sendScreenChange();
    void stopCastPack(bool cleanup);

    VideoStreamType videoStreamType() const { return videoStreamType_; }
    bool isCastSourceExtendDisplay() const { return isCastSourceExtendDisplay_; }
    const CastReceiver& receiver() const { return mDevice_; }
    std::shared_ptr<CastSession> getRtsp2ByIp(const QString& hostIp) const;
    std::size_t liveSessionCount() const { return rtspDict_.size(); }
    // Why the cast's sound cannot be encoded; empty when it can.
    QString soundEncoderMissing() const { return audioStream_ ? audioStream_->encoderMissing() : QString(); }
    // Brings the live sessions in line with the first receiver plus the extra-receiver list.
    void castMoreConfirmBtnClickEvent();
    void virtualDisplayScaleChanged();

    // RTSP2Operator
    void videoConnectiongChanged(const std::shared_ptr<Device>& device, const QString& hostIp, int state) override;

private:
    void judgeCreatedVirtualDis();
    std::shared_ptr<CastSession> startSession(const CastReceiver& receiver);
    void stopSession(const QString& hostIp, const std::shared_ptr<CastSession>& session);

    std::shared_ptr<CastPartsFactory> parts_;
    bool isCastSourceExtendDisplay_ = false;
    CastManagerOperator* castManagerDelegate_ = nullptr;
    CastReceiver mDevice_;
    std::shared_ptr<CastSession> rtsp2_; // the first receiver's session; kept after a stop
    std::map<QString, std::shared_ptr<CastSession>> rtspDict_;
    std::shared_ptr<CastCaptureStream> videoStream_;
    std::shared_ptr<CastAudioSource> audioStream_;
    VideoStreamType videoStreamType_ = VideoStreamType::ScreenCaptureKit;
    bool stopped_ = false;
};

} // namespace quorix
