#pragma once
// The status codes a cast reports from its control session to the coordinator's delegate.
#include <cstdint>
#include <functional>

namespace quorix {

enum MirrorStatusCode : std::int32_t {
    MIRROR_SOCKET_CONNECT_SUCCESS = 0,
    MIRROR_SOCKET_CLOSE_BY_ERROR = -1,
    MIRROR_SOCKET_CLOSE_BY_TIMEOUT = -6,
    MIRROR_SOCKET_CLOSE_BY_SERVEREXIT = -7,
    MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT = -8,
};

// Takes a status code; shared by a session and the links it starts.
using MirrorMonitorBlock = std::function<void(std::int32_t)>;

} // namespace quorix
