/*
 * Lists the machine's network interfaces with their addresses and kind, and passes on the Wi-Fi
 * name and hardware model from other classes. interfaces() walks one getifaddrs list three times:
 * for hardware addresses, for the names that have IPv4, and then to build the entries. kindOf()
 * classifies each entry by the files in its sysfs folder.
 */
#include "platform/linux/LinuxHostFacts.h"

#include "platform/api/PlatformInfo.h"
#include "platform/linux/WifiMonitor.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>

namespace quorix::platform {

LinuxHostFacts::LinuxHostFacts(QString sysClassNet)
    : sysClassNet_(std::move(sysClassNet))
{
}

// The order of the tests decides. Virtual comes before the hardware tests, and wireless before
// wired, because a Wi-Fi card has a device link too and would otherwise count as wired.
NetInterfaceKind LinuxHostFacts::kindOf(const QString& name, bool loopback) const
{
    if (loopback)
        return NetInterfaceKind::Loopback;
    const QString dir = sysClassNet_ + QLatin1Char('/') + name;
    if (hostfacts::isVirtualName(name) || QFileInfo::exists(dir + QStringLiteral("/bridge"))
        || QFileInfo::exists(dir + QStringLiteral("/tun_flags")))
        return NetInterfaceKind::Virtual;
    if (QFileInfo::exists(dir + QStringLiteral("/wireless")) || QFileInfo::exists(dir + QStringLiteral("/phy80211")))
        return NetInterfaceKind::Wireless;
    if (QFileInfo::exists(dir + QStringLiteral("/device")))
        return NetInterfaceKind::Wired;
    return NetInterfaceKind::Other;
}

std::vector<NetInterface> LinuxHostFacts::interfaces() const
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};

    // Hardware addresses come as separate AF_PACKET entries.
    std::map<QString, QString> macs;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // Link addresses of other lengths are skipped, so such an interface gets no hardware
        // address.
        if (ll->sll_halen != 6)
            continue;
        QString mac;
        // Two hex digits per byte with colons between: 0x02, 0x0a, ... gives "02:0a:...".
        for (int i = 0; i < 6; ++i)
            mac += QStringLiteral("%1%2").arg(i ? ":" : "").arg(uint(ll->sll_addr[i]), 2, 16, QLatin1Char('0'));
        macs[QString::fromUtf8(a->ifa_name)] = mac;
    }

    // Collected ahead of the last pass, since a packet entry may come before the IPv4 entry of the
    // same interface.
    std::map<QString, bool> hasV4;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            hasV4[QString::fromUtf8(a->ifa_name)] = true;

    // One entry per IPv4 or IPv6 address, and one address-less entry for each interface without
    // an IPv4 address (so that its hardware address is still known), in the system's order.
    std::vector<NetInterface> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        const QString name = QString::fromUtf8(a->ifa_name);
        const int family = a->ifa_addr->sa_family;
        // An interface with one IPv4 and one IPv6 address gives two entries; one without any
        // address gives a single entry from its packet record.
        if (family != AF_INET && family != AF_INET6 && !(family == AF_PACKET && !hasV4.count(name)))
            continue;
        NetInterface i;
        i.name = name;
        i.up = a->ifa_flags & IFF_UP;
        i.running = a->ifa_flags & IFF_RUNNING;
        i.kind = kindOf(name, a->ifa_flags & IFF_LOOPBACK);
        if (const auto m = macs.find(name); m != macs.end())
            i.hardwareAddress = m->second;
        if (family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                i.ipv4 = QString::fromLatin1(text);
            // The netmask pointer may be null, so it is checked before its family is read.
            if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET) {
                const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
                if (inet_ntop(AF_INET, &mask->sin_addr, text, sizeof text))
                    i.netmask = QString::fromLatin1(text);
            }
        } else if (family == AF_INET6) {
            char text[INET6_ADDRSTRLEN] = {};
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (!inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text))
                continue;
            i.ipv6 = QString::fromLatin1(text);
        }
        out.push_back(std::move(i));
    }
    // The names and addresses were copied into Qt strings, so nothing in the result points into
    // the freed list.
    freeifaddrs(list);
    return out;
}

std::optional<QString> LinuxHostFacts::wifiSsid() const
{
    return WifiMonitor().currentSsid();
}

QString LinuxHostFacts::hardwareModel() const
{
    return PlatformInfo::hardwareModel();
}

} // namespace quorix::platform
