/*
 * Makes bound sockets and turns socket addresses into raw bytes or text. netutils_init_socket goes
 * through creation, options, bind and reading the port back; a step that fails after creation goes
 * through one exit that closes the descriptor. Listening or receiving on the socket is left to the
 * caller.
 */
#include "receiver/netutils.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorix::airplay {

int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp, const char* address)
{
    const int family = use_ipv6 ? AF_INET6 : AF_INET;
    const int type = (use_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    int fd = ::socket(family, type, 0);
    if (fd < 0)
        return -1;

    auto fail = [&fd] {
        // close may overwrite errno, so the cause of the failure is put back after it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    };

    sockaddr_storage ss {};
    socklen_t len = 0;
    const int one = 1;
    if (use_ipv6) {
        // Keeps IPv4 traffic off the IPv6 socket, so that an IPv4 socket can be bound to the same
        // port number beside it.
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) < 0)
            return fail();
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(*port);
        // inet_pton returns 0 for malformed text without setting errno, so the reason is set by
        // hand.
        if (address != nullptr && *address != '\0' && ::inet_pton(AF_INET6, address, &sin6->sin6_addr) != 1) {
            errno = EINVAL;
            return fail();
        }
        len = sizeof(sockaddr_in6);
    } else {
        // A failure here is only reported, since bind can still succeed without address reuse.
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
            std::printf("set resume address failed...\n");
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(*port);
        if (address != nullptr && *address != '\0' && ::inet_pton(AF_INET, address, &sin->sin_addr) != 1) {
            errno = EINVAL;
            return fail();
        }
        len = sizeof(sockaddr_in);
    }

    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) {
        const int saved = errno;
        std::printf("------error------here------port:%d--------server_fd:%d-------\n", int(*port), fd);
        std::printf("bind error reason:%s\n", std::strerror(saved));
        std::fflush(stdout);
        errno = saved;
        return fail();
    }

    // With port 0 the number is known only after bind. getsockname reads len as the buffer size
    // and writes the address size back, so it is set to the full size again first.
    len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0)
        return fail();
    *port = ntohs(use_ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

const unsigned char* netutils_get_address(const sockaddr_storage* sa, int* length)
{
    if (sa->ss_family == AF_INET) {
        *length = 4;
        return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    }
    if (sa->ss_family == AF_INET6) {
        const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(a6)) {
            *length = 4;
            return reinterpret_cast<const unsigned char*>(a6) + 12;
        }
        *length = 16;
        return reinterpret_cast<const unsigned char*>(a6);
    }
    *length = 0;
    return nullptr;
}

void netutils_format_ipv4(const unsigned char* address, int length, char* out, std::size_t size)
{
    // With no usable address the text becomes empty, unless the buffer has no room even for the
    // terminator.
    if (address == nullptr || length < 4) {
        if (size > 0)
            out[0] = '\0';
        return;
    }
    std::snprintf(out, size, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// Takes the descriptor by reference, so the caller's own variable becomes -1 and a second call
// closes nothing.
void netutils_close(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace quorix::airplay
