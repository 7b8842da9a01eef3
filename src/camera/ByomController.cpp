/*
 * Routes calls by currentControlType_: 1 goes to byomThread_, 2 to byomMonitor_, and -1 to
 * neither. init and init2 make a control together with a ReportContext, and its reports come back
 * through byomStateChangedCallback to onReport. From there a failed new control leads to init2,
 * and a report of the old control while a new one still exists leads to releaseNewCon, both posted
 * to switchRunner_. generation_ is raised by init, init2 and the unInit methods, and a posted task
 * gives up when it finds that the number has moved on.
 */
#include "camera/ByomController.h"

#include "base/Dispatch.h"
#include "camera/ByomWire.h"
#include "camera/QXLog.h"

namespace quorix::camera {
namespace {
constexpr const char* kTag = QXLog::kTagFacade;
}

ByomController& ByomController::getInstance()
{
    static ByomController* instance = new ByomController(); // lives for the process
    return *instance;
}

ByomController::ByomController(Options options) : options_(std::move(options))
{
    if (options_.switchRunner) {
        // A runner passed in is not owned. It must not run a posted task after the facade is gone,
        // as the tasks capture this.
        switchRunner_ = options_.switchRunner;
    } else {
        ownQueue_ = std::make_shared<SerialQueue>(QStringLiteral("com.quorix.byom.switch"));
        switchRunner_ = ownQueue_.get();
    }
    byomLog().debug(kTag, "%s", std::string(92, '-').c_str());
}

// Takes the controls down on both sides of the queue's end. A switch that had passed its
// generation check before the first unInit can still finish init2 and leave a new ByomMonitor; the
// second unInit then finds type 2 and removes it. Otherwise the type is -1 by then and both kinds
// are tried.
ByomController::~ByomController()
{
    setDelegate(nullptr);
    unInit();
    ownQueue_.reset(); // finishes a switch in flight
    unInit();
}

// Needs mutex_ held and generation_ already raised, since the context keeps the number it copies
// here. The former context must have been moved out first: assigning newContext_ destroys what it
// held, and a running control still reports through that pointer.
std::unique_ptr<ByomThread> ByomController::makeNew(const QString& address)
{
    newContext_ = std::make_unique<ReportContext>(ReportContext{this, generation_});
    return std::make_unique<ByomThread>(address, byomStateChangedCallback, newContext_.get(), options_.newControl);
}

std::unique_ptr<ByomMonitor> ByomController::makeOld(const QString& address)
{
    oldContext_ = std::make_unique<ReportContext>(ReportContext{this, generation_});
    return std::make_unique<ByomMonitor>(address, wire::kOldControlPort, byomStateChangedCallback, oldContext_.get(),
                                         options_.oldControl);
}

void ByomController::init(const QString& address)
{
    // Declared before previous, so it is destroyed after it: the outgoing control may report
    // through this context until its thread has been joined.
    std::unique_ptr<ReportContext> previousContext;
    std::unique_ptr<ByomThread> previous;
    {
        std::lock_guard lock(mutex_);
        // Raised before makeNew so that the new context carries the new number. When it goes from
        // 1 to 2, a switch posted under 1 finds 2 and returns without touching this start.
        ++generation_;
        ip_ = address;
        if (byomThread_) {
            stopCameraLocked();
            previous = std::move(byomThread_);
            previousContext = std::move(newContext_);
        }
        currentControlType_ = 1;
        byomThread_ = makeNew(address);
        byomThread_->start();
    }
    previous.reset(); // joined outside the lock
}

void ByomController::init2(const QString& address)
{
    std::unique_ptr<ReportContext> previousContext;
    std::unique_ptr<ByomMonitor> previous;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        ip_ = address;
        if (byomMonitor_) {
            // Asked of the monitor directly and not through stopCameraLocked, which picks its
            // target by currentControlType_; that may still be 1 here.
            byomMonitor_->setCameraRequest(true, false);
            byomMonitor_->setMicRequest(true, false);
            previous = std::move(byomMonitor_);
            previousContext = std::move(oldContext_);
        }
        currentControlType_ = 2;
        byomMonitor_ = makeOld(address);
        byomMonitor_->start();
    }
    previous.reset();
}

// Copies the type and lets go of the lock, because the two teardown methods take mutex_
// themselves.
void ByomController::unInit()
{
    int64_t type;
    {
        std::lock_guard lock(mutex_);
        type = currentControlType_;
    }
    if (type == 1) {
        unInitNewCon(true);
    } else if (type == 2) {
        unInitOldCon(true);
    } else {
        unInitNewCon(true);
        unInitOldCon(true);
    }
}

// Raises generation_ even when there is no control, which cancels a switch or release still
// waiting in the queue. The stop requests must come before currentControlType_ becomes -1, or they
// would reach no control.
void ByomController::unInitNewCon(bool stopFirst)
{
    std::unique_ptr<ReportContext> context;
    std::unique_ptr<ByomThread> control;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        if (byomThread_ && stopFirst) {
            stopCameraLocked();
            stopMicphoneLocked();
        }
        control = std::move(byomThread_);
        context = std::move(newContext_);
        currentControlType_ = -1;
    }
    control.reset();
}

void ByomController::unInitOldCon(bool stopFirst)
{
    std::unique_ptr<ReportContext> context;
    std::unique_ptr<ByomMonitor> control;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        if (byomMonitor_ && stopFirst) {
            stopCameraLocked();
            stopMicphoneLocked();
        }
        control = std::move(byomMonitor_);
        context = std::move(oldContext_);
        currentControlType_ = -1;
    }
    control.reset();
}

