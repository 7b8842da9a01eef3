// Output switching over a fake device system: the first-match rule, exact names, the error codes
// and the restore after a cast.
#include "cast/audio/AudioOutputSwitch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace quorix;
using platform::AudioDevice;

namespace {

// An in-memory device system: tests set its public fields directly, and the functions under test
// see them only through the overrides. Placing an id in one of the sets takes a feature away or
// makes a call fail, so one device list can reach different error codes.
class FakeDevices : public platform::AudioDeviceSystem {
public:
    std::vector<AudioDevice> devices;
    std::optional<uint32_t> current;
    bool listFails = false;
    // The first two sets make hasVolume or hasMute answer false. fixedMute leaves hasMute true and
    // only refuses setting, while failingVolume leaves hasVolume true and makes both reading and
    // writing fail.
    std::set<uint32_t> withoutVolume, withoutMute, fixedMute, failingVolume;
    std::map<uint32_t, float> volumes;
    std::map<uint32_t, bool> mutes;

    std::optional<std::vector<AudioDevice>> outputDevices() override
    {
        if (listFails)
            return std::nullopt;
        return devices;
    }
    std::optional<uint32_t> defaultOutputDevice() override { return current; }
    bool setDefaultOutputDevice(uint32_t id) override
    {
        // Only a listed, nonzero id is accepted. A refused id leaves current untouched, which is
        // how the tests see that nothing was switched.
        for (const auto& d : devices)
            if (d.id == id && id != 0) {
                current = id;
                return true;
            }
        return false;
    }
    bool hasVolume(uint32_t id) override { return !withoutVolume.count(id); }
    std::optional<float> volume(uint32_t id) override
    {
        if (failingVolume.count(id))
            return std::nullopt;
        // A device never given a volume reads as 0, because the map creates the missing entry.
        // Values are stored as given, so the clamping the tests see happens outside this class.
        return volumes[id];
    }
    bool setVolume(uint32_t id, float v) override
    {
        if (failingVolume.count(id))
            return false;
        volumes[id] = v;
        return true;
    }
    bool hasMute(uint32_t id) override { return !withoutMute.count(id); }
    bool canSetMute(uint32_t id) override { return !fixedMute.count(id); }
    std::optional<bool> mute(uint32_t id) override { return mutes[id]; }
    bool setMute(uint32_t id, bool m) override
    {
        mutes[id] = m;
        return true;
    }
};

class AudioOutputSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ids 3 and 4 share a name on purpose: a lookup of "Headset" has to give 3, the earlier
        // entry.
        fake.devices = {{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}, {4, "Headset"}};
        fake.current = 1;
    }
    FakeDevices fake;
};

} // namespace

TEST_F(AudioOutputSwitchTest, FindsDevicesByExactNameFirstMatchWins)
{
    EXPECT_TRUE(audio_device_exists(fake, "DazaZavaz"));
    EXPECT_FALSE(audio_device_exists(fake, "dazazavaz"));
    EXPECT_FALSE(audio_device_exists(fake, "DazaZavaz "));
    EXPECT_FALSE(audio_device_exists(fake, nullptr));
    EXPECT_EQ(get_audio_device_id_by_name(fake, "Headset"), 3u);
    EXPECT_EQ(get_audio_device_id_by_name(fake, "Nothing"), 0u);
    // A listing that fails looks the same to callers as a device that is absent: false, or id 0.
    fake.listFails = true;
    EXPECT_FALSE(audio_device_exists(fake, "DazaZavaz"));
    EXPECT_EQ(get_audio_device_id_by_name(fake, "DazaZavaz"), 0u);
}

TEST_F(AudioOutputSwitchTest, SwitchesByNameAndBackById)
{
    const uint32_t kept = get_output_device_id(fake);
    EXPECT_EQ(kept, 1u);
    set_output_device_by_name(fake, "DazaZavaz");
    EXPECT_EQ(fake.current, 2u);
    fake.current = 3; // the user picks another output during the cast
    set_output_device_id(fake, kept);
    EXPECT_EQ(fake.current, 1u);
    // An unknown name or id leaves the output where it was.
    set_output_device_by_name(fake, "Nothing");
    set_output_device_id(fake, 99);
    EXPECT_EQ(fake.current, 1u);
    // With no default output the id reads as 0, the same value a failed lookup by name gives.
    fake.current.reset();
    EXPECT_EQ(get_output_device_id(fake), 0u);
}

