#pragma once
// The one object through which the application drives the camera bridge: the session view starts
// and stops the control link, switches the room camera and microphone and hears the bridge's state;
// the receiver glue hands it the room camera's units and the microphone's PCM; the launch makes it,
// which installs or activates the virtual camera component at once.
//
// State reports arrive on the controls' threads; the manager copies each and hands the copy to
// its delegate on the main runner.
#include "base/TaskRunner.h"
#include "camera/ByomController.h"
#include "camera/CameraBridgeParts.h"
#include "model/AppComponents.h"

#include <functional>
#include <memory>

namespace quorix::camera {

class BYOMManagerOperator {
public:
    virtual ~BYOMManagerOperator() = default;
    // Main runner.
    virtual void byomStatusChangedEvent(const ByomState* /*state*/) {}
};

class BYOMManager final : public CameraBridge, private ByomControllerOperator {
public:
    static constexpr int32_t kCameraWidth = 1280, kCameraHeight = 720, kCameraFps = 30;
    static constexpr int32_t kOldMicRate = 22050, kNewMicRate = 44100;

    struct Parts {
        std::unique_ptr<VariVidDrvInstaller> installer;
        std::unique_ptr<CameraFeedControl> decoder;
        std::unique_ptr<MicrophoneSink> audio;
    };
    using PartsFactory = std::function<Parts()>;

    // The process's manager, made on first call with the parts of the factory set before (the
    // application sets it at start-up; none set: makeCameraBridgeParts on the process clock, without a
    // microphone converter).
    static BYOMManager& getInstance();
    static void setInstancePartsFactory(PartsFactory factory);

    // `controller` null: the process's facade (taken at the first startBYOM).
    BYOMManager(PartsFactory makeParts, ByomController* controller = nullptr, TaskRunner* mainRunner = nullptr);
    ~BYOMManager() override;

    void startBYOM(const QString& address);
    void stopBYOM();
    void openBYOM(bool camera, bool microphone);
    void closeBYOM(bool camera, bool microphone);
    void quitBYOM();
    bool isBYOMCameraRuning() const;
    bool isBYOMMicrophoneRunning() const;
    bool isCamDrvInstalled() const;
    // The approval tip's text; asks the component to be activated again, so that one made usable
    // meanwhile (the module loaded) counts from the answer on.
    QString approvalText();
    void setupCam();
    void teardownCam();

    // CameraBridge (the receiver glue).
    void decodeCameraFrame(const uint8_t* data, int length, bool frameFlag, const QString& ip) override;
    void resetResampleValue() override;
    void sendAudioData(const QByteArray& pcm) override;

    void setDelegate(BYOMManagerOperator* delegate) { delegate_ = delegate; } // main runner
    BYOMManagerOperator* delegate() const { return delegate_; }

    VariVidDrvInstaller* variVidDrvInstaller() const { return parts_.installer.get(); }
    CameraFeedControl* byomCameraDecoder() const { return parts_.decoder.get(); }
    MicrophoneSink* byomAudioManager() const { return parts_.audio.get(); }

private:
    void mainFunc(const PartsFactory& makeParts);
    void byomStateChangedAction(const ByomState* state) override;
    ByomController* controller() const;

    Parts parts_;
    ByomController* fixedController_;
    std::atomic<ByomController*> byomController_{nullptr};
    TaskRunner* mainRunner_;
    std::shared_ptr<BYOMManager*> alive_;
    BYOMManagerOperator* delegate_ = nullptr;
};

// The real parts of this build: the installer and the feed of the emulated system's road, the decoder,
// and the audio manager with the converters `makeConverter` makes.
BYOMManager::Parts makeCameraBridgeParts(Timing timing, PcmConverterFactory makeConverter = {});

} // namespace quorix::camera
