/*
 * Checks how the network helpers choose the local address and the broadcast destination for
 * probes. Most tests pass hand-built interface lists straight to static functions, so their
 * results do not depend on the adapters of the machine. The last test goes the long way round: it
 * installs a fixed facts source in QuorixGlobal, lets the refresh read it, and expects the result
 * both as the return value and in the shared DataManage. That state belongs to the whole process,
 * so the test resets it at its end.
 */
#include "discovery/QXNet.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Up and running are separate arguments because the rules treat them differently: an interface
// that is up but not running still appears in the address map, but is not picked as the own
// address.
NetInterface v4(const char* name, const char* ip, const char* mask, bool up = true, bool running = true,
    NetInterfaceKind kind = NetInterfaceKind::Other)
{
    NetInterface i;
    i.name = QString::fromLatin1(name);
    i.ipv4 = QString::fromLatin1(ip);
    i.netmask = QString::fromLatin1(mask);
    i.up = up;
    i.running = running;
    i.kind = kind;
    return i;
}

// Sets only the IPv6 side; address, mask, running and kind keep their defaults. An interface with
// both families is given as two entries of the same name, like en0 in the address map test.
NetInterface v6(const char* name, const char* ip, bool up = true)
{
    NetInterface i;
    i.name = QString::fromLatin1(name);
    i.ipv6 = QString::fromLatin1(ip);
    i.up = up;
    return i;
}

const NetInterface kLoopback = v4("lo", "127.0.0.1", "255.0.0.0", true, true, NetInterfaceKind::Loopback);

} // namespace

TEST(QXNet, ProbeDestinationAndOwnAddress)
{
    struct Case {
        const char* what;
        std::vector<NetInterface> list;
        const char* destination;
        std::optional<QString> own;
    };
    const std::vector<Case> cases{
        {"Wi-Fi without sharing", {kLoopback, v4("en0", "192.168.1.20", "255.255.255.0")}, "192.168.1.255", QString("192.168.1.20")},
        {"sharing bridge beats Wi-Fi", {v4("en0", "192.168.1.20", "255.255.255.0"), v4("bridge100", "192.168.2.1", "255.255.255.0")},
            "192.168.2.15", QString("192.168.2.1")},
        {"link-local only", {kLoopback, v4("en0", "169.254.3.4", "255.255.0.0")}, "255.255.255.255", std::nullopt},
        {"up but not running", {v4("en0", "192.168.1.20", "255.255.255.0", true, false)}, "255.255.255.255", std::nullopt},
        // A bridge that carries only IPv6 sets the hotspot flag but is not the chosen interface:
        // the probe goes to the Wi-Fi broadcast, not to a stray .15 host.
        {"IPv6-only bridge", {v4("en0", "192.168.1.20", "255.255.255.0"), v6("bridge100", "fe80::1")}, "192.168.1.255", QString("192.168.1.20")},
        {"bridge not running", {v4("en0", "10.1.0.7", "255.255.0.0"), v4("bridge100", "192.168.2.1", "255.255.255.0", true, false)},
            "10.1.255.255", QString("10.1.0.7")},
        {"Linux wired name", {kLoopback, v4("eth0", "10.77.0.2", "255.255.255.0")}, "10.77.0.255", QString("10.77.0.2")},
        {"Linux Wi-Fi device", {v4("wlp2s0", "172.16.5.9", "255.255.252.0", true, true, NetInterfaceKind::Wireless)}, "172.16.7.255", QString("172.16.5.9")},
        {"container bridge is no hotspot", {v4("docker0", "172.17.0.1", "255.255.0.0", true, true, NetInterfaceKind::Virtual),
            v4("enp3s0", "10.0.0.4", "255.255.255.0", true, true, NetInterfaceKind::Wired)}, "10.0.0.255", QString("10.0.0.4")},
        {"nothing", {}, "255.255.255.255", std::nullopt},
    };
    // Both functions get the same list, so a row also fails if the destination and the own address
    // come from different interfaces.
    for (const Case& c : cases) {
        EXPECT_EQ(QXNet::broadcastDestination(c.list), QString::fromLatin1(c.destination)) << c.what;
        EXPECT_EQ(QXNet::getDeviceIPAddresses(c.list), c.own) << c.what;
    }
}

TEST(QXNet, AddressMapHotspotFlagAndNamedLookup)
{
    // One list covers three situations: en0 with both families in two entries, a bridge that is up
    // but not running, and en5 that is down.
    const std::vector<NetInterface> list{kLoopback, v4("en0", "192.168.1.20", "255.255.255.0"), v6("en0", "fe80::2"),
        v4("bridge100", "192.168.2.1", "255.255.255.0", true, false), v4("en5", "10.9.9.9", "255.0.0.0", false)};
    const auto map = QXNet::getIPAddresses(list);
    EXPECT_EQ(map.value("lo/ipv4"), "127.0.0.1");
    EXPECT_EQ(map.value("en0/ipv6"), "fe80::2");
    EXPECT_TRUE(map.contains("bridge100/ipv4")); // up but not running still counts for the flag
    EXPECT_FALSE(map.contains("en5/ipv4"));     // down
    EXPECT_TRUE(QXNet::flagWithOpenHotSpot(list));
    EXPECT_EQ(QXNet::getIPForInterfaceName("en0", list), QString("192.168.1.20"));
    // The bridge that is in the map and sets the flag yields no address here: lookup by name is
    // stricter than the map.
    EXPECT_EQ(QXNet::getIPForInterfaceName("bridge100", list), std::nullopt);
    EXPECT_FALSE(QXNet::flagWithOpenHotSpot({v4("en0", "192.168.1.20", "255.255.255.0")}));

    EXPECT_TRUE(QXNet::containIP("at 10.0.0.1 now"));
    EXPECT_FALSE(QXNet::containIP("0.0.0.0"));
    EXPECT_TRUE(QXNet::areFirstThreeSegmentsEqualForIP("192.168.1.5", "192.168.1.200"));
    // The first address has only three segments. They equal the first three of the other, yet an
    // incomplete address is no match.
    EXPECT_FALSE(QXNet::areFirstThreeSegmentsEqualForIP("192.168.1", "192.168.1.7"));
    EXPECT_TRUE(QXNet::isWiFiEnabled({v4("en0", "1.2.3.4", "255.0.0.0"), v6("en0", "fe80::1")}));
}

namespace {
class FixedFacts : public HostFactsSource {
public:
    explicit FixedFacts(std::vector<NetInterface> list) : list_(std::move(list)) {}
    std::vector<NetInterface> interfaces() const override { return list_; }
    std::optional<QString> wifiSsid() const override { return std::nullopt; }
    QString hardwareModel() const override { return {}; }

private:
    std::vector<NetInterface> list_;
};
} // namespace

TEST(QXNet, RefreshStoresTheDestination)
{
    // Must be in place before the refresh, which takes no list and so has to get its interfaces
    // from the installed source.
    QuorixGlobal::setHostFactsSource(std::make_shared<FixedFacts>(std::vector<NetInterface>{v4("en0", "10.2.3.4", "255.255.255.0")}));
    EXPECT_EQ(QXNet::refreshBroadcastIP(), "10.2.3.255");
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), "10.2.3.255");
    QuorixGlobal::setHostFactsSource(nullptr);
    DataManage::sharedDataManage().resetForTesting();
}
