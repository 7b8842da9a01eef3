// What a cast changes on this computer and gives back: the inhibitor is released once and a new
// one releases the old first; the output kept for the way back is never the virtual driver.
#include "audio/AudioDevices.h"
#include "manager/CastHostGuard.h"
#include "system/KeepAwake.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace quorix;

namespace {

class Devices : public platform::AudioDeviceSystem {
public:
    std::vector<platform::AudioDevice> devices{{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}};
    std::optional<uint32_t> current = 3;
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

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(CastHostGuard, InhibitorIsReleasedOnceAndANewOneReplacesTheOld)
{
    std::vector<int> taken;
    QStringList reasons;
    bool previousClosedFirst = true;
    CastHostGuard guard(std::make_shared<Devices>(), [&](const QString& reason) {
        if (!taken.empty())
            previousClosedFirst = previousClosedFirst && !isOpen(taken.back());
        reasons << reason;
        taken.push_back(::dup(STDERR_FILENO));
        return platform::KeepAwakeActivity::adopt(taken.back());
    });
    guard.keepScreenOn();
    guard.keepScreenOn();
    EXPECT_TRUE(previousClosedFirst);
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("Pelloran is casting"), QStringLiteral("Pelloran is casting")}));
    ASSERT_TRUE(isOpen(taken[1]));
    guard.stopWakeTimer();
    EXPECT_FALSE(isOpen(taken[1]));
    EXPECT_FALSE(guard.isKeepingScreenOn());

    // The released number may be handed out again; a second stop must not close what now owns it.
    const int reused = ::dup(STDERR_FILENO);
    guard.stopWakeTimer();
    EXPECT_TRUE(isOpen(reused));
    ::close(reused);
}

TEST(CastHostGuard, RefusedInhibitorLetsTheCastGoOn)
{
    CastHostGuard guard(std::make_shared<Devices>(), [](const QString&) { return nullptr; });
    guard.keepScreenOn();
    EXPECT_FALSE(guard.isKeepingScreenOn());
    guard.stopWakeTimer();
}

TEST(CastHostGuard, TheDriverIsNeverKeptAsTheOutputToRestore)
{
    auto devices = std::make_shared<Devices>();
    CastHostGuard guard(devices, [](const QString&) { return nullptr; });
    EXPECT_EQ(guard.mute_on(), 3u);
    EXPECT_EQ(devices->current, 2u);
    // A second switch while the driver plays keeps the headset, not the driver.
    EXPECT_EQ(guard.mute_on(), 3u);
    guard.mute_off();
    EXPECT_EQ(devices->current, 3u);

    // A guard that first meets the driver as the output keeps nothing and restores the first other one.
    devices->current = 2;
    CastHostGuard fresh(devices, [](const QString&) { return nullptr; });
    EXPECT_EQ(fresh.mute_on(), 0u);
    fresh.mute_off();
    EXPECT_EQ(devices->current, 1u);
}
