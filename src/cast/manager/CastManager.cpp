/*
 * Runs one cast by joining a single capture stream and a single audio stream to one session per
 * receiver, held in rtspDict_ by address. The constructor makes the streams before the first
 * session, because each session is given both. Sessions report their video link back through
 * videoConnectiongChanged, which restarts the shared capture or drops the receiver. stopCastPack
 * sets stopped_, after which late reports and receiver changes are ignored.
 */
#include "cast/manager/CastManager.h"

#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "platform/api/PlatformInfo.h"

#include <QPointer>
#include <QTimer>

#include <set>

namespace quorix {

using platform::PlatformInfo;

VideoStreamType chooseVideoStreamType()
{
    if (PlatformInfo::atLeast(12, 3))
        return VideoStreamType::ScreenCaptureKit;
    if (QuorixGlobal::getMacCpuChipBrand() == QLatin1String("Apple"))
        return VideoStreamType::ScreenInput;
    return VideoStreamType::DisplayStream;
}

bool castSourceIsExtendDisplay()
{
    // Below 10.14 the extended display is never used, whatever source type is set.
    return PlatformInfo::atLeast(10, 14) && QuorixGlobal::getCastSourceType() == 1;
}

CastManager::CastManager(CastReceiver first, std::shared_ptr<CastPartsFactory> parts)
    : parts_(std::move(parts)), mDevice_(std::move(first))
{
    QX_LOGI("init CastManager");
    isCastSourceExtendDisplay_ = castSourceIsExtendDisplay();
    videoStreamType_ = chooseVideoStreamType();
    videoStream_ = parts_->makeCaptureStream(videoStreamType_, isCastSourceExtendDisplay_);

    if (videoStreamType_ != VideoStreamType::DisplayStream && PlatformInfo::atLeast(10, 14)
        && !QuorixGlobal::getIsCreatedVirtualDisplay()) {
        if (isCastSourceExtendDisplay_)
            QuorixGlobal::setIsCreatedVirtualDisplay(true); // the session view made it before this cast
        else
            judgeCreatedVirtualDis();
    }

    audioStream_ = parts_->makeAudioStream();
    audioStream_->start();

    rtsp2_ = parts_->makeSession(mDevice_.device, mDevice_.hostIp, videoStreamType_, videoStream_, audioStream_);
    rtsp2_->setDelegate(this);
    // The guarded pointer turns null when this object goes, so a session that outlives it calls
    // nothing. The delegate is read at call time, so clearing it takes effect at once.
    rtsp2_->setMonitorCallback([self = QPointer<CastManager>(this)](std::int32_t code) {
        if (self && self->castManagerDelegate_)
            self->castManagerDelegate_->monitorCallBack(self->mDevice_.device, code);
    });
    rtsp2_->setAnsweredCallback([self = QPointer<CastManager>(this)] {
        if (self && self->castManagerDelegate_)
            self->castManagerDelegate_->mirrorSessionAnswered(self->mDevice_.device);
    });
    // Entered before the start, so that a link report made during startMrror can already find the
    // session.
    rtspDict_[mDevice_.hostIp] = rtsp2_;
    rtsp2_->startMrror();
}

CastManager::~CastManager()
{
    if (!stopped_)
        stopCastPack(false);
    // Other holders, such as the queued release in stopSession, may keep the session alive after
    // this object, and it must not call back into it.
    if (rtsp2_)
        rtsp2_->setDelegate(nullptr);
}

void CastManager::judgeCreatedVirtualDis()
{
    if (PlatformInfo::below(10, 14))
        return;
    parts_->createModelessVirtualDisplay([](bool made) {
        if (made)
            QX_LOGI("just tag for judge!");
    });
    QuorixGlobal::setIsCreatedVirtualDisplay(true);
}

bool CastManager::isBusy() const
{
    // Speaks for the first receiver's session alone, not for the extra ones.
    return rtsp2_ && rtsp2_->isBusy();
}

void CastManager::setMirrorPause(bool pause)
{
    // Both streams are shared, so a pause reaches every receiver at once.
    videoStream_->setPauseResumeMark(pause);
    audioStream_->setPauseMark(pause);
}

bool CastManager::getPauseMark() const
{
    return audioStream_->getPauseMark();
}

void CastManager::sendScreenChange()
{
    for (const auto& [ip, session] : rtspDict_)
        if (session)
            session->sendScreenChange();
}

std::shared_ptr<CastSession> CastManager::getRtsp2ByIp(const QString& hostIp) const
{
    const auto it = rtspDict_.find(hostIp);
    return it == rtspDict_.end() ? nullptr : it->second;
}

void CastManager::videoConnectiongChanged(const std::shared_ptr<Device>&, const QString& hostIp, int state)
{
    if (stopped_)
        return; // a late report from a link that is already being torn down
    if (state == 1) {
        // Every new connection restarts the capture, so that it begins with the codec configuration.
        videoStream_->stopScreenCapture(false);
        videoStream_->startScreenCapture();
    } else if (state == 0) {
        const auto it = rtspDict_.find(hostIp);
        if (it != rtspDict_.end()) {
            // Copied before the erase, which would otherwise drop the map's reference. Erasing
            // before the stop means a second down report for this address finds no entry and does
            // not stop the session twice.
            const auto session = it->second;
            rtspDict_.erase(it);
            stopSession(hostIp, session);
        }
        // Left on the list, the receiver would be started again by the next
        // castMoreConfirmBtnClickEvent.
        parts_->removeExtraReceiver(hostIp);
    }
}

void CastManager::stopSession(const QString& hostIp, const std::shared_ptr<CastSession>& session)
{
    if (!session) {
        QX_LOGI("CastManager stop {} (no session)", hostIp);
        return;
    }
    QX_LOGI("CastManager stop {}", hostIp);
    session->stopMirror();
    // The session may be the caller further up this stack (its video link reported the drop):
    // let it go only once the event loop is back.
    QTimer::singleShot(0, [keep = session] {});
}

void CastManager::stopCastPack(bool cleanup)
{
    if (!stopped_) {
        // Set first, so that link reports raised while the sessions stop return early instead of
        // restarting the capture.
        stopped_ = true;
        // The loop runs over a local map, so nothing called from stopMirror can change it midway.
        // The clear leaves the member certainly empty after the move.
        auto sessions = std::move(rtspDict_);
        rtspDict_.clear();
        for (const auto& [ip, session] : sessions)
            stopSession(ip, session);
        videoStream_->stopScreenCapture(true);
        videoStream_->clearDelegate();
        audioStream_->stop();
        parts_->clearReceiverLists();
    }
    // Outside the guard on purpose of order: a stop without cleanup can be followed by one with
    // it, and the display is still removed.
    if (cleanup && PlatformInfo::atLeast(10, 14))
        parts_->cleanupVirtualDisplay();
}

std::shared_ptr<CastSession> CastManager::startSession(const CastReceiver& receiver)
{
    auto session = parts_->makeSession(receiver.device, receiver.hostIp, videoStreamType_, videoStream_, audioStream_);
    session->setDelegate(this);
    rtspDict_[receiver.hostIp] = session;
    session->startMrror();
    return session;
}

void CastManager::castMoreConfirmBtnClickEvent()
{
    if (stopped_)
        return;
    std::vector<CastReceiver> wanted = parts_->extraReceivers();
    // The first receiver always counts as wanted, so its live session is never stopped here.
    wanted.push_back(mDevice_);
    std::set<QString> wantedIps;
    for (const auto& r : wanted)
        wantedIps.insert(r.hostIp);

    // With A and B live and A and C wanted, B is stopped here, C is started below and A runs on
    // undisturbed.
    for (auto it = rtspDict_.begin(); it != rtspDict_.end();) {
        if (wantedIps.count(it->first)) {
            ++it;
            continue;
        }
        // Copies the address and the session, since the erase destroys the entry they come from.
        const auto [ip, session] = *it;
        it = rtspDict_.erase(it);
        stopSession(ip, session);
    }
    // startSession fills rtspDict_ as the loop goes, so an address listed twice is started once.
    for (const auto& r : wanted)
        if (!rtspDict_.count(r.hostIp))
            startSession(r); // extra receivers report no status codes
}

void CastManager::virtualDisplayScaleChanged()
{
    // After a stop, a scale change must not bring the capture back to life.
    if (videoStreamType_ != VideoStreamType::ScreenInput && !stopped_)
        videoStream_->startScreenOfScaleChangedPack();
}

} // namespace quorix
