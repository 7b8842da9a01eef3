#pragma once
// Facts about this computer's network: which address the client calls its own, whether it is on
// Wi-Fi, the Wi-Fi name and the hardware address. The choices are pure functions over a list of
// interfaces, so that every rule can be checked over a table; the list itself comes from a
// HostFactsSource (the platform layer's real one reads getifaddrs and /sys/class/net).
#include "platform/api/NetInterfaces.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorix {

namespace hostfacts {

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