TEST_F(AudioOutputSwitchTest, RestoreNeverLeavesTheSoundInTheDriver)
{
    struct Case {
        const char* what;
        std::vector<AudioDevice> devices;
        uint32_t kept;
        uint32_t expected;
        bool restored;
    };
    // The fallback goes by list order, not by id: with the driver first, then 5, then 1, it picks
    // 5.
    const Case cases[] = {
        {"kept device", {{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}}, 3, 3, true},
        {"kept none", {{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}}, 0, 1, true},
        {"kept the driver", {{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}}, 2, 1, true},
        {"driver listed first", {{2, "DazaZavaz"}, {5, "Headset"}, {1, "Speakers"}}, 0, 5, true},
        {"only the driver", {{2, "DazaZavaz"}}, 0, 2, false},
        {"kept device gone", {{1, "Speakers"}, {2, "DazaZavaz"}}, 3, 2, false},
    };
    for (const auto& c : cases) {
        fake.devices = c.devices;
        // Each case begins with the sound in the driver, id 2, so an expected 2 means that nothing
        // was switched.
        fake.current = 2;
        EXPECT_EQ(restore_output_device_id(fake, c.kept), c.restored) << c.what;
        EXPECT_EQ(fake.current, c.expected) << c.what;
    }
}

TEST_F(AudioOutputSwitchTest, VolumeAndMuteErrorCodesAndClamping)
{
    fake.withoutVolume = {3};
    fake.failingVolume = {4};
    fake.devices.push_back({5, "Fixed"});
    fake.withoutMute = {3};
    fake.fixedMute = {5};

    EXPECT_EQ(set_device_volume_by_name(fake, nullptr, 0.5f), -1);
    EXPECT_EQ(set_device_volume_by_name(fake, "", 0.5f), -1);
    EXPECT_EQ(set_device_volume_by_name(fake, "Nothing", 0.5f), -2);
    EXPECT_EQ(set_device_volume_by_name(fake, "Headset", 0.5f), -4); // the first "Headset" lacks it
    EXPECT_EQ(get_device_volume_by_name(fake, "Headset"), -4.0f);
    EXPECT_EQ(set_device_volume_by_name(fake, "Speakers", 1.5f), 0);
    EXPECT_EQ(get_device_volume_by_name(fake, "Speakers"), 1.0f);
    EXPECT_EQ(set_device_volume_by_name(fake, "Speakers", -0.2f), 0);
    EXPECT_EQ(get_device_volume_by_name(fake, "Speakers"), 0.0f);
    // Id 4 could not be reached by name while 3 held the same name before it. Under a name of its
    // own, its failing volume gives -5 instead of the -4 of a missing control.
    fake.devices = {{4, "Broken"}, {3, "Headset"}, {1, "Speakers"}, {5, "Fixed"}};
    EXPECT_EQ(set_device_volume_by_name(fake, "Broken", 0.5f), -5);
    EXPECT_EQ(get_device_volume_by_name(fake, "Broken"), -5.0f);

    EXPECT_EQ(get_device_mute_by_name(fake, nullptr), -1);
    EXPECT_EQ(get_device_mute_by_name(fake, "Nothing"), -2);
    EXPECT_EQ(get_device_mute_by_name(fake, "Headset"), -4);
    EXPECT_EQ(set_device_mute_by_name(fake, "Headset", 1), -4);
    // This device has a mute that can be read but not set; setting it gives the same code as
    // having none.
    EXPECT_EQ(set_device_mute_by_name(fake, "Fixed", 1), -4);
    EXPECT_EQ(set_device_mute_by_name(fake, "Speakers", 1), 0);
    EXPECT_EQ(get_device_mute_by_name(fake, "Speakers"), 1);
    // Id 0 stands for no device, so a name that is found with that id gives -3, apart from the -2
    // of a name not found.
    fake.devices.push_back({0, "Ghost"});
    EXPECT_EQ(get_device_mute_by_name(fake, "Ghost"), -3);
}
