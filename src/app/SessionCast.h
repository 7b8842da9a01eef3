#pragma once
// The hand that does the session view's casting: one cast coordinator at a time for the connected
// receiver, the virtual extended display, and what a cast changes on this computer (the display
// kept awake, the sound on the virtual audio driver) through the host guard. The coordinator's
// reports reach the session view on the next turn of the event loop, so that the view may stop or
// replace the coordinator without pulling it from under its own call.
#include "cast/manager/CastManager.h"
#include "session/SessionParts.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quorix {

class CastHostGuard;

class SessionCast : public SessionCastControl, public CastManagerOperator {
public:
    // Makes the parts of each new cast (default: the real ones on the X display).
    using PartsSource = std::function<std::shared_ptr<CastPartsFactory>()>;
    // Makes the virtual extended display (default: the process's virtual display manager, after the
    // system's dialog where the desktop asks one).
    using DisplayMaker = std::function<void(double timeoutSeconds, DisplayCompletion completion)>;

    // `guard`: default the session's logind and sound server, made at the first cast.
    explicit SessionCast(PartsSource parts = nullptr, std::shared_ptr<CastHostGuard> guard = nullptr,
                         DisplayMaker displays = nullptr);
    ~SessionCast() override;

    bool hasCastManager() const override { return manager_ != nullptr; }
    // From the coordinator's making until its stop, also while the receiver's link is lost and the
    // session view's stop is on its way.
    bool isBusy() const override { return manager_ && running_; }
    void makeCastManager(const std::shared_ptr<Device>& device, MonitorCallback monitor,
                         AnsweredCallback answered) override;
    void stopCastPack(bool cleanup) override;
    void dropCastManager() override;
    void setMirrorPause(bool pause) override;
    bool getPauseMark() const override;
    void sendScreenChange() override;
    QString desktopHiddenReason() override;
    void prepareScreenCapture(std::function<void(platform::CapturePreparation)> done) override;
    void checkExtendedDisplay(std::function<void(QString)> done) override;
    void createVirtualDisplayAsync(double timeoutSeconds, DisplayCompletion completion) override;
    QStringList virtualDisplayModes() const override;
    std::size_t virtualDisplayMode() const override;
    void setVirtualDisplayMode(std::size_t index, std::function<void(bool taken)> done) override;
    void keepScreenOn() override;
    void stopWakeTimer() override;
    std::uint32_t mute_on() override;
    void mute_off() override;
    SoundOff castSoundOff(QString* detail) override;

    // CastManagerOperator
    void monitorCallBack(const std::shared_ptr<Device>& device, std::int32_t mirrorStatusCode) override;
    void mirrorSessionAnswered(const std::shared_ptr<Device>& device) override;

private:
    CastHostGuard& guard();

    PartsSource parts_;
    std::shared_ptr<CastHostGuard> guard_;
    DisplayMaker displays_;
    std::unique_ptr<CastManager> manager_;
    bool running_ = false;
    MonitorCallback monitor_;
    AnsweredCallback answered_;
};

} // namespace quorix
