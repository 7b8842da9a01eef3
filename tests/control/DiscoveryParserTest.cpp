/*
 * Feeds fixed inputs to the reply parser, its hex reader, the name sort and the two service
 * datagrams, and compares the results with literal values. Everything runs in memory through
 * direct calls, without sockets or timers. The hex reader is tested by itself first, and the
 * parser test then shows its signed results again in the records' feature field.
 */
#include "protocol/QXAnalysisData.h"
#include "protocol/ServiceDatagram.h"

#include <gtest/gtest.h>

using namespace quorix;

TEST(hexStringToInt, ReadsHexAndRepeatsThePreviousDigitForOtherCharacters)
{
    // The result is built digit by digit. In "1G0" the 1 gives 0x1, G counts as another 1 and
    // gives 0x11, and the 0 gives 0x110. With no earlier digit to repeat, as in "xyz", the value
    // stays 0.
    const struct { const char* text; int32_t value; } cases[] = {
        {"", 0},
        {"0", 0},
        {"1f", 0x1f},
        {"1G0", 0x110},          // G repeats the previous digit
        {"xyz", 0},              // no digit at all
        {"123456789", 0x23456789}, // only the low 32 bits stay
        {"FFFFFFFF", -1},
        {"80000000", int32_t(0x80000000u)},
        {"00100041", 0x00100041},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexStringToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(QXAnalysisData, ParsesRepliesAndLeavesOutBadOnes)
{
    const std::vector<QXAnalysisData::Reply> replies{
        {"10.0.0.5", "x:Room A:8121"},                        // three fields
        {"10.0.0.6", "0:Room B:8121abc:0:0:FFFFFFFF:1e"},     // seven fields
        {"10.0.0.7", "0:Room C:port:0:0:00100001"},           // six fields, no digits in the port
        {"10.0.0.8", "only:two"},                             // too few fields
        {"10.0.0.9", "0:Quendor402:8121"},                    // the marked text
        {"10.0.0.10", QByteArray("0:Bad\xff\xfe:8121")},      // not UTF-8
        {"10.0.0.11", QByteArray("0:\xe6\x97\xa5\xe6\x9c\xac:8121")}, // UTF-8 name
    };
    // Bad replies leave no gap and the rest keep their order, so devices[3] comes from the seventh
    // reply.
    const std::vector<Device> devices = QXAnalysisData::deviceListInfo(replies);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].mDevicename(), "Room A");
    EXPECT_EQ(devices[0].mHostIp(), "10.0.0.5");
    EXPECT_EQ(devices[0].mPort(), 8121);
    EXPECT_EQ(devices[0].mServer_features(), 0);
    // A three-field reply has no sixth or seventh field, so features and frame rate stay 0.
    EXPECT_EQ(devices[0].mFps(), 0);
    EXPECT_EQ(devices[1].mPort(), 8121);
    EXPECT_EQ(devices[1].mServer_features(), -1);
    EXPECT_EQ(devices[1].mFps(), 0x1e);
    EXPECT_EQ(devices[2].mPort(), 0);
    EXPECT_EQ(devices[2].mServer_features(), 0x00100001);
    EXPECT_EQ(devices[3].mDevicename(), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"));
}

TEST(QXAnalysisData, SortsByName)
{
    std::vector<Device> devices(3);
    devices[0].setMDevicename("beta");
    devices[1].setMDevicename("Alpha");
    devices[2].setMDevicename("gamma");
    const auto sorted = QXAnalysisData::localSort(devices);
    EXPECT_EQ(sorted[0].mDevicename(), "Alpha");
    EXPECT_EQ(sorted[1].mDevicename(), "beta");
    EXPECT_EQ(sorted[2].mDevicename(), "gamma");
}

TEST(ServiceDatagram, ProbeAndSnapshotRequestBytes)
{
    // The length 14 stands big-endian at offset 12 and the text starts at offset 20: 20 + 14 + 16
    // zero bytes make 50.
    const QByteArray expectedProbe = QByteArray::fromHex("000000000000000000000000" "0000000e" "00000000")
        + QByteArray("FindVelkarion:") + QByteArray(16, '\0');
    EXPECT_EQ(ServiceDatagram::probe(), expectedProbe);
    EXPECT_EQ(ServiceDatagram::probe().size(), 50);
    const QByteArray expectedCap = QByteArray::fromHex("0000001a" "00000000" "00000000" "0000000c" "00000000")
        + QByteArray("getScreenCap") + QByteArray(18, '\0');
    EXPECT_EQ(ServiceDatagram::screenCapRequest(), expectedCap);
}
