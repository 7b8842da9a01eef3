#pragma once
// Switching the system's default sound output: to the virtual audio driver "DazaZavaz" while a cast
// runs (its sound then reaches the cast's AudioStream), and back to the kept device afterwards.
// Device names compare exactly (case and every character). Ids are the sound system's: 0 is none.
//
// Each function comes twice: over the system's devices, and over a given device system (tests).
// Failures are printed to standard output, not to the log files, and otherwise ignored. The
// functions keep no state; any thread may call them.
#include "platform/api/AudioDevices.h"

#include <cstdint>

namespace quorix {

// The virtual audio driver's device name.
inline constexpr const char* kVirtualAudioDriverName = "DazaZavaz";

// Error codes of the volume and mute functions.
enum AudioDeviceError : int {
    kAudioNoName = -1,
    kAudioNoDevice = -2,
    kAudioNoId = -3,
    kAudioNoProperty = -4,
    kAudioVolumeFailed = -5,
};

bool audio_device_exists(const char* name);
uint32_t get_audio_device_id_by_name(const char* name);
uint32_t get_output_device_id();
void set_output_device_id(uint32_t id);
void set_output_device_by_name(const char* name);
int set_device_volume_by_name(const char* name, float volume);
float get_device_volume_by_name(const char* name);
int32_t get_device_mute_by_name(const char* name);
int set_device_mute_by_name(const char* name, uint8_t mute);
// Switches back to the output kept when the cast started. When the kept id is 0 (the output could
// not be read then) or is the driver itself, the first output that is not the driver is taken
// instead, so the sound never stays inside the driver after a cast. True when the default output
// now is the device restored.
bool restore_output_device_id(uint32_t keptId);

bool audio_device_exists(platform::AudioDeviceSystem& system, const char* name);
uint32_t get_audio_device_id_by_name(platform::AudioDeviceSystem& system, const char* name);
uint32_t get_output_device_id(platform::AudioDeviceSystem& system);
void set_output_device_id(platform::AudioDeviceSystem& system, uint32_t id);
void set_output_device_by_name(platform::AudioDeviceSystem& system, const char* name);
int set_device_volume_by_name(platform::AudioDeviceSystem& system, const char* name, float volume);
float get_device_volume_by_name(platform::AudioDeviceSystem& system, const char* name);
int32_t get_device_mute_by_name(platform::AudioDeviceSystem& system, const char* name);
int set_device_mute_by_name(platform::AudioDeviceSystem& system, const char* name, uint8_t mute);
bool restore_output_device_id(platform::AudioDeviceSystem& system, uint32_t keptId);

} // namespace quorix
