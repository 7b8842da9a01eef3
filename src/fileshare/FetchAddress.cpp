/*
 * Tells whether an address may be fetched from, as a reason for refusal or an empty string. The
 * address is first brought to one plain form, then tested against the special ranges and last
 * against each of this computer's interfaces, whose addresses go through the same conversion so
 * that both sides compare alike.
 */
#include "fileshare/FetchAddress.h"

namespace quorix::fileshare {

namespace {

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) as the IPv4 address it is.
QHostAddress plain(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    QHostAddress copy = address;
    // Without its scope, fe80::1%en0 becomes the same value as fe80::1.
    copy.setScopeId(QString());
    return copy;
}

} // namespace

QString fetchRefusal(const QHostAddress& address, const std::vector<NetInterface>& own)
{
    const QHostAddress a = plain(address);
    if (a.isNull())
        return QStringLiteral("it is not an address");
    // Covers the whole 0.x.x.x block, not just 0.0.0.0.
    if (a.protocol() == QAbstractSocket::IPv4Protocol && (a.toIPv4Address() >> 24) == 0)
        return QStringLiteral("it is the unspecified address");
    if (a == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("it is the unspecified address");
    if (a.isLoopback())
        return QStringLiteral("it is a loopback address");
    if (a.isLinkLocal())
        return QStringLiteral("it is a link-local address");
    if (a.isMulticast() || a.isBroadcast())
        return QStringLiteral("it is not the address of one host");
    for (const NetInterface& i : own) {
        for (const QString& text : {i.ipv4, i.ipv6}) {
            if (!text.isEmpty() && plain(QHostAddress(text)) == a)
                return QStringLiteral("it is this computer's own address");
        }
        // The broadcast address of a subnet this computer is on.
        const QHostAddress ip(i.ipv4), mask(i.netmask);
        if (a.protocol() == QAbstractSocket::IPv4Protocol && ip.protocol() == QAbstractSocket::IPv4Protocol
            && mask.protocol() == QAbstractSocket::IPv4Protocol && mask.toIPv4Address() != 0xffffffffu
            && mask.toIPv4Address() != 0xfffffffeu
            && a.toIPv4Address() == (ip.toIPv4Address() | ~mask.toIPv4Address()))
            return QStringLiteral("it is not the address of one host");
    }
    return {};
}

} // namespace quorix::fileshare
