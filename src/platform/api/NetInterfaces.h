#pragma once
// The network interfaces of this computer as the platform reports them, and where they come from.
// The rules that choose among them live with the process-wide state (model/HostFacts.h).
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
    QString name {};          // "wlp2s0", "en0", ...
    QString ipv4 {};          // dotted IPv4 address; empty when the entry carries none
    bool up = true;
    NetInterfaceKind kind = NetInterfaceKind::Other;
    QString hardwareAddress {}; // "aa:bb:cc:dd:ee:ff" when known
    QString netmask {};       // dotted IPv4 netmask of `ipv4`; empty when unknown
    bool running = true;      // the link is up (carrier present), not only switched on
    QString ipv6 {};          // an IPv6 address; entries that carry one have no `ipv4`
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

// Tells an interface's kind from its name alone (used where the system gives no better fact):
// bridges, tunnels and container links.
inline bool isVirtualName(const QString& name)
{
    for (const char* prefix : {"docker", "veth", "virbr", "br-", "tun", "tap", "wg", "vnet", "lxc", "lxdbr", "podman", "cni", "flannel", "zt"}) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace hostfacts
} // namespace quorix
