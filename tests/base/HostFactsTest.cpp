/*
 * Checks how the machine's own address, network name and hardware address are derived from a list
 * of interfaces. The hostfacts functions get hand-made lists, so the results do not depend on the
 * network of the machine running the tests. The last test puts a fake source behind QuorixGlobal
 * and asks the same questions through it. That source is shared state, so the test resets it at
 * its start and end.
 */
#include "base/Log.h"
#include "model/HostFacts.h"
#include "model/QuorixGlobal.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

using namespace quorix;
using K = NetInterfaceKind;

namespace {

// The defaults describe a link that is up, of kind Other and without a hardware address, so a case
// spells out just what it is about. With kind Other, a choice or refusal can rest on the name
// alone. NetInterface takes the up flag before the kind, the reverse of the parameters here.
NetInterface iface(const char* name, const char* ip, K kind = K::Other, bool up = true, const char* mac = "")
{
    return NetInterface{QString::fromLatin1(name), QString::fromLatin1(ip), up, kind, QString::fromLatin1(mac)};
}

} // namespace

TEST(HostFacts, OwnAddressSelectionOverInterfaceTables)
{
    struct Case {
        const char* what;
        std::vector<NetInterface> list;
        // An empty optional means that no address qualifies.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"hotspot before en0", {iface("en0", "192.168.1.5"), iface("bridge100", "192.168.2.1")}, "192.168.2.1"},
        {"en0 before en1", {iface("en1", "10.0.0.2"), iface("en0", "10.0.0.1")}, "10.0.0.1"},
        {"loopback and utun only", {iface("lo0", "127.0.0.1", K::Loopback), iface("utun0", "10.8.0.2")}, std::nullopt},
        {"en5 through the fallback", {iface("lo", "127.0.0.1", K::Loopback), iface("en5", "172.16.0.9")}, "172.16.0.9"},
        {"Wi-Fi before wired and docker",
         {iface("docker0", "172.17.0.1", K::Virtual), iface("enp3s0", "10.1.1.1", K::Wired), iface("wlp2s0", "10.2.2.2", K::Wireless)},
         "10.2.2.2"},
        {"wired before docker", {iface("docker0", "172.17.0.1", K::Virtual), iface("enp3s0", "10.1.1.1", K::Wired)}, "10.1.1.1"},
        {"container links are never chosen",
         {iface("docker0", "172.17.0.1"), iface("veth12ab", "169.254.1.1"), iface("virbr0", "192.168.122.1"),
          iface("br-9f3c", "172.18.0.1"), iface("tun0", "10.9.0.1"), iface("tap0", "10.9.1.1"), iface("wg0", "10.9.2.1")},
         std::nullopt},
        {"a plain link in a namespace is chosen", {iface("lo", "127.0.0.1", K::Loopback), iface("qxa0", "10.77.0.2")}, "10.77.0.2"},
        {"the Mac names win over Linux names", {iface("wlp2s0", "10.2.2.2", K::Wireless), iface("en0", "10.0.0.1")}, "10.0.0.1"},
        {"down, 0.0.0.0 and 127.0.0.1 are skipped",
         {iface("en0", "10.0.0.1", K::Other, false), iface("en1", "0.0.0.0"), iface("en2", "127.0.0.1"), iface("eth0", "10.3.3.3", K::Wired)},
         "10.3.3.3"},
        {"a later address of the same interface replaces the earlier", {iface("en0", "10.0.0.1"), iface("en0", "10.0.0.7")}, "10.0.0.7"},
        {"fallback keeps the system's order", {iface("eth1", "10.5.0.1"), iface("eth0", "10.4.0.1")}, "10.5.0.1"},
        {"nothing at all", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostfacts::selectMineIPAddress(c.list), c.expected) << c.what;
}

TEST(HostFacts, OwnAddressSelectionLogsItsSteps)
{
    // Keeps up to 64 recent messages in memory. It is added before the three calls and removed
    // after them, so other tests do not write into it.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log::addSink(sink);
    // The three calls end in three ways: a choice by name, the fallback, and no address at all.
    hostfacts::selectMineIPAddress({iface("en0", "192.168.1.5"), iface("bridge100", "192.168.2.1")});
    hostfacts::selectMineIPAddress({iface("en5", "172.16.0.9")});
    hostfacts::selectMineIPAddress({iface("utun3", "10.8.0.2")});
    log::removeSink(sink);

    // Joined into one text and searched by substring, so whatever the formatter puts around a
    // message does not matter. The order of the messages is not checked.
    std::string all;
    for (const auto& l : sink->last_formatted())
        all += l;
    for (const char* expected : {
             "QuorixGlobal getMineIPAddress: Found interface en0 with IP 192.168.1.5",
             "QuorixGlobal getMineIPAddress: Selected bridge100 (hotspot) with IP 192.168.2.1",
             "QuorixGlobal getMineIPAddress: Final selected IP = 192.168.2.1 (interface: bridge100)",
             "QuorixGlobal getMineIPAddress: Selected interface en5 with IP 172.16.0.9 (fallback)",
             "QuorixGlobal getMineIPAddress: No valid IP address found! Available interfaces: (utun3)",
         })
        EXPECT_NE(all.find(expected), std::string::npos) << expected;
}

TEST(HostFacts, WifiNameAndConnectedState)
{
    const std::vector<NetInterface> wifiUp{iface("lo", "127.0.0.1", K::Loopback), iface("wlp2s0", "10.2.2.2", K::Wireless)};
    // The wireless link has no address, so it does not count as connected and the wired one
    // decides: "Ethernet".
    const std::vector<NetInterface> wiredOnly{iface("wlp2s0", "", K::Wireless), iface("enp3s0", "10.1.1.1", K::Wired)};
    const std::vector<NetInterface> none{iface("lo", "127.0.0.1", K::Loopback)};

    // A known network name wins even if the list holds nothing but loopback.
    EXPECT_EQ(hostfacts::currentSSID(QString("Meeting Room"), none), "Meeting Room");
    EXPECT_EQ(hostfacts::currentSSID(std::nullopt, wifiUp), "Wi-Fi");
    EXPECT_EQ(hostfacts::currentSSID(std::nullopt, wiredOnly), "Ethernet");
    EXPECT_EQ(hostfacts::currentSSID(std::nullopt, none), "");

    EXPECT_TRUE(hostfacts::isConnectWIFI(QString("Meeting Room"), none));
    // A wired link alone is enough for true, whatever the function's name suggests.
    EXPECT_TRUE(hostfacts::isConnectWIFI(std::nullopt, wiredOnly));
    EXPECT_FALSE(hostfacts::isConnectWIFI(std::nullopt, none));
}

TEST(HostFacts, HardwareAddressOfThePrimaryInterface)
{
    // The colon-separated zeros are the answer when no usable address is found: for loopback, for
    // a virtual link and for text that does not parse.
    EXPECT_EQ(hostfacts::mineMacAddress({iface("lo", "127.0.0.1", K::Loopback, true, "00:00:00:00:00:00")}), "0:0:0:0:0:0");
    EXPECT_EQ(hostfacts::mineMacAddress({iface("docker0", "", K::Virtual, true, "02:42:ac:11:00:02")}), "0:0:0:0:0:0");
    // Wired wins over wireless although it is listed second, and no IP address is needed. The
    // result loses its colons and is lower case: 3c:7c:3f:aa:bb:cc becomes 3c7c3faabbcc.
    EXPECT_EQ(hostfacts::mineMacAddress({iface("wlp2s0", "", K::Wireless, true, "A4:5E:60:01:02:03"),
                                         iface("enp3s0", "", K::Wired, true, "3c:7c:3f:aa:bb:cc")}),
              "3c7c3faabbcc");
    EXPECT_EQ(hostfacts::mineMacAddress({iface("wlp2s0", "", K::Wireless, true, "A4:5E:60:01:02:03")}), "a45e60010203");
    EXPECT_EQ(hostfacts::mineMacAddress({iface("enp3s0", "", K::Wired, true, "garbage")}), "0:0:0:0:0:0");
}

namespace {
// Answers from its public fields, so a test sets the facts by assignment. Untouched, it reports no
// interfaces, no network name and an empty model.
class FakeFacts : public HostFactsSource {
public:
    std::vector<NetInterface> list;
    std::optional<QString> ssid;
    QString model;
    std::vector<NetInterface> interfaces() const override { return list; }
    std::optional<QString> wifiSsid() const override { return ssid; }
    QString hardwareModel() const override { return model; }
};
} // namespace

TEST(HostFacts, QuorixGlobalAsksTheInstalledSource)
{
    // An earlier test may have left a source behind; the next two checks need the state without
    // one.
    QuorixGlobal::resetForTesting();
    EXPECT_EQ(QuorixGlobal::getMineIPAddress(), std::nullopt);
    EXPECT_EQ(QuorixGlobal::machineModel(), "Just an Apple Computer");

    auto fake = std::make_shared<FakeFacts>();
    fake->list = {iface("enp3s0", "10.1.1.1", K::Wired, true, "3c:7c:3f:aa:bb:cc")};
    fake->model = "ThinkPad X1";
    QuorixGlobal::setHostFactsSource(fake);
    EXPECT_EQ(QuorixGlobal::getMineIPAddress(), QString("10.1.1.1"));
    EXPECT_EQ(QuorixGlobal::getMineMacAddress(), "3c7c3faabbcc");
    // The fake has no network name, so the answer comes from its wired link.
    EXPECT_EQ(QuorixGlobal::getCurrentSSID(), "Ethernet");
    EXPECT_TRUE(QuorixGlobal::isConnectWIFI());
    EXPECT_EQ(QuorixGlobal::machineModel(), "ThinkPad X1");
    // Takes the fake out again so that later tests do not get its answers.
    QuorixGlobal::resetForTesting();
}
