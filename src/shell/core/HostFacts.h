#pragma once
// Facts about this computer's network: which address the client calls its own, whether it is on
// Wi-Fi, the Wi-Fi name and the hardware address. The choices are pure functions over a list of
// interfaces, so that every rule can be checked over a table; the list itself comes from a
// HostFactsSource (the platform layer's real one reads getifaddrs and /sys/class/net).
#include <QString>

#include <optional>
#include <vector>

namespace quorix {

enum class NetInterfaceKind {
    Other,    // nothing known about the device behind it
    Wireless, // a Wi-Fi device
    Wired,    // a physical wired device
    Virtual,  // a bridge, tunnel or container link (docker, veth, virbr, br-, tun, tap, wg)
    Loopback,
};

struct NetInterface {
    QString name;             // "wlp2s0", "en0", ...
    QString ipv4;             // dotted IPv4 address; empty when the entry carries none
    bool up = true;
    NetInterfaceKind kind = NetInterfaceKind::Other;
    QString hardwareAddress;  // "aa:bb:cc:dd:ee:ff" when known
    QString netmask;          // dotted IPv4 netmask of `ipv4`; empty when unknown
    bool running = true;      // the link is up (carrier present), not only switched on
    QString ipv6;             // an IPv6 address; entries that carry one have no `ipv4`
};

// Where the facts come from. The platform layer installs the real source at start-up; tests
// install their own.
class HostFactsSource {
public:
    virtual ~HostFactsSource() = default;
    // Every interface address of the machine, in the system's own order.
    virtual std::vector<NetInterface> interfaces() const = 0;
    // The current Wi-Fi network's name, when a Wi-Fi device reports one.
    virtual std::optional<QString> wifiSsid() const = 0;
    // The machine's model name, empty when it cannot be read.
    virtual QString hardwareModel() const = 0;
};

namespace hostfacts {

// Tells an interface's kind from its name alone (used where the system gives no better fact).
bool isVirtualName(const QString& name);

// The client's own IPv4 address: the Mac names first (bridge100, en0, en1, en2, en3), then Wi-Fi
// devices, then physical wired devices, then the first other interface that is neither loopback,
// bridge, tunnel nor container link. Logs each step as the client always has.
std::optional<QString> selectMineIPAddress(const std::vector<NetInterface>& interfaces);

// True when some interface that is up carries a usable IPv4 address (not loopback, not 0.0.0.0).
bool hasValidAddress(const std::vector<NetInterface>& interfaces);

// The first Wi-Fi device's name, or "" when there is none.
QString wifiInterfaceName(const std::vector<NetInterface>& interfaces);

// The Wi-Fi name when known; otherwise "Wi-Fi" when the Wi-Fi device has an address, "Ethernet"
// when only another interface has one, and "" without any valid address.
QString currentSSID(const std::optional<QString>& ssid, const std::vector<NetInterface>& interfaces);

bool isConnectWIFI(const std::optional<QString>& ssid, const std::vector<NetInterface>& interfaces);

// The primary physical interface's hardware address as 12 lower-case hex digits without colons,
// or "0:0:0:0:0:0" when there is no such interface or its address is unreadable.
QString mineMacAddress(const std::vector<NetInterface>& interfaces);

} // namespace hostfacts
} // namespace quorix
