#pragma once
// The one object in front of the two generations of the camera-bridge control link: the new
// control (TCP 8700) is always tried first; when it never managed to connect, the facade turns to
// the old control (TCP 8600) of the same receiver by itself. Every report of either control passes
// through byomStateChangedCallback, which makes that switch, drops the idle new control once the
// old one works, and hands allowed and available on to the delegate (the record it gets carries 0
// in controlType and connected).
//
// The facade's fields sit behind one mutex that is never held while a control is stopped or
// destroyed (that waits for the control's thread, which may itself be reporting into the facade).
// The switch and the release, which destroy controls, are handed off the reporting thread to the
// facade's own queue.
#include "base/TaskRunner.h"
#include "camera/ByomMonitor.h"
#include "camera/ByomState.h"
#include "camera/ByomThread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix::camera {

class ByomControllerOperator {
public:
    virtual ~ByomControllerOperator() = default;
    // On the reporting control's thread; the record lives only during the call.
    virtual void byomStateChangedAction(const ByomState* state) = 0;
};

void byomStateChangedCallback(ByomState state, void* context);

struct ByomControllerOptions {
    ByomWorkerOptions newControl;
    ByomWorkerOptions oldControl;
    uint16_t newPort = 0; // for tests: 0 keeps the fixed ports
    TaskRunner* switchRunner = nullptr; // default: a serial queue of the facade's own
};

class ByomController {
public:
    using Options = ByomControllerOptions;

    static ByomController& getInstance();

    explicit ByomController(Options options = {});
    ~ByomController();
    ByomController(const ByomController&) = delete;
    ByomController& operator=(const ByomController&) = delete;

    void init(const QString& address);  // starts the new control
    void init2(const QString& address); // starts the old control
    void unInit();
    void unInitNewCon(bool stopFirst);
    void unInitOldCon(bool stopFirst);
    void releaseNewCon();

    int64_t getControlType() const;
    void startCamera(int32_t width, int32_t height, int32_t fps);
    void startMicphone(int32_t sampleRate, int32_t channels);
    void stopCamera();
    void stopMicphone();
    void quitByom();
    int32_t getIsCameraRunning() const;
    int32_t getIsMicPhoneRuning() const;

    void setDelegate(ByomControllerOperator* delegate);
    ByomControllerOperator* delegate() const;

    // For tests.
    bool hasNewControl() const;
    bool hasOldControl() const;

private:
    friend void byomStateChangedCallback(ByomState state, void* context);
    // What a control reports with: the facade and the generation the control was made in, so a
    // late report of a control already taken down changes nothing.
    struct ReportContext {
        ByomController* facade;
        uint64_t generation;
    };
    void onReport(const ByomState& state, uint64_t generation);
    std::unique_ptr<ByomThread> makeNew(const QString& address);
    std::unique_ptr<ByomMonitor> makeOld(const QString& address);
    // Requests of the current generation (lock held).
    void stopCameraLocked();
    void stopMicphoneLocked();

    Options options_;
    std::shared_ptr<TaskRunner> ownQueue_;
    TaskRunner* switchRunner_;

    mutable std::mutex mutex_;
    // Each control's context outlives it (declared first, destroyed last).
    std::unique_ptr<ReportContext> newContext_;
    std::unique_ptr<ByomThread> byomThread_;
    QString ip_;
    std::unique_ptr<ReportContext> oldContext_;
    std::unique_ptr<ByomMonitor> byomMonitor_;
    int64_t currentControlType_ = -1;
    uint64_t generation_ = 0; // counts init:, init2: and unInit, so a late switch does not undo them
    ByomControllerOperator* delegate_ = nullptr;
};

} // namespace quorix::camera
