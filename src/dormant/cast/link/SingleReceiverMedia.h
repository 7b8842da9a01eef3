#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the direct
// single-receiver cast the client once had (src/dormant/CMakeLists.txt).
//
// The real media of a single-receiver cast session: the screen sender chosen by the processor brand
// (VideoSession for "Apple", VideoDisplaySession otherwise), the remote control of this computer
// and, once started, the audio sender QXAudioSession.
#include "dormant/cast/link/RTSPClientMedia.h"
#include "dormant/cast/video/ScreenSender.h"

#include <QString>

#include <memory>

namespace quorix {

class Device;
class QXAudioSession;
class RemoteController;

namespace platform {
class InputInjector;
}

class SingleReceiverMedia : public RTSPClientMedia {
public:
    // Without an injector the remote control opens one on the session's X display when it starts.
    SingleReceiverMedia(std::shared_ptr<Device> device, bool isCpuBrandOfApple, ScreenSender::Environment env = {},
                        std::shared_ptr<platform::InputInjector> injector = nullptr);
    ~SingleReceiverMedia() override;

    void startScreen(MirrorMonitorBlock monitor) override;
    void stopScreen() override;
    void setScreenPaused(bool paused) override;
    bool screenPaused() const override;
    void startRemoteControl() override;
    void stopRemoteControl() override;
    void startAudio(quint16 dataPort) override;
    void stopAudio() override;
    void setAudioPaused(bool paused) override;

    ScreenSender& screenSender() { return *screen_; }
    QXAudioSession* audioSession() { return audio_.get(); }
    // The PCM listener's port for the audio sender (tests use 0, any free one).
    void setPcmPort(quint16 port) { pcmPort_ = port; }

private:
    std::shared_ptr<Device> mDevice_;
    std::shared_ptr<ScreenSender> screen_;
    std::unique_ptr<RemoteController> mRemoteController_;
    std::shared_ptr<QXAudioSession> audio_;
    quint16 pcmPort_ = 51066;
};

// The session as the client makes it: the processor brand of this computer picks the senders.
std::unique_ptr<class RTSPClient> makeRTSPClient(std::shared_ptr<Device> device);

} // namespace quorix
