/*
 * Converts between numeric text, raw kernel addresses and the sockaddr_storage that SocketAddress
 * holds. parse and fromRaw fill the storage together with its length; host and port read it back
 * according to the family stored in it. Ports are kept in network byte order inside and handed out
 * in host order.
 */
#include "platform/linux/SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace quorix::net::detail {

std::optional<SocketAddress> SocketAddress::parse(const QString& host, quint16 port)
{
    SocketAddress a;
    const QByteArray text = host.trimmed().toLatin1();
    if (text.isEmpty()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    // inet_pton returns 1 only for a complete valid address, so "::1" fails here and is taken by
    // the IPv6 try below, while "localhost" fails both and gives nullopt.
    if (inet_pton(AF_INET, text.constData(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET6, text.constData(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

SocketAddress SocketAddress::fromRaw(const sockaddr* addr, socklen_t len)
{
    SocketAddress a;
    // Clamped, so that a longer length cannot make the copy run past the storage.
    a.length = std::min<socklen_t>(len, sizeof a.storage);
    std::memcpy(&a.storage, addr, a.length);
    return a;
}

QString SocketAddress::host() const
{
    // Sized for the longer IPv6 text; left zeroed, it gives "" for a family other than these two.
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

quint16 SocketAddress::port() const
{
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

} // namespace quorix::net::detail
