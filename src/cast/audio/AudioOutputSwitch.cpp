/*
 * Looks up output devices by exact name and reads or changes the default output, the volume and
 * the mute state through an AudioDeviceSystem. No list or id is kept between calls, so a name is
 * resolved afresh each time. The volume and mute functions share one path: name to id or negative
 * code, then a check that the device has the property, then the call itself. Restoring after a
 * cast works by id instead and uses the list to recognise the virtual driver. The overloads at the
 * end supply the system's own devices.
 */
#include "cast/audio/AudioOutputSwitch.h"

#include "base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorix {

namespace {

using platform::AudioDevice;
using platform::AudioDeviceSystem;

std::vector<AudioDevice> deviceList(AudioDeviceSystem& system)
{
    // A query that fails and a system without devices look the same to callers: both give an empty
    // list.
    auto devices = system.outputDevices();
    if (!devices) {
        std::printf("Error in AudioObjectGetPropertyData: %d\n", -1);
        std::fflush(stdout);
        return {};
    }
    return std::move(*devices);
}

// The first device of exactly that name, in the system's order.
const AudioDevice* firstNamed(const std::vector<AudioDevice>& devices, const char* name)
{
    // The result points into the caller's vector, so that vector must outlive every use of the
    // pointer.
    for (const auto& d : devices)
        if (d.name == QByteArray(name))
            return &d;
    return nullptr;
}

// The id for a volume or mute call, or the error code.
int64_t deviceIdForProperty(AudioDeviceSystem& system, const char* name)
{
    // Ids are unsigned 32-bit and the error codes are negative. The 64-bit result holds both
    // without overlap: id 4,000,000,000 stays positive, so `id < 0` in the callers means an error
    // and nothing else.
    if (!name || !*name)
        return kAudioNoName;
    const auto devices = deviceList(system);
    const AudioDevice* d = firstNamed(devices, name);
    if (!d)
        return kAudioNoDevice;
    // A listed device that carries id 0 gets its own code, -3, apart from -2 for a name that is
    // not in the list.
    if (d->id == 0)
        return kAudioNoId;
    return d->id;
}

} // namespace

bool audio_device_exists(AudioDeviceSystem& system, const char* name)
{
    // The temporary list lives until the end of this full expression, so the pointer is compared
    // before its target goes away. A null name answers false without asking the system.
    return name && firstNamed(deviceList(system), name) != nullptr;
}

uint32_t get_audio_device_id_by_name(AudioDeviceSystem& system, const char* name)
{
    // A null name skips the query and ends like an unknown one: message printed, 0 returned.
    const auto devices = name ? deviceList(system) : std::vector<AudioDevice>();
    if (const AudioDevice* d = name ? firstNamed(devices, name) : nullptr)
        return d->id;
    std::printf("zemo, error! cant find output audio by name \n");
    std::fflush(stdout);
    return 0;
}

uint32_t get_output_device_id(AudioDeviceSystem& system)
{
    const auto id = system.defaultOutputDevice();
    // Without a readable default output the answer is 0, the id that means none;
    // restore_output_device_id later takes that as "nothing kept".
    if (!id)
        return 0;
    std::printf("current output device get property no error\n");
    std::fflush(stdout);
    return *id;
}

void set_output_device_id(AudioDeviceSystem& system, uint32_t id)
{
    // Id 0 never reaches the system. The second line is printed whether or not the switch took
    // place, and the outcome is not returned, so a caller that needs it must read the default
    // output back.
    if (id != 0 && system.setDefaultOutputDevice(id))
        std::printf("\n zemo,cheers, set output device id success!!!");
    std::printf("set_output_device_id-------%d , property_size = %d \n", int(id), 4);
    std::fflush(stdout);
}

void set_output_device_by_name(AudioDeviceSystem& system, const char* name)
{
    // An unknown or null name yields 0, which set_output_device_id does not pass on, so the
    // default output stays as it was.
    const uint32_t id = get_audio_device_id_by_name(system, name);
    std::printf("zemo,requested name = %s ,id=%u\n", name ? name : "(null)", id);
    std::fflush(stdout);
    set_output_device_id(system, id);
}

int set_device_volume_by_name(AudioDeviceSystem& system, const char* name, float volume)
{
    const int64_t id = deviceIdForProperty(system, name);
    if (id < 0)
        return int(id);
    if (!system.hasVolume(uint32_t(id)))
        return kAudioNoProperty;
    // Out-of-range requests are pulled to the nearest end: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    return system.setVolume(uint32_t(id), std::clamp(volume, 0.0f, 1.0f)) ? 0 : kAudioVolumeFailed;
}

