/*
 * Checks how the emulated macOS version follows an environment variable, and how system and
 * processor names are picked out of text laid out like Linux's own system files. The parsers get
 * fixed strings, so their results are the same on every machine, while the system name and memory
 * size are asked of the real one. The version test changes the environment of the whole process
 * and therefore unsets the variable at both ends.
 */
#include "platform/api/PlatformInfo.h"

#include <gtest/gtest.h>

using namespace quorix::platform;

TEST(PlatformInfo, EmulatedMacOSVersionDefaultsTo13AndFollowsTheEnvironment)
{
    qunsetenv("QUORIX_EMULATED_MACOS");
    EXPECT_EQ(PlatformInfo::macOSVersion(), (MacOSVersion{13, 0, 0}));
    EXPECT_TRUE(PlatformInfo::atLeast(12, 3));
    EXPECT_TRUE(PlatformInfo::atLeast(13, 0));
    EXPECT_FALSE(PlatformInfo::atLeast(14, 0));
    EXPECT_TRUE(PlatformInfo::below(15));

    // The variable is read again on each question, so a new value takes effect without a restart.
    qputenv("QUORIX_EMULATED_MACOS", "15.0");
    EXPECT_TRUE(PlatformInfo::atLeast(14, 0));
    EXPECT_TRUE(PlatformInfo::atLeast(15));
    qputenv("QUORIX_EMULATED_MACOS", "10.15.7");
    EXPECT_EQ(PlatformInfo::macOSVersion().toString(), "10.15.7");
    EXPECT_TRUE(PlatformInfo::atLeast(10, 15));
    // The third part counts too: 10.15.7 is at least 10.15 but not 10.15.8.
    EXPECT_FALSE(PlatformInfo::atLeast(10, 15, 8));
    EXPECT_FALSE(PlatformInfo::atLeast(12, 3));
    for (const char* bad : {"", "banana", "13.x", "9.0", "14.0.1.2", "-14"}) {
        qputenv("QUORIX_EMULATED_MACOS", bad);
        EXPECT_EQ(PlatformInfo::macOSVersion(), (MacOSVersion{13, 0, 0})) << bad;
    }
    qunsetenv("QUORIX_EMULATED_MACOS");
}

TEST(PlatformInfo, OsReleaseFields)
{
    const SystemVersion v = PlatformInfo::parseOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# comment\nNAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\nVERSION='12 (bookworm)'\nID=debian\n");
    EXPECT_EQ(v.name, "Debian GNU/Linux");
    EXPECT_EQ(v.version, "12");
    EXPECT_EQ(v.build, "12 (bookworm)");
    // A line without an equals sign and one without a key are both skipped.
    const SystemVersion empty = PlatformInfo::parseOsRelease("garbage without equals\n=x\n");
    EXPECT_TRUE(empty.name.isEmpty() && empty.version.isEmpty() && empty.build.isEmpty());
    EXPECT_FALSE(PlatformInfo::systemVersion().name.isEmpty()); // this machine has /etc/os-release
}

TEST(PlatformInfo, ProcessorBrand)
{
    EXPECT_EQ(PlatformInfo::parseCpuBrand("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"),
              "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(PlatformInfo::parseCpuBrand("processor : 0\nBogoMIPS : 48.00\n"), "");
    EXPECT_EQ(PlatformInfo::cpuChipBrandFrom("machdep.cpu.brand_string: Apple M2"), "Apple");
    EXPECT_EQ(PlatformInfo::cpuChipBrandFrom("model name : Intel(R) Core(TM) i7"), "Intel");
    EXPECT_EQ(PlatformInfo::cpuChipBrandFrom("model name : AMD Ryzen 7"), "unknow");
    EXPECT_EQ(PlatformInfo::cpuChipBrandFrom(""), "unknow");
    // 64 << 20 is 67108864 bytes, or 64 MiB, a floor that also shows the result is in bytes.
    EXPECT_GT(PlatformInfo::memorySize(), 64ull << 20);
}
