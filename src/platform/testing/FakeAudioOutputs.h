#pragma once
// A sound system with a fixed list of outputs, for tests of what a cast changes on this computer: the
// default output can be set to any listed device; no device has a volume or a mute.
#include "platform/api/AudioDevices.h"

#include <optional>
#include <utility>
#include <vector>

namespace quorix::test {

class FakeAudioOutputs : public platform::AudioDeviceSystem {
public:
    FakeAudioOutputs(std::vector<platform::AudioDevice> list, uint32_t defaultId)
        : devices(std::move(list)), current(defaultId)
    {
    }

    std::vector<platform::AudioDevice> devices;
    std::optional<uint32_t> current;

    std::optional<std::vector<platform::AudioDevice>> outputDevices() override { return devices; }
    std::optional<uint32_t> defaultOutputDevice() override { return current; }
    bool setDefaultOutputDevice(uint32_t id) override
    {
        for (const auto& d : devices)
            if (d.id == id) {
                current = id;
                return true;
            }
        return false;
    }
    bool hasVolume(uint32_t) override { return false; }
    std::optional<float> volume(uint32_t) override { return std::nullopt; }
    bool setVolume(uint32_t, float) override { return false; }
    bool hasMute(uint32_t) override { return false; }
    bool canSetMute(uint32_t) override { return false; }
    std::optional<bool> mute(uint32_t) override { return std::nullopt; }
    bool setMute(uint32_t, bool) override { return false; }
};

} // namespace quorix::test
