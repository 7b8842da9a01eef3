#pragma once
// The operating system's TCP and UDP sockets behind platform/api's interfaces, run by the socket
// reactor's thread (SocketReactor.h).
#include "platform/api/AsyncSocket.h"
#include "platform/api/AsyncUdpSocket.h"

#include <memory>

namespace quorix::net {

std::shared_ptr<AsyncSocket> makeLinuxTcpSocket(AsyncSocketDelegate* delegate, DelegateQueue queue);
std::shared_ptr<AsyncUdpSocket> makeLinuxUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue);

} // namespace quorix::net
