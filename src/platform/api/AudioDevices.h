#pragma once
// The sound server's output devices, behind a narrow interface: list them, read and set the
// default output, and read and set a device's volume and mute. Ids are the client's own: 0 means
// none, every device has an id of 1 or more that stays the same while the device exists.
//
// systemAudioDevices() is the real one (PulseAudio: one output device per sink, id = sink index
// + 1); tests give the switching functions a fake.
#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorix::platform {

struct AudioDevice {
    uint32_t id = 0;
    QByteArray name;
};

class AudioDeviceSystem {
public:
    virtual ~AudioDeviceSystem() = default;

    // Every output device in the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioDevice>> outputDevices() = 0;
    // The current default output device; none when it cannot be read.
    virtual std::optional<uint32_t> defaultOutputDevice() = 0;
    // Makes the device the default output; false when there is no such device or the server refused.
    virtual bool setDefaultOutputDevice(uint32_t id) = 0;

    // Master volume: whether the device has one, its value 0.0-1.0 (none when the read failed),
    // and setting it (false when it failed).
    virtual bool hasVolume(uint32_t id) = 0;
    virtual std::optional<float> volume(uint32_t id) = 0;
    virtual bool setVolume(uint32_t id, float volume) = 0;

    // Output mute: whether the device has it, whether it can be set, its value (none when the read
    // failed), and setting it.
    virtual bool hasMute(uint32_t id) = 0;
    virtual bool canSetMute(uint32_t id) = 0;
    virtual std::optional<bool> mute(uint32_t id) = 0;
    virtual bool setMute(uint32_t id, bool mute) = 0;
};

// The sound server of this session (PulseAudio, reached as its clients are: PULSE_SERVER or the
// user's runtime folder). Each call is one short exchange with the server; none blocks for more
// than about two seconds.
std::shared_ptr<AudioDeviceSystem> systemAudioDevices();

} // namespace quorix::platform
