#pragma once
// Who listens on a TCP port of this host (in the calling thread's network namespace), read from the
// kernel's socket tables without running any program.
#include <cstdint>

namespace quorix::platform {

struct TcpPortListeners {
    bool listened = false; // some socket listens on the port (IPv4 or IPv6, any local address)
    bool byThisProcess = false; // one of those sockets is this process's
};

TcpPortListeners tcpPortListeners(uint16_t port);

} // namespace quorix::platform
