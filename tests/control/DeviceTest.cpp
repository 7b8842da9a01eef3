/*
 * Checks the record kept for a receiver and the shared holder of the current one. Copying a record
 * gives a separate value, while the holder passes out a shared pointer, so a change made through
 * it reaches everyone with that pointer. The holder is a single instance for the whole process, so
 * its tests install their own device before reading. One of them also reads from a second thread
 * during writes.
 */
#include "model/DataManage.h"
#include "model/Device.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quorix;

TEST(Device, NewRecordIsEmptyAndCopiesAreIndependent)
{
    Device typed;
    typed.setMHostIp(QStringLiteral("10.0.0.7"));
    Device copy = typed;
    EXPECT_EQ(copy.mHostIp(), QStringLiteral("10.0.0.7"));
    EXPECT_TRUE(copy.mDevicename().isEmpty());
    EXPECT_TRUE(copy.serverPlatform().isEmpty());
    EXPECT_EQ(copy.mServer_features(), 0);
    EXPECT_EQ(copy.heart_beatPort(), 0);
    EXPECT_FALSE(copy.isConnect());

    copy.setMDevicename(QStringLiteral("Room 4"));
    copy.setHardCodeState(1);
    EXPECT_TRUE(typed.mDevicename().isEmpty());
    EXPECT_EQ(typed.hardCodeState(), 0);

    Device assigned;
    assigned = copy;
    EXPECT_EQ(assigned.mDevicename(), QStringLiteral("Room 4"));
    EXPECT_EQ(assigned.hardCodeState(), 1);
}

TEST(Device, FeatureBitsAndSignExtension)
{
    EXPECT_EQ(Device::signExtend32(0xffffffffu), -1);
    EXPECT_LT(Device::signExtend32(0x80000001u), 0);
    EXPECT_EQ(Device::signExtend32(0x7fffffffu), 0x7fffffff);
    // Bits 20, 6 and 0 are set, giving 0x100041. The three features expected below must be covered
    // by them, and the Windows one must not.
    const int64_t f = (1 << 20) | (1 << 6) | 1;
    EXPECT_TRUE(Device::hasFeature(f, Device::kFeatureModerator));
    EXPECT_TRUE(Device::hasFeature(f, Device::kFeaturePassword));
    EXPECT_TRUE(Device::hasFeature(f, Device::kFeatureMirroring));
    EXPECT_FALSE(Device::hasFeature(f, Device::kFeatureWindowsReceiver));
}

TEST(DataManage, OneInstanceHoldsTheCurrentReceiverInPlace)
{
    DataManage::sharedDataManage().resetForTesting();
    auto device = std::make_shared<Device>();
    device->setMHostIp(QStringLiteral("10.0.0.9"));
    DataManage::sharedDataManage().setCurConnectDevice(device);

    DataManage& again = DataManage::sharedDataManage();
    ASSERT_EQ(again.curConnectDevice(), device);
    again.curConnectDevice()->setMirrorModel(2); // handlers change the record in place
    EXPECT_EQ(device->mirrorModel(), 2);
    EXPECT_TRUE(again.boardcastIp().isEmpty());
    EXPECT_EQ(again.lastSendStopMirTime(), 0);

    again.setCurConnectDevice(nullptr);
    EXPECT_EQ(DataManage::sharedDataManage().curConnectDevice(), nullptr);
}

TEST(DataManage, ReadersOnOtherThreadsSeeWholeValues)
{
    auto device = std::make_shared<Device>();
    DataManage::sharedDataManage().setCurConnectDevice(device);
    // The texts have 10 and 29 characters, so a mix of old and new content would match neither.
    // Empty is allowed as well, because the reader may look before the first write.
    const QString a = QStringLiteral("platform-a"), b = QStringLiteral("a much longer platform text b");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const QString seen = DataManage::sharedDataManage().curConnectDevice()->serverPlatform();
            ASSERT_TRUE(seen.isEmpty() || seen == a || seen == b);
        }
    });
    for (int i = 0; i < 20000; ++i)
        device->setServerPlatform(i % 2 ? a : b);
    stop = true;
    reader.join();
    // Must come after the join: the reader uses the current device without a null check.
    DataManage::sharedDataManage().resetForTesting();
}
