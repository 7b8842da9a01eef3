/*
 * Hands each call of the session on to the object that does the work. The screen sender and the
 * remote controller are made in the constructor and kept to the end, while the audio sender exists
 * between startAudio and stopAudio, so calls that concern it check for it first.
 */
#include "dormant/cast/link/SingleReceiverMedia.h"

#include "dormant/cast/audio/QXAudioSession.h"
#include "dormant/cast/link/RTSPClient.h"
#include "cast/link/RemoteController.h"
#include "dormant/cast/video/VideoDisplaySession.h"
#include "dormant/cast/video/VideoSession.h"

#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "platform/api/InputInjector.h"

namespace quorix {

SingleReceiverMedia::SingleReceiverMedia(std::shared_ptr<Device> device, bool isCpuBrandOfApple,
                                         ScreenSender::Environment env,
                                         std::shared_ptr<platform::InputInjector> injector)
    : mDevice_(std::move(device))
{
    // Read before env is moved into the screen sender below.
    const Timing timing = env.timing.value_or(Timing::main());
    if (isCpuBrandOfApple)
        screen_ = VideoSession::create(mDevice_, std::move(env));
    else
        screen_ = VideoDisplaySession::create(mDevice_, std::move(env));
    mRemoteController_ = std::make_unique<RemoteController>(mDevice_, mDevice_ ? mDevice_->mHostIp() : QString(),
                                                            timing, std::move(injector));
}

SingleReceiverMedia::~SingleReceiverMedia()
{
    stopScreen();
    stopAudio();
    stopRemoteControl();
}

void SingleReceiverMedia::startScreen(MirrorMonitorBlock monitor)
{
    // Set before the start, so that a drop soon after the connect finds the callback.
    screen_->setMonitorCallback(std::move(monitor));
    screen_->startMrror();
}

void SingleReceiverMedia::stopScreen() { screen_->stopMirror(); }
void SingleReceiverMedia::setScreenPaused(bool paused) { screen_->setPauseResumeMark(paused); }
bool SingleReceiverMedia::screenPaused() const { return screen_->pauseCast(); }
void SingleReceiverMedia::startRemoteControl() { mRemoteController_->startController(); }
void SingleReceiverMedia::stopRemoteControl() { mRemoteController_->stopController(); }

void SingleReceiverMedia::startAudio(quint16 dataPort)
{
    // An earlier audio sender is ended first, since both would use the same pcmPort_.
    stopAudio();
    audio_ = QXAudioSession::create(mDevice_, dataPort, pcmPort_);
    audio_->start();
}

void SingleReceiverMedia::stopAudio()
{
    if (audio_)
        audio_->stop();
    audio_.reset();
}

void SingleReceiverMedia::setAudioPaused(bool paused)
{
    if (audio_)
        audio_->setPauseCast(paused);
}

std::unique_ptr<RTSPClient> makeRTSPClient(std::shared_ptr<Device> device)
{
    // One flag picks both the screen sender and the notification name that RTSPClient posts under,
    // so both follow the same brand. The device is copied into the media before its last use moves
    // it.
    const bool apple = QuorixGlobal::getMacCpuChipBrand() == QStringLiteral("Apple");
    auto media = std::make_unique<SingleReceiverMedia>(device, apple);
    return std::make_unique<RTSPClient>(std::move(device), std::move(media), apple);
}

} // namespace quorix