float get_device_volume_by_name(AudioDeviceSystem& system, const char* name)
{
    const int64_t id = deviceIdForProperty(system, name);
    // Volume and error code share the float result: 0.0 to 1.0 is a volume, a negative value is a
    // code, such as -2.0 for a name not in the list.
    if (id < 0)
        return float(id);
    if (!system.hasVolume(uint32_t(id)))
        return float(kAudioNoProperty);
    const auto v = system.volume(uint32_t(id));
    // The clamp also keeps a reading from falling into the negative range that the codes use.
    return v ? std::clamp(*v, 0.0f, 1.0f) : float(kAudioVolumeFailed);
}

int32_t get_device_mute_by_name(AudioDeviceSystem& system, const char* name)
{
    const int64_t id = deviceIdForProperty(system, name);
    if (id < 0)
        return int32_t(id);
    if (!system.hasMute(uint32_t(id)))
        return kAudioNoProperty;
    // A mute state that cannot be read counts as not muted, giving 0 rather than a code.
    return system.mute(uint32_t(id)).value_or(false) ? 1 : 0;
}

int set_device_mute_by_name(AudioDeviceSystem& system, const char* name, uint8_t mute)
{
    const int64_t id = deviceIdForProperty(system, name);
    if (id < 0)
        return int(id);
    // Reading needs only the property; changing it also needs the device to allow it. Both
    // refusals give the same code, -4.
    if (!system.hasMute(uint32_t(id)) || !system.canSetMute(uint32_t(id)))
        return kAudioNoProperty;
    system.setMute(uint32_t(id), mute != 0);
    return 0;
}

bool restore_output_device_id(AudioDeviceSystem& system, uint32_t keptId)
{
    const auto devices = deviceList(system);
    // A kept id that is no longer listed is not taken for the driver, so it is still tried below.
    const auto kept = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.id == keptId; });
    const bool keptIsDriver = kept != devices.end() && kept->name == QByteArray(kVirtualAudioDriverName);
    // Success is judged by reading the default output back, as the setter returns nothing. An
    // unreadable default compares unequal to the id and gives false.
    const auto restored = [&](uint32_t id) {
        set_output_device_id(system, id);
        return system.defaultOutputDevice() == std::optional<uint32_t>(id);
    };
    if (keptId != 0 && !keptIsDriver)
        return restored(keptId);
    // Takes the first device in system order that is not the driver. With the driver as 40,
    // speakers as 52 and a kept id of 40, the output becomes 52.
    const auto other = std::find_if(devices.begin(), devices.end(),
                                    [](const AudioDevice& d) { return d.name != QByteArray(kVirtualAudioDriverName); });
    if (other == devices.end()) {
        QX_LOGW("kept output {} is {}, and no other output to restore", keptId, keptId ? "the driver" : "none");
        return false;
    }
    QX_LOGI("kept output {} is {}: restoring the first other output \"{}\" ({})", keptId,
            keptId ? "the driver" : "none", other->name, other->id);
    return restored(other->id);
}

// From here on the functions only forward, so behaviour is changed in the versions above and holds
// for both forms.
bool audio_device_exists(const char* name) { return audio_device_exists(*platform::systemAudioDevices(), name); }
uint32_t get_audio_device_id_by_name(const char* name)
{
    return get_audio_device_id_by_name(*platform::systemAudioDevices(), name);
}
uint32_t get_output_device_id() { return get_output_device_id(*platform::systemAudioDevices()); }
void set_output_device_id(uint32_t id) { set_output_device_id(*platform::systemAudioDevices(), id); }
void set_output_device_by_name(const char* name) { set_output_device_by_name(*platform::systemAudioDevices(), name); }
int set_device_volume_by_name(const char* name, float volume)
{
    return set_device_volume_by_name(*platform::systemAudioDevices(), name, volume);
}
float get_device_volume_by_name(const char* name) { return get_device_volume_by_name(*platform::systemAudioDevices(), name); }
int32_t get_device_mute_by_name(const char* name) { return get_device_mute_by_name(*platform::systemAudioDevices(), name); }
int set_device_mute_by_name(const char* name, uint8_t mute)
{
    return set_device_mute_by_name(*platform::systemAudioDevices(), name, mute);
}
bool restore_output_device_id(uint32_t keptId) { return restore_output_device_id(*platform::systemAudioDevices(), keptId); }

} // namespace quorix
