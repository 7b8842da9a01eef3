#pragma once
// What a running cast changes on this computer and gives back at its stop: the display kept awake
// (an inhibitor named "Pelloran is casting") and the sound output switched to the virtual audio
// driver, with the output in use before kept for the way back.
//
// A second keepScreenOn releases the inhibitor it held first; stopWakeTimer releases it once (a
// later call finds nothing to release). The driver itself is never kept as the output to restore:
// a mute_on while the driver already is the default output keeps the output kept before.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix {

namespace platform {
class AudioDeviceSystem;
class KeepAwakeActivity;
} // namespace platform

class CastHostGuard {
public:
    // Holds an inhibitor for the reason given until released; null when none could be had.
    using InhibitorSource = std::function<std::unique_ptr<platform::KeepAwakeActivity>(const QString& reason)>;

    // Defaults: the session's logind and sound server.
    explicit CastHostGuard(std::shared_ptr<platform::AudioDeviceSystem> audio = nullptr,
                           InhibitorSource inhibitors = nullptr);
    ~CastHostGuard();

    void keepScreenOn();
    void stopWakeTimer();
    bool isKeepingScreenOn() const { return assertion_ != nullptr; }

    // Returns the output kept for the way back (0: none could be read).
    uint32_t mute_on();
    // Makes the kept output the default again (or the first output that is not the driver).
    void mute_off();
    uint32_t defaultAudioId() const { return defaultAudioId_; }
    // The virtual audio driver's device is there (quorix-dazazavaz keeps it while it runs).
    bool audioDriverRunning() const;

private:
    std::shared_ptr<platform::AudioDeviceSystem> audio_;
    InhibitorSource inhibitors_;
    std::unique_ptr<platform::KeepAwakeActivity> assertion_;
    uint32_t defaultAudioId_ = 0;
};

} // namespace quorix
