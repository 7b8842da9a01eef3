/*
 * Holds the two changes a cast makes to the computer, the wake inhibitor and the sound output, and
 * undoes each on request. mute_on keeps the previous output in memory and in the cast record, and
 * mute_off restores it and clears the record. The destructor does not switch the sound back, so
 * mute_off has to be called.
 */
#include "cast/manager/CastHostGuard.h"

#include "base/Log.h"
#include "cast/audio/AudioOutputSwitch.h"
#include "platform/api/AudioDevices.h"
#include "platform/api/CastRecord.h"
#include "platform/api/KeepAwake.h"

namespace quorix {

CastHostGuard::CastHostGuard(std::shared_ptr<platform::AudioDeviceSystem> audio, InhibitorSource inhibitors)
    : audio_(audio ? std::move(audio) : platform::systemAudioDevices()), inhibitors_(std::move(inhibitors))
{
    // Guarantees a callable source, so keepScreenOn calls it unchecked.
    if (!inhibitors_)
        inhibitors_ = [](const QString& reason) { return platform::KeepAwakeActivity::begin(reason); };
}

CastHostGuard::~CastHostGuard() = default;

void CastHostGuard::keepScreenOn()
{
    assertion_.reset(); // a stale inhibitor goes before a new one is taken
    assertion_ = inhibitors_(QStringLiteral("Pelloran is casting"));
    if (!assertion_)
        QX_LOGW("fail to keep screen from lock");
}

void CastHostGuard::stopWakeTimer()
{
    assertion_.reset();
}

uint32_t CastHostGuard::mute_on()
{
    const uint32_t current = audio_ ? get_output_device_id(*audio_) : 0;
    const uint32_t driver = audio_ ? get_audio_device_id_by_name(*audio_, kVirtualAudioDriverName) : 0;
    // A missing driver reads as 0, so whatever output is in use is then kept.
    if (current != 0 && current != driver) {
        defaultAudioId_ = current;
        // Written down before the switch: a crash from here on is put right at the next start.
        if (auto devices = audio_->outputDevices())
            for (const platform::AudioDevice& d : *devices)
                if (d.id == current)
                    platform::CastRecord().noteSoundOutput(QString::fromUtf8(d.name));
    } else
        QX_LOGW("output {} not kept for the way back (kept: {})", current, defaultAudioId_);
    if (audio_)
        set_output_device_by_name(*audio_, kVirtualAudioDriverName);
    return defaultAudioId_;
}

bool CastHostGuard::audioDriverRunning() const
{
    return audio_ && audio_device_exists(*audio_, kVirtualAudioDriverName);
}

void CastHostGuard::mute_off()
{
    // Forgotten only after a successful restore; otherwise the note stays for the next start.
    if (audio_ && restore_output_device_id(*audio_, defaultAudioId_))
        platform::CastRecord().forgetSoundOutput();
}

} // namespace quorix
