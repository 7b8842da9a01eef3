// The output devices over PulseAudio: one device per sink, id = sink index + 1 (index 0 is a real
// sink, id 0 is "none"). Every call opens its own short connection, so the object keeps no state
// and any thread may use it.
#include "platform/api/AudioDevices.h"
#include "platform/linux/PulseConnection.h"

#include <algorithm>

namespace quorix::platform {

namespace {

// Each operation looks its sink up again by id, so an id whose sink has gone gives none or false.
// The connect and each query have their own deadline: with the default of 2 seconds, a call that
// makes two queries can block for about 6.
class PulseAudioDevices : public AudioDeviceSystem {
public:
    std::optional<std::vector<AudioDevice>> outputDevices() override
    {
        auto c = PulseConnection::open();
        auto sinks = c ? c->sinks() : std::nullopt;
        // None means the server could not be asked; a server without sinks gives an empty list.
        if (!sinks)
            return std::nullopt;
        std::vector<AudioDevice> devices;
        for (const auto& s : *sinks)
            devices.push_back({idOf(s.index), s.name});
        return devices;
    }

    std::optional<uint32_t> defaultOutputDevice() override
    {
        auto c = PulseConnection::open();
        if (!c)
            return std::nullopt;
        // The server gives its default by name only, so the name is matched against the sink list
        // to get an index. A sink that vanishes between the two queries gives none.
        const auto name = c->defaultSinkName();
        const auto sinks = name ? c->sinks() : std::nullopt;
        if (!sinks)
            return std::nullopt;
        for (const auto& s : *sinks)
            if (s.name == *name)
                return idOf(s.index);
        return std::nullopt;
    }

    bool setDefaultOutputDevice(uint32_t id) override
    {
        auto c = PulseConnection::open();
        const auto sink = c ? find(*c, id) : std::nullopt;
        // The lookup is needed because the server takes the name here, not the index.
        return sink && c->setDefaultSink(sink->name);
    }

    // Every sink has a master volume and a mute switch that can be set.
    bool hasVolume(uint32_t id) override { return exists(id); }
    bool hasMute(uint32_t id) override { return exists(id); }
    bool canSetMute(uint32_t id) override { return exists(id); }

    std::optional<float> volume(uint32_t id) override
    {
        auto c = PulseConnection::open();
        const auto sink = c ? find(*c, id) : std::nullopt;
        if (!sink)
            return std::nullopt;
        // PulseAudio can amplify above normal, so a sink at 1.5 is reported as 1.0.
        return std::clamp(sink->volume, 0.0f, 1.0f);
    }

    bool setVolume(uint32_t id, float volume) override
    {
        auto c = PulseConnection::open();
        const auto sink = c ? find(*c, id) : std::nullopt;
        // The channel count comes from the sink just found, since the volume sent must have one
        // value per channel.
        return sink && c->setSinkVolume(sink->index, sink->channels, std::clamp(volume, 0.0f, 1.0f));
    }

    std::optional<bool> mute(uint32_t id) override
    {
        auto c = PulseConnection::open();
        const auto sink = c ? find(*c, id) : std::nullopt;
        if (!sink)
            return std::nullopt;
        return sink->muted;
    }

    bool setMute(uint32_t id, bool mute) override
    {
        auto c = PulseConnection::open();
        const auto sink = c ? find(*c, id) : std::nullopt;
        return sink && c->setSinkMute(sink->index, mute);
    }

private:
    // Index 0 becomes id 1. PulseAudio's invalid index, the highest 32-bit value, would wrap to 0,
    // which is "none".
    static uint32_t idOf(uint32_t index) { return index + 1; }

    static std::optional<PulseSink> find(PulseConnection& c, uint32_t id)
    {
        // Answers "none" without a round trip to the server.
        if (id == 0)
            return std::nullopt;
        const auto sinks = c.sinks();
        if (!sinks)
            return std::nullopt;
        for (const auto& s : *sinks)
            if (idOf(s.index) == id)
                return s;
        return std::nullopt;
    }

    // Also false when the server cannot be reached, so a device then seems to have no volume or
    // mute.
    bool exists(uint32_t id)
    {
        auto c = PulseConnection::open();
        return c && find(*c, id).has_value();
    }
};

} // namespace

std::shared_ptr<AudioDeviceSystem> systemAudioDevices()
{
    // No connection is made here, so this succeeds even with no server running.
    return std::make_shared<PulseAudioDevices>();
}

} // namespace quorix::platform
