#pragma once
// Questions about this computer's own network interfaces: the IPv4 address the client has on the
// receivers' network, whether the computer shares its connection as a hotspot, and where the
// discovery probe goes. Every answer is a pure function of an interface list (so the rules can be
// checked over tables); the overloads without a list read the host-fact source afresh each call.
//
// Interface classes, by name and kind:
// - usable: an IPv4 address, up and running, not loopback, not link-local (169.254.x.x);
// - "bridge": names beginning with "bridge" (the interfaces of connection sharing);
// - "en": names beginning with "en", "eth" or "wl", and any other Wi-Fi or physical wired device.
// Container and libvirt bridges (docker0, virbr0, br-…) belong to neither class.
#include "model/HostFacts.h"

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace quorix {

class QXNet {
public:
    QXNet() = delete;
    using Interfaces = std::vector<NetInterface>;

    static bool isBridgeInterface(const NetInterface& i);
    static bool isEnInterface(const NetInterface& i);
    static bool isUsableIPv4(const NetInterface& i);

    // The address of the first usable "bridge" interface, else of the first usable "en" one.
    static std::optional<QString> getDeviceIPAddresses(const Interfaces& interfaces);
    // "<name>/ipv4" and "<name>/ipv6" to address, for every interface that is up (loopback too).
    static QMap<QString, QString> getIPAddresses(const Interfaces& interfaces);
    // True when a key of getIPAddresses contains "bridge".
    static bool flagWithOpenHotSpot(const Interfaces& interfaces);
    // The directed broadcast address (address | ~netmask) of the interface getDeviceIPAddresses
    // chooses.
    static std::optional<QString> getBroadcastAddress(const Interfaces& interfaces);
    // The discovery probe's destination: a.b.c.15 of the client's address when a hotspot bridge
    // is the chosen interface, else the chosen interface's broadcast address, else
    // "255.255.255.255".
    static QString broadcastDestination(const Interfaces& interfaces);
    // The IPv4 address of the usable interface with exactly that name.
    static std::optional<QString> getIPForInterfaceName(const QString& name, const Interfaces& interfaces);

    // Checks no road of the client uses, kept for completeness.
    static bool containIP(const QString& text);
    static bool isWiFiEnabled(const Interfaces& interfaces);
    static bool areFirstThreeSegmentsEqualForIP(const QString& a, const QString& b);

    // The same questions over the host's current interfaces.
    static Interfaces currentInterfaces();
    static std::optional<QString> getDeviceIPAddresses();
    static QMap<QString, QString> getIPAddresses();
    static bool flagWithOpenHotSpot();
    static std::optional<QString> getBroadcastAddress();
    static std::optional<QString> getIPForInterfaceName(const QString& name);

    // Computes the probe destination over the current interfaces, stores it as DataManage's
    // `boardcastIp`, logs it and returns it. Main thread.
    static QString refreshBroadcastIP();
};

} // namespace quorix
