/*
 * Answers questions about the computer's network from a list of interfaces passed in, without
 * asking the system itself or keeping state between calls. The address choice first folds the list
 * into one record for each interface name, then walks ranked rules until one matches; the other
 * answers scan the list directly. An ssid that is known and not empty settles the Wi-Fi questions
 * before the interfaces are looked at. Within a rule the first match wins, so the order of the
 * list affects the results.
 */
#include "model/HostFacts.h"

#include "base/Log.h"

#include <QStringList>

#include <array>

namespace quorix::hostfacts {
namespace {

bool usableAddress(const NetInterface& i)
{
    return i.up && !i.ipv4.isEmpty() && i.ipv4 != QLatin1String("127.0.0.1") && i.ipv4 != QLatin1String("0.0.0.0");
}

bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p)))
            return true;
    return false;
}

// Interface name → address, in the order the names first appeared; a later address of the same
// interface replaces the earlier one.
struct Recorded {
    // The three lists run in parallel: one index names the same interface in each, so they must
    // grow and change together.
    QStringList names;
    QList<QString> addresses;
    QList<NetInterfaceKind> kinds;

    void record(const NetInterface& i)
    {
        const qsizetype at = names.indexOf(i.name);
        if (at >= 0) {
            addresses[at] = i.ipv4;
            kinds[at] = i.kind;
            return;
        }
        names.append(i.name);
        addresses.append(i.ipv4);
        kinds.append(i.kind);
    }
};

} // namespace

std::optional<QString> selectMineIPAddress(const std::vector<NetInterface>& interfaces)
{
    Recorded rec;
    for (const NetInterface& i : interfaces) {
        if (!usableAddress(i))
            continue;
        rec.record(i);
        QX_LOGI("QuorixGlobal getMineIPAddress: Found interface {} with IP {}", i.name, i.ipv4);
    }

    // Yields an index into rec, not an address, so that the final log line can show both name and
    // address. The order of the blocks is the ranking.
    auto chosen = [&]() -> std::optional<qsizetype> {
        struct Named { const char* name; const char* message; };
        static const std::array<Named, 5> macNames{{
            {"bridge100", "QuorixGlobal getMineIPAddress: Selected bridge100 (hotspot) with IP {}"},
            {"en0", "QuorixGlobal getMineIPAddress: Selected en0 (WiFi) with IP {}"},
            {"en1", "QuorixGlobal getMineIPAddress: Selected en1 (wired) with IP {}"},
            {"en2", "QuorixGlobal getMineIPAddress: Selected en2 (wired) with IP {}"},
            {"en3", "QuorixGlobal getMineIPAddress: Selected en3 (wired) with IP {}"},
        }};
        // The table's order decides, not the system's: en0 is taken even when en1 was recorded
        // before it.
        for (const Named& n : macNames) {
            const qsizetype at = rec.names.indexOf(QLatin1String(n.name));
            if (at >= 0) {
                QX_LOGI(fmt::runtime(n.message), rec.addresses[at]);
                return at;
            }
        }
        // Linux names: a Wi-Fi device first, then a physical wired one, each in the system's order.
        for (const auto& [kind, label] : {std::pair{NetInterfaceKind::Wireless, "WiFi"}, std::pair{NetInterfaceKind::Wired, "wired"}}) {
            // All names are tried for one kind before the next kind starts, so a wlan0 recorded
            // after a wired eth0 still wins.
            for (qsizetype at = 0; at < rec.names.size(); ++at) {
                if (rec.kinds[at] == kind && !isVirtualName(rec.names[at])) {
                    QX_LOGI("QuorixGlobal getMineIPAddress: Selected {} ({}) with IP {}", rec.names[at], label, rec.addresses[at]);
                    return at;
                }
            }
        }
        for (qsizetype at = 0; at < rec.names.size(); ++at) {
            const QString& name = rec.names[at];
            // bridge100 was already taken by the name table, so the bridge prefix drops only
            // others, such as bridge0.
            if (startsWithAny(name, {"lo", "bridge", "utun"}) || isVirtualName(name)
                || rec.kinds[at] == NetInterfaceKind::Virtual || rec.kinds[at] == NetInterfaceKind::Loopback)
                continue;
            QX_LOGI("QuorixGlobal getMineIPAddress: Selected interface {} with IP {} (fallback)", name, rec.addresses[at]);
            return at;
        }
        return std::nullopt;
    }();

    if (!chosen) {
        QX_LOGI("QuorixGlobal getMineIPAddress: No valid IP address found! Available interfaces: ({})", rec.names.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    QX_LOGI("QuorixGlobal getMineIPAddress: Final selected IP = {} (interface: {})", rec.addresses[*chosen], rec.names[*chosen]);
    return rec.addresses[*chosen];
}

bool hasValidAddress(const std::vector<NetInterface>& interfaces)
{
    for (const NetInterface& i : interfaces)
        if (usableAddress(i) && i.kind != NetInterfaceKind::Loopback)
            return true;
    return false;
}

QString wifiInterfaceName(const std::vector<NetInterface>& interfaces)
{
    for (const NetInterface& i : interfaces)
        if (i.kind == NetInterfaceKind::Wireless)
            return i.name;
    return {};
}

QString currentSSID(const std::optional<QString>& ssid, const std::vector<NetInterface>& interfaces)
{
    if (ssid && !ssid->isEmpty())
        return *ssid;
    if (!hasValidAddress(interfaces))
        return {};
    const QString wifi = wifiInterfaceName(interfaces);
    if (!wifi.isEmpty()) {
        // A device may be listed more than once, so its entries are tried until one has a usable
        // address.
        for (const NetInterface& i : interfaces)
            if (i.name == wifi && usableAddress(i))
                return QStringLiteral("Wi-Fi");
    }
    return QStringLiteral("Ethernet");
}

bool isConnectWIFI(const std::optional<QString>& ssid, const std::vector<NetInterface>& interfaces)
{
    if (ssid && !ssid->isEmpty())
        return true;
    // Without an ssid any valid address is enough, so a computer with only a wired link also gets
    // true.
    return hasValidAddress(interfaces);
}

QString mineMacAddress(const std::vector<NetInterface>& interfaces)
{
    auto macOf = [](const NetInterface& i) -> QString {
        const QStringList parts = i.hardwareAddress.split(QLatin1Char(':'));
        if (parts.size() != 6)
            return {};
        QString hex;
        for (const QString& p : parts) {
            bool ok = false;
            const uint byte = p.toUInt(&ok, 16);
            // An empty part fails the conversion, and a part of three digits is refused even when
            // its value fits a byte.
            if (!ok || p.size() > 2 || byte > 0xff)
                return {};
            // Padding keeps the result at 12 digits: 0:1b:2c:3:4:5 becomes 001b2c030405.
            hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        // An all-zero address counts as none, so the search goes on to the next device.
        if (hex == QLatin1String("000000000000"))
            return {};
        return hex;
    };
    // The primary interface is the first physical wired device, else the first Wi-Fi device.
    for (NetInterfaceKind kind : {NetInterfaceKind::Wired, NetInterfaceKind::Wireless}) {
        for (const NetInterface& i : interfaces) {
            // Whether the device is up is not tested, so one without a link can still supply the
            // address.
            if (i.kind != kind || isVirtualName(i.name))
                continue;
            const QString mac = macOf(i);
            if (!mac.isEmpty())
                return mac;
        }
    }
    return QStringLiteral("0:0:0:0:0:0");
}

} // namespace quorix::hostfacts
