#pragma once
// The session view's cast: the cast button starts a cast to the connected receiver through a new
// coordinator and stops it on the next press. While it runs the display is kept awake and the sound
// goes to the virtual audio driver; the stop (button, disconnect, or the receiver's link lost) gives
// the earlier output back and releases the keep-awake.
#include "SessionParts.h"
#include "manager/CastManager.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quorix {

class CastHostGuard;

class SessionCast : public SessionCastControl, public CastManagerOperator {
public:
    // Makes the parts of each new cast (default: the real ones on the X display).
    using PartsSource = std::function<std::shared_ptr<CastPartsFactory>()>;

    // `guard`: default the session's logind and sound server, made at the first cast.
    explicit SessionCast(PartsSource parts = nullptr, std::shared_ptr<CastHostGuard> guard = nullptr);
    ~SessionCast() override;

    // From the press that starts a cast until its stop (also while the receiver's link is lost and
    // the stop is on its way).
    bool isMirroring() const override;
    void startCastOperator(int sender) override;
    void resetCastStaus(bool clear, bool winFront, bool exitWait) override;
    void stopForDisconnect() override;
    void sendScreenChange() override;
    bool hasCastManager() const override { return manager_ != nullptr; }

    void setPaused(bool pause);
    bool isPaused() const;

    // CastManagerOperator
    void monitorCallBack(const std::shared_ptr<Device>& device, std::int32_t mirrorStatusCode) override;

private:
    void startCast();
    void stopCast();

    PartsSource parts_;
    std::shared_ptr<CastHostGuard> guard_;
    std::unique_ptr<CastManager> manager_;
    QObject context_; // deferred stops die with this object
};

} // namespace quorix