// Leaves generation_ and currentControlType_ alone, unlike unInitNewCon, because the old control
// goes on as the current one.
void ByomController::releaseNewCon()
{
    byomLog().debug(kTag, "--enter releaseNewCon--");
    std::unique_ptr<ReportContext> context;
    std::unique_ptr<ByomThread> control;
    {
        std::lock_guard lock(mutex_);
        if (!byomThread_)
            return;
        stopCameraLocked();
        stopMicphoneLocked();
        control = std::move(byomThread_);
        context = std::move(newContext_);
    }
    control.reset();
}

int64_t ByomController::getControlType() const
{
    std::lock_guard lock(mutex_);
    return currentControlType_;
}

// With the old control the size and rate are dropped, as its request is just on or off. Without a
// control of the current type the call does nothing.
void ByomController::startCamera(int32_t width, int32_t height, int32_t fps)
{
    byomLog().debug(kTag, "startCamera.");
    std::lock_guard lock(mutex_);
    if (currentControlType_ == 2 && byomMonitor_)
        byomMonitor_->setCameraRequest(true, true);
    else if (currentControlType_ == 1 && byomThread_)
        byomThread_->startCamera(width, height, fps);
}

void ByomController::startMicphone(int32_t sampleRate, int32_t channels)
{
    byomLog().debug(kTag, "startMicphone.");
    std::lock_guard lock(mutex_);
    if (currentControlType_ == 2 && byomMonitor_)
        byomMonitor_->setMicRequest(true, true);
    else if (currentControlType_ == 1 && byomThread_)
        byomThread_->startMicphone(sampleRate, channels);
}

void ByomController::stopCamera()
{
    std::lock_guard lock(mutex_);
    stopCameraLocked();
}

void ByomController::stopMicphone()
{
    std::lock_guard lock(mutex_);
    stopMicphoneLocked();
}

void ByomController::stopCameraLocked()
{
    byomLog().debug(kTag, "stopCamera.");
    if (currentControlType_ == 2 && byomMonitor_)
        byomMonitor_->setCameraRequest(true, false);
    else if (currentControlType_ == 1 && byomThread_)
        byomThread_->stopCamera();
}

void ByomController::stopMicphoneLocked()
{
    byomLog().debug(kTag, "stopMicphone.");
    if (currentControlType_ == 2 && byomMonitor_)
        byomMonitor_->setMicRequest(true, false);
    else if (currentControlType_ == 1 && byomThread_)
        byomThread_->stopMicphone();
}

void ByomController::quitByom()
{
    byomLog().debug(kTag, "quitByom.");
    std::lock_guard lock(mutex_);
    if (currentControlType_ == 1 && byomThread_)
        byomThread_->quitByom();
}

int32_t ByomController::getIsCameraRunning() const
{
    std::lock_guard lock(mutex_);
    if (currentControlType_ == 2 && byomMonitor_) {
        byomLog().debug(kTag, "22222222222222222");
        return byomMonitor_->isCameraRunning() ? 1 : 0;
    }
    if (currentControlType_ == 1 && byomThread_) {
        byomLog().debug(kTag, "11111111111111111111");
        return byomThread_->isCameraRunning();
    }
    byomLog().debug(kTag, "333333333333");
    return 0;
}

int32_t ByomController::getIsMicPhoneRuning() const
{
    std::lock_guard lock(mutex_);
    if (currentControlType_ == 2 && byomMonitor_)
        return byomMonitor_->isMicRunning() ? 1 : 0;
    if (currentControlType_ == 1 && byomThread_)
        return byomThread_->isMicRunning();
    return 0;
}

void ByomController::setDelegate(ByomControllerOperator* delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

ByomControllerOperator* ByomController::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_;
}

bool ByomController::hasNewControl() const
{
    std::lock_guard lock(mutex_);
    return byomThread_ != nullptr;
}

bool ByomController::hasOldControl() const
{
    std::lock_guard lock(mutex_);
    return byomMonitor_ != nullptr;
}

void byomStateChangedCallback(ByomState state, void* context)
{
    if (const auto* report = static_cast<const ByomController::ReportContext*>(context))
        report->facade->onReport(state, report->generation);
}

void ByomController::onReport(const ByomState& state, uint64_t reporter)
{
    ByomControllerOperator* delegate = nullptr;
    {
        // The lock is held across post, and the posted tasks take it too. A runner must therefore
        // queue the task and not run it inside post, since one thread cannot lock a std::mutex
        // twice.
        std::lock_guard lock(mutex_);
        const uint64_t generation = generation_;
        if (state.controlType == 1 && state.connected <= 0 && reporter == generation) {
            byomLog().warn(kTag, "~~~controlType1 connect err, retry controlType2~~~");
            // The new control's own thread reports: the switch (which ends that thread) runs elsewhere.
            switchRunner_->post([this, generation] {
                QString ip;
                {
                    std::lock_guard lock(mutex_);
                    if (generation_ != generation)
                        return; // a newer start or a stop came first
                    ip = ip_;
                }
                init2(ip);
            });
        } else if (state.controlType == 2 && byomThread_) {
            switchRunner_->post([this, generation] {
                {
                    std::lock_guard lock(mutex_);
                    if (generation_ != generation || currentControlType_ != 2 || !byomMonitor_)
                        return;
                }
                releaseNewCon();
            });
        }
        delegate = delegate_;
    }
    // Called after the lock is released, so the delegate may call back into the facade, for
    // instance startCamera once a camera is available.
    if (delegate) {
        const ByomState record{0, state.allowed, state.available, 0};
        delegate->byomStateChangedAction(&record);
    }
}

} // namespace quorix::camera
