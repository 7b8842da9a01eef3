#pragma once
// Numeric IPv4/IPv6 socket addresses for the socket facility. Internal to src/platform/net.
#include <QString>

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

namespace quorix::net::detail {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* raw() { return reinterpret_cast<sockaddr*>(&storage); }

    // A numeric address; "" gives the IPv4 wildcard. Names are not looked up.
    static std::optional<SocketAddress> parse(const QString& host, quint16 port);
    static SocketAddress fromRaw(const sockaddr* addr, socklen_t len);
    QString host() const;
    quint16 port() const;
};

} // namespace quorix::net::detail
