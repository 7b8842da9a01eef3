// What a cast changes on this computer and gives back: the inhibitor is released once and a new
// one releases the old first; the output kept for the way back is never the virtual driver.
#include "cast/manager/CastHostGuard.h"
#include "platform/api/KeepAwake.h"

#include "platform/testing/FakeAudioOutputs.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace quorix;

namespace {

// The computer's outputs: the headset is the default.
std::shared_ptr<test::FakeAudioOutputs> makeDevices()
{
    return std::make_shared<test::FakeAudioOutputs>(
        std::vector<platform::AudioDevice>{{1, "Speakers"}, {2, "DazaZavaz"}, {3, "Headset"}}, 3);
}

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
    CastHostGuard guard(makeDevices(), [&](const QString& reason) {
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
    CastHostGuard guard(makeDevices(), [](const QString&) { return nullptr; });
    guard.keepScreenOn();
    EXPECT_FALSE(guard.isKeepingScreenOn());
    guard.stopWakeTimer();
}

TEST(CastHostGuard, TheDriverIsNeverKeptAsTheOutputToRestore)
{
    auto devices = makeDevices();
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
