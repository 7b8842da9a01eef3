/*
 * Picks one interface from a list and derives from it the client address, the broadcast address
 * and the probe destination, so the three agree when they are given the same list. Addresses are
 * parsed into host-order integers for the range tests and the mask arithmetic, then formatted back
 * to text. refreshBroadcastIP runs this chain over the current interfaces and leaves the result in
 * DataManage, the one lasting change made here.
 */
#include "discovery/QXNet.h"

#include "base/Log.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"

#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>

namespace quorix {
namespace {

std::optional<uint32_t> parseIPv4(const QString& text)
{
    in_addr a{};
    if (text.isEmpty() || inet_pton(AF_INET, text.toLatin1().constData(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

QString formatIPv4(uint32_t v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xff).arg((v >> 8) & 0xff).arg(v & 0xff);
}

// The first usable "bridge" interface, else the first usable "en" one.
const NetInterface* chosenInterface(const QXNet::Interfaces& interfaces)
{
    // The first usable "en" is only remembered, because a "bridge" later in the list still wins:
    // en0 followed by bridge100 gives bridge100. The returned pointer points into the caller's
    // list and is valid only as long as that list is.
    const NetInterface* en = nullptr;
    for (const NetInterface& i : interfaces) {
        if (!QXNet::isUsableIPv4(i))
            continue;
        if (QXNet::isBridgeInterface(i))
            return &i;
        if (!en && QXNet::isEnInterface(i))
            en = &i;
    }
    return en;
}

} // namespace

bool QXNet::isBridgeInterface(const NetInterface& i)
{
    return i.name.startsWith(QLatin1String("bridge"));
}

bool QXNet::isEnInterface(const NetInterface& i)
{
    // These exclusions must come before the prefix test, or a virtual device whose name begins
    // with "en" or "eth" would be accepted by its name.
    if (isBridgeInterface(i) || i.kind == NetInterfaceKind::Virtual || i.kind == NetInterfaceKind::Loopback
        || hostfacts::isVirtualName(i.name))
        return false;
    for (const char* prefix : {"en", "eth", "wl"})
        if (i.name.startsWith(QLatin1String(prefix)))
            return true;
    return i.kind == NetInterfaceKind::Wireless || i.kind == NetInterfaceKind::Wired;
}

bool QXNet::isUsableIPv4(const NetInterface& i)
{
    const auto address = parseIPv4(i.ipv4);
    // The 127 test looks at the address itself, so a loopback address is refused even when the
    // interface's kind says something else.
    return address && i.up && i.running && i.kind != NetInterfaceKind::Loopback && (*address >> 24) != 127
        && (*address >> 16) != 0xa9fe; // 169.254/16
}

std::optional<QString> QXNet::getDeviceIPAddresses(const Interfaces& interfaces)
{
    if (const NetInterface* i = chosenInterface(interfaces))
        return i->ipv4;
    return std::nullopt;
}

QMap<QString, QString> QXNet::getIPAddresses(const Interfaces& interfaces)
{
    // An interface adds at most one key, as its IPv6 address is used only when it has no IPv4 one.
    // Link-local addresses are kept, and of two entries with the same key the later replaces the
    // earlier.
    QMap<QString, QString> out;
    for (const NetInterface& i : interfaces) {
        if (!i.up)
            continue;
        if (!i.ipv4.isEmpty())
            out.insert(QStringLiteral("%1/%2").arg(i.name, QStringLiteral("ipv4")), i.ipv4);
        else if (!i.ipv6.isEmpty())
            out.insert(QStringLiteral("%1/%2").arg(i.name, QStringLiteral("ipv6")), i.ipv6);
    }
    return out;
}

bool QXNet::flagWithOpenHotSpot(const Interfaces& interfaces)
{
    const QMap<QString, QString> addresses = getIPAddresses(interfaces);
    for (auto it = addresses.keyBegin(); it != addresses.keyEnd(); ++it)
        if (it->contains(QLatin1String("bridge")))
            return true;
    return false;
}

std::optional<QString> QXNet::getBroadcastAddress(const Interfaces& interfaces)
{
    const NetInterface* i = chosenInterface(interfaces);
    if (!i)
        return std::nullopt;
    const auto address = parseIPv4(i->ipv4);
    const auto mask = parseIPv4(i->netmask);
    if (!address || !mask)
        return std::nullopt;
    return formatIPv4(*address | ~*mask);
}

QString QXNet::broadcastDestination(const Interfaces& interfaces)
{
    // The host .15 of the hotspot subnet is where receivers on a shared connection listen; it is
    // used only when the hotspot bridge is the interface actually chosen, since a bridge flag
    // alone (an IPv6-only or idle bridge) would send the probe to a stray host of another subnet.
    const NetInterface* chosen = chosenInterface(interfaces);
    if (flagWithOpenHotSpot(interfaces) && chosen && isBridgeInterface(*chosen)) {
        const QStringList parts = chosen->ipv4.split(QLatin1Char('.'));
        if (parts.size() == 4)
            return QStringList{parts[0], parts[1], parts[2], QStringLiteral("15")}.join(QLatin1Char('.'));
        return QStringLiteral("255.255.255.255");
    }
    return getBroadcastAddress(interfaces).value_or(QStringLiteral("255.255.255.255"));
}

std::optional<QString> QXNet::getIPForInterfaceName(const QString& name, const Interfaces& interfaces)
{
    for (const NetInterface& i : interfaces)
        if (i.name == name && isUsableIPv4(i))
            return i.ipv4;
    return std::nullopt;
}

bool QXNet::containIP(const QString& text)
{
    // The pattern is not anchored and counts digits only, so an address inside a longer text
    // matches and octets above 255 do too.
    static const QRegularExpression dotted(QStringLiteral("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}"));
    return dotted.match(text).hasMatch() && !text.contains(QLatin1String("0.0.0.0"));
}

bool QXNet::isWiFiEnabled(const Interfaces& interfaces)
{
    int count = 0;
    for (const NetInterface& i : interfaces)
        if (i.up && i.name == QLatin1String("en0"))
            ++count;
    const bool open = count >= 2;
    QX_LOGI("{}", open ? "open" : "unopen");
    return open;
}

bool QXNet::areFirstThreeSegmentsEqualForIP(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    // Segments are compared as text, and a string with fewer than four of them, such as an empty
    // one, gives false.
    return pa.size() >= 4 && pb.size() >= 4 && pa.mid(0, 3) == pb.mid(0, 3);
}

QXNet::Interfaces QXNet::currentInterfaces()
{
    // Without a source the list is empty, and the address questions then answer nullopt.
    const auto source = QuorixGlobal::hostFactsSource();
    return source ? source->interfaces() : Interfaces{};
}

// Each of these overloads takes its own snapshot. Callers whose answers must agree with each other
// should call currentInterfaces once and pass that list.
std::optional<QString> QXNet::getDeviceIPAddresses() { return getDeviceIPAddresses(currentInterfaces()); }
QMap<QString, QString> QXNet::getIPAddresses() { return getIPAddresses(currentInterfaces()); }
bool QXNet::flagWithOpenHotSpot() { return flagWithOpenHotSpot(currentInterfaces()); }
std::optional<QString> QXNet::getBroadcastAddress() { return getBroadcastAddress(currentInterfaces()); }
std::optional<QString> QXNet::getIPForInterfaceName(const QString& name) { return getIPForInterfaceName(name, currentInterfaces()); }

QString QXNet::refreshBroadcastIP()
{
    const QString destination = broadcastDestination(currentInterfaces());
    DataManage::sharedDataManage().setBoardcastIp(destination);
    QX_LOGI("broadcastAddress = {}", destination);
    return destination;
}

} // namespace quorix
