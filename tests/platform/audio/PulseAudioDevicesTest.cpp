// The output devices over a PulseAudio daemon of the test's own, with two null sinks.
#include "platform/api/AudioDevices.h"
#include "platform/linux/PulseConnection.h"

#include "PulseAudioDaemon.h"

#include <QElapsedTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quorix;
using quorix::test::PulseAudioDaemon;

namespace {

// One daemon serves the whole suite, so its sinks and default sink carry over from test to test. A
// test that changes them puts them back.
class PulseAudioDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        daemon = new PulseAudioDaemon({
            QStringLiteral("load-module module-null-sink sink_name=Speakers sink_properties=device.description=Speakers"),
            QStringLiteral("load-module module-null-sink sink_name=DazaZavaz sink_properties=device.description=DazaZavaz"),
            QStringLiteral("set-default-sink Speakers"),
        });
    }
    static void TearDownTestSuite()
    {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without a usable daemon
        // reports a skip with the reason instead of failures.
        if (!daemon->isRunning())
            GTEST_SKIP() << daemon->failure().toStdString();
    }

    // Gives 0 both when no sink has the name and when the list cannot be read. That is
    // unambiguous, since ids start above 0. The list is fetched again at each call, so sinks that
    // have just come or gone are seen.
    uint32_t idOf(const QByteArray& name)
    {
        for (const auto& d : devices->outputDevices().value_or(std::vector<platform::AudioDevice>()))
            if (d.name == name)
                return d.id;
        return 0;
    }

    static inline PulseAudioDaemon* daemon = nullptr;
    std::shared_ptr<platform::AudioDeviceSystem> devices = platform::systemAudioDevices();
};

} // namespace

TEST_F(PulseAudioDevicesTest, ListsSinksWithIdsAboveZeroAndSwitchesTheDefault)
{
    const auto list = devices->outputDevices();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, QByteArray("Speakers"));
    EXPECT_EQ((*list)[1].name, QByteArray("DazaZavaz"));
    const uint32_t speakers = (*list)[0].id;
    const uint32_t driver = (*list)[1].id;
    // A sink's index may be 0 (PulseAudio's first): ids start above it. PipeWire numbers its sinks
    // among all its objects, so only PulseAudio's are 1 and 2.
    EXPECT_GT(speakers, 0u);
    EXPECT_GT(driver, 0u);
    EXPECT_NE(speakers, driver);
    if (!PulseAudioDaemon::isPipeWire()) {
        // The id is the sink's index plus one: the first sink has index 0 and id 1.
        EXPECT_EQ(speakers, 1u);
        EXPECT_EQ(driver, 2u);
    }

    EXPECT_EQ(devices->defaultOutputDevice(), std::optional<uint32_t>(speakers));
    EXPECT_TRUE(devices->setDefaultOutputDevice(driver));
    // Asking pactl checks the daemon's own state, independently of the code under test.
    EXPECT_EQ(daemon->pactl({QStringLiteral("get-default-sink")}), QByteArray("DazaZavaz"));
    EXPECT_EQ(devices->defaultOutputDevice(), std::optional<uint32_t>(driver));
    // Neither 0 nor an id well above both sinks names a device, so both must be refused and leave
    // the default alone.
    EXPECT_FALSE(devices->setDefaultOutputDevice(0));
    EXPECT_FALSE(devices->setDefaultOutputDevice(std::max(speakers, driver) + 77));
    // Also restores the default the daemon was started with, for the tests that share it.
    EXPECT_TRUE(devices->setDefaultOutputDevice(speakers));
    EXPECT_EQ(daemon->pactl({QStringLiteral("get-default-sink")}), QByteArray("Speakers"));
}

TEST_F(PulseAudioDevicesTest, VolumeAndMute)
{
    const uint32_t id = idOf("DazaZavaz");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(devices->hasVolume(id));
    EXPECT_TRUE(devices->setVolume(id, 0.25f));
    // PulseAudio keeps volumes as whole steps, so the value read back may differ slightly. A
    // missing answer becomes -1 and fails the check.
    EXPECT_NEAR(devices->volume(id).value_or(-1), 0.25f, 0.001f);
    EXPECT_TRUE(devices->setVolume(id, 1.0f));
    EXPECT_NEAR(devices->volume(id).value_or(-1), 1.0f, 0.001f);
    EXPECT_TRUE(devices->setMute(id, true));
    EXPECT_EQ(devices->mute(id), std::optional<bool>(true));
    EXPECT_TRUE(devices->setMute(id, false));
    EXPECT_EQ(devices->mute(id), std::optional<bool>(false));
    EXPECT_FALSE(devices->hasVolume(99));
    EXPECT_FALSE(devices->volume(99));
}

// The module is loaded over a separate connection, while idOf() looks through the device list, so
// the new sink has to be found by way of the server. Unloading it brings the daemon back to the
// two sinks that the listing test counts.
TEST_F(PulseAudioDevicesTest, LoadsAndUnloadsModules)
{
    auto c = platform::PulseConnection::open();
    ASSERT_TRUE(c);
    const auto module = c->loadModule("module-null-sink", "sink_name=Extra sink_properties=device.description=Extra");
    ASSERT_TRUE(module);
    EXPECT_NE(idOf("Extra"), 0u);
    EXPECT_TRUE(c->unloadModule(*module));
    EXPECT_EQ(idOf("Extra"), 0u);
    // A module the server cannot load gives an empty result, not an id.
    EXPECT_FALSE(c->loadModule("module-that-does-not-exist", ""));
}

TEST(PulseAudioNoServerTest, AnswersNothingQuickly)
{
    // Names a socket that does not exist. The variable applies to the whole process and stays set
    // after this test, which needs no daemon and so does not use the fixture.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorix-test/native");
    auto devices = platform::systemAudioDevices();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(devices->outputDevices());
    EXPECT_FALSE(devices->defaultOutputDevice());
    EXPECT_FALSE(devices->setDefaultOutputDevice(1));
    // The three calls share this limit, so none of them may sit waiting for a server to appear.
    EXPECT_LT(t.elapsed(), 3000);
}
