#pragma once
// Socket helpers shared by every server and socket of the receiver library.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace quorix::airplay {

// Makes a TCP or UDP socket bound to `address` (IPv4 dotted text; null or "" for any address) on
// *port (0: the system chooses), with address reuse; writes the bound port back. Returns the socket,
// or -1 with errno kept.
int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp, const char* address = nullptr);

// The raw address bytes of a socket address: 4 for IPv4 (also for an IPv4-mapped IPv6 address),
// 16 for IPv6, none (and length 0) for any other family. Points into `sa`.
const unsigned char* netutils_get_address(const sockaddr_storage* sa, int* length);

// "a.b.c.d" for the first four bytes of an address (size >= 16).
void netutils_format_ipv4(const unsigned char* address, int length, char* out, std::size_t size);

// Closes `fd` when it is valid and sets it to -1.
void netutils_close(int& fd);

} // namespace quorix::airplay
