/*
 * Joins the control link, the installer, the decoder and the audio part behind one object.
 * startBYOM picks the controller facade and becomes its delegate; before that controller() is null
 * and camera or microphone calls start nothing. Stream data goes to the decoder and audio parts on
 * the caller's thread, while state reports are copied and posted to the main runner.
 */
#include "camera/BYOMManager.h"

#include "base/Log.h"

namespace quorix::camera {

namespace {
BYOMManager::PartsFactory& instanceParts()
{
    static BYOMManager::PartsFactory factory;
    return factory;
}
} // namespace

// Call this before the first getInstance: the instance is made once, so a factory set later is not
// read.
void BYOMManager::setInstancePartsFactory(PartsFactory factory) { instanceParts() = std::move(factory); }

BYOMManager& BYOMManager::getInstance()
{
    static BYOMManager* instance = new BYOMManager(instanceParts() ? instanceParts() : [] {
        return makeCameraBridgeParts(Timing::main());
    }); // lives for the process
    return *instance;
}

// alive_ holds a pointer back to this object. Posted tasks keep only a weak reference to it, and
// the destructor nulls it, so a task that runs later does nothing.
BYOMManager::BYOMManager(PartsFactory makeParts, ByomController* controller, TaskRunner* mainRunner)
    : fixedController_(controller), mainRunner_(mainRunner ? mainRunner : &Timing::main().runner()), alive_(std::make_shared<BYOMManager*>(this))
{
    mainFunc(makeParts);
}

BYOMManager::~BYOMManager()
{
    *alive_ = nullptr;
    if (ByomController* facade = byomController_.load())
        facade->setDelegate(nullptr);
}

void BYOMManager::mainFunc(const PartsFactory& makeParts)
{
    if (makeParts)
        parts_ = makeParts();
    // With this fallback the installer is set from here on, even when no factory was given.
    if (!parts_.installer)
        parts_.installer = std::make_unique<VariVidDrvInstaller>();
    parts_.installer->installCamDrv();
}

ByomController* BYOMManager::controller() const { return byomController_.load(); }

void BYOMManager::startBYOM(const QString& address)
{
    // Ends an earlier session first; on the first call there is no facade yet and this does
    // nothing.
    stopBYOM();
    ByomController* facade = fixedController_ ? fixedController_ : &ByomController::getInstance();
    byomController_ = facade;
    // Set before init, so that a report made during init already has a receiver.
    facade->setDelegate(this);
    facade->init(address);
}

void BYOMManager::stopBYOM()
{
    if (ByomController* facade = controller()) {
        // Detached before unInit, so reports caused by the shutdown don't come here. A report
        // already posted is still delivered.
        facade->setDelegate(nullptr);
        facade->unInit();
    }
}

void BYOMManager::openBYOM(bool camera, bool microphone)
{
    ByomController* facade = controller();
    if (camera && !isBYOMCameraRuning() && facade)
        facade->startCamera(kCameraWidth, kCameraHeight, kCameraFps);
    if (microphone && !isBYOMMicrophoneRunning()) {
        // Without a facade the type is 0, which leads to the log line, so the two start calls
        // below have a facade.
        const int64_t type = facade ? facade->getControlType() : 0;
        if (type == 2)
            facade->startMicphone(kOldMicRate, 1);
        else if (type == 1)
            facade->startMicphone(kNewMicRate, 1);
        else
            QX_LOGI("ControlType error:{}", type);
    }
}

void BYOMManager::closeBYOM(bool camera, bool microphone)
{
    ByomController* facade = controller();
    if (!facade)
        return;
    if (camera && isBYOMCameraRuning())
        facade->stopCamera();
    if (microphone && isBYOMMicrophoneRunning())
        facade->stopMicphone();
}

void BYOMManager::quitBYOM()
{
    if (ByomController* facade = controller())
        facade->quitByom();
}

bool BYOMManager::isBYOMCameraRuning() const
{
    ByomController* facade = controller();
    return facade && facade->getIsCameraRunning() != 0;
}

bool BYOMManager::isBYOMMicrophoneRunning() const
{
    ByomController* facade = controller();
    return facade && facade->getIsMicPhoneRuning() != 0;
}

bool BYOMManager::isCamDrvInstalled() const { return parts_.installer && parts_.installer->isCamDrvInstalled(); }

QString BYOMManager::approvalText()
{
    // Read before the new activation request, so the text describes the state that led to the tip.
    QString text = parts_.installer ? parts_.installer->approvalText() : QString();
    if (parts_.installer && !parts_.installer->isCamDrvInstalled())
        parts_.installer->installCamDrv();
    return text;
}

void BYOMManager::setupCam()
{
    if (isCamDrvInstalled() && parts_.decoder)
        parts_.decoder->setupCamPack();
}

void BYOMManager::teardownCam()
{
    // No installed check here, unlike setupCam: a feed can be taken down even if the component no
    // longer counts as installed.
    if (parts_.decoder)
        parts_.decoder->teardownCamPack();
}

void BYOMManager::decodeCameraFrame(const uint8_t* data, int length, bool frameFlag, const QString& ip)
{
    if (parts_.decoder && data && length > 0)
        parts_.decoder->decodeFrameData(data, length, frameFlag ? 1 : 0, ip);
}

void BYOMManager::resetResampleValue()
{
    const int64_t type = controller() ? controller()->getControlType() : 0;
    QX_LOGD("Enter reset resample value:{}", type);
    // Returning here leaves the audio part with its earlier control type and session.
    if (type < 1 || type > 2) {
        QX_LOGD("Reset resample value cause type error:{}", type);
        return;
    }
    if (parts_.audio)
        parts_.audio->reInitResampleHandle(type);
}

void BYOMManager::sendAudioData(const QByteArray& pcm)
{
    if (parts_.audio)
        parts_.audio->sendAudioDataToDriver(pcm);
}

void BYOMManager::byomStateChangedAction(const ByomState* state)
{
    if (!state)
        return;
    // The task runs after this call has returned, when the caller's state may be gone, so it
    // carries its own copy.
    const ByomState copy = *state;
    std::weak_ptr<BYOMManager*> alive = alive_;
    mainRunner_->post([alive, copy] {
        const auto self = alive.lock();
        if (!self || !*self)
            return;
        // Looked up when the task runs, so a delegate changed since the report counts. The state
        // pointer it receives is valid only during the call.
        if (BYOMManagerOperator* delegate = (*self)->delegate_)
            delegate->byomStatusChangedEvent(&copy);
    });
}

} // namespace quorix::camera
