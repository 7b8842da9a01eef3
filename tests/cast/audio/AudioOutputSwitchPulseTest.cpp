// Switching the output for a cast and back, seen from the sound server (`pactl get-default-sink`).
#include "cast/audio/AudioOutputSwitch.h"

#include "PulseAudioDaemon.h"

#include <gtest/gtest.h>

using namespace quorix;

TEST(AudioOutputSwitchPulseTest, CastSwitchesToTheDriverAndBack)
{
    quorix::test::PulseAudioDaemon daemon({
        QStringLiteral("load-module module-null-sink sink_name=Speakers sink_properties=device.description=Speakers"),
        QStringLiteral("load-module module-null-sink sink_name=DazaZavaz sink_properties=device.description=DazaZavaz"),
        QStringLiteral("load-module module-null-sink sink_name=Headset sink_properties=device.description=Headset"),
        QStringLiteral("set-default-sink Speakers"),
    });
    if (!daemon.isRunning())
        GTEST_SKIP() << daemon.failure().toStdString();
    const auto defaultSink = [&] { return daemon.pactl({QStringLiteral("get-default-sink")}); };

    EXPECT_TRUE(audio_device_exists(kVirtualAudioDriverName));
    EXPECT_FALSE(audio_device_exists("dazazavaz"));

    // Cast start: keep the output, switch to the driver.
    const uint32_t kept = get_output_device_id();
    ASSERT_NE(kept, 0u);
    set_output_device_by_name(kVirtualAudioDriverName);
    EXPECT_EQ(defaultSink(), QByteArray("DazaZavaz"));

    // The user moves the output during the cast; the end of the cast restores the kept one.
    set_output_device_by_name("Headset");
    EXPECT_EQ(defaultSink(), QByteArray("Headset"));
    set_output_device_id(kept);
    EXPECT_EQ(defaultSink(), QByteArray("Speakers"));

    // A name that matches nothing leaves the output as it was.
    set_output_device_by_name("Nothing");
    EXPECT_EQ(defaultSink(), QByteArray("Speakers"));

    // Kept id 0 (unreadable at cast start) or the driver's own id: the first other output.
    const uint32_t driver = get_audio_device_id_by_name(kVirtualAudioDriverName);
    for (uint32_t badKept : {0u, driver}) {
        set_output_device_id(driver);
        ASSERT_EQ(defaultSink(), QByteArray("DazaZavaz"));
        restore_output_device_id(badKept);
        EXPECT_EQ(defaultSink(), QByteArray("Speakers")) << "kept " << badKept;
    }
    set_output_device_id(driver);
    restore_output_device_id(get_audio_device_id_by_name("Headset"));
    EXPECT_EQ(defaultSink(), QByteArray("Headset"));
}
