// The door between the discovery socket and the main thread, on a fake clock.
#include "discovery/ReplyGate.h"
#include "platform/testing/FakeTiming.h"
#include "protocol/ServiceDatagram.h"

#include <gtest/gtest.h>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

const QByteArray kReply("0:Room:8121:0:0:100001:1e");

QString host(int i)
{
    return QStringLiteral("10.78.%1.%2").arg(i / 250).arg(i % 250 + 1);
}

} // namespace

TEST(ReplyGate, OnlyWellFormedRepliesOfAtMostOneKibibytePass)
{
    test::FakeClock clock;
    ReplyGate gate(clock, ServiceDatagram::probe());
    struct Case {
        const char* what;
        QByteArray bytes;
        QString from;
        bool passes;
    };
    const std::vector<Case> cases{
        {"a reply", kReply, "10.0.0.5", true},
        {"three fields", "x:Room:8121", "10.0.0.6", true},
        {"the client's own probe", ServiceDatagram::probe(), "10.0.0.7", false},
        {"two fields", "Room:8121", "10.0.0.8", false},
        {"no port", "0:Room:none", "10.0.0.9", false},
        {"port over 65535", "0:Room:70000", "10.0.0.10", false},
        {"not UTF-8", QByteArray("0:Ro\xff\xfe:8121"), "10.0.0.11", false},
        {"marked Quendor402", "0:Quendor402:8121", "10.0.0.12", false},
        {"an IPv6 sender", kReply, "fe80::1", false},
        {"1 KiB exactly", "0:" + QByteArray(1024 - 7, 'n') + ":8121", "10.0.0.13", true},
        {"1 KiB and a byte", "0:" + QByteArray(1024 - 6, 'n') + ":8121", "10.0.0.14", false},
        {"60 KB", "0:" + QByteArray(60000, 'n') + ":8121", "10.0.0.15", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gate.admit(c.bytes, c.from), c.passes) << c.what;
    const ReplyGate::Drops drops = gate.takeDrops();
    EXPECT_EQ(drops.oversized, 2u);
    EXPECT_EQ(drops.notReply, 6u);
    EXPECT_EQ(drops.overBudget, 0u);
    EXPECT_EQ(gate.takeDrops().total(), 0u); // taking resets the counts
}

TEST(ReplyGate, StrangersGetHalfThePendingSlotsAndTheirOwnRateListedReceiversKeepTheirWay)
{
    test::FakeClock clock;
    ReplyGate::Limits limits;
    limits.maxPending = 8;
    limits.newSendersPerSecond = 6;
    limits.listedPerSecond = 10;
    ReplyGate gate(clock, ServiceDatagram::probe(), limits);
    gate.setListed({QStringLiteral("10.77.0.10")});

    // A flood of strangers: 4 pending at most (half of 8), the rest dropped and counted.
    int passed = 0;
    for (int i = 0; i < 1000; ++i)
        passed += gate.admit(kReply, host(i)) ? 1 : 0;
    EXPECT_EQ(passed, 4);
    // The listed receiver still gets through, into the other half.
    EXPECT_TRUE(gate.admit(kReply, QStringLiteral("10.77.0.10")));
    EXPECT_EQ(gate.pending(), 5);

    // Handled on the main thread: slots free, but the strangers' rate for this second is 6.
    for (int i = 0; i < 5; ++i)
        gate.handed();
    passed = 0;
    for (int i = 0; i < 1000; ++i) {
        if (gate.admit(kReply, host(i))) {
            ++passed;
            gate.handed();
        }
    }
    EXPECT_EQ(passed, 2);
    EXPECT_TRUE(gate.admit(kReply, QStringLiteral("10.77.0.10")));
    gate.handed();

    // The next second brings a fresh budget.
    clock.advance(1s);
    passed = 0;
    for (int i = 0; i < 1000; ++i) {
        if (gate.admit(kReply, host(i))) {
            ++passed;
            gate.handed();
        }
    }
    EXPECT_EQ(passed, 6);
    EXPECT_EQ(gate.takeDrops().overBudget, uint64_t(996 + 998 + 994));
    gate.handed(); // never below zero
    EXPECT_EQ(gate.pending(), 0);
}
