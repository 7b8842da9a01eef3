#pragma once
// The multi-connection server under the RTSP receiver: one thread accepts connections, reads
// them, parses requests (one message at a time, so pipelined requests are answered in order),
// calls the handler for each complete request and sends the response it builds.
//
// Every check interval (1 s unless set) the thread also looks over its open connections: one whose
// peer the peer filter no longer lets in (the session ended, or another receiver is current) is
// closed, and so is one idle for the idle time-out (60 s unless set). Bytes received on the
// connection count as activity, and so does any change of what `conn_activity` answers for it
// (the bytes its other sockets received: its audio, its screen stream), so a live stream is never
// taken for an idle connection.
#include "receiver/http_request.h"
#include "receiver/http_response.h"
#include "receiver/logger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorix::airplay {

struct httpd_callbacks_s {
    void* opaque = nullptr;
    void* (*conn_init)(void* opaque, const unsigned char* local, int local_len, const unsigned char* remote,
                       int remote_len) = nullptr;
    void (*conn_handle)(void* conn, http_request* request, http_response** response) = nullptr;
    void (*conn_free)(void* conn) = nullptr;
    // Optional: a count that changes whenever the connection's other sockets receive something.
    std::uint64_t (*conn_activity)(void* conn) = nullptr;
};

inline constexpr int HTTPD_IDLE_TIMEOUT_MS = 60000;
inline constexpr int HTTPD_CHECK_INTERVAL_MS = 1000;

// Decides whether a peer may connect (its IPv4 address as text); a refused peer's connection is
// closed at once.
using httpd_peer_filter_t = bool (*)(void* context, const char* ip);

struct httpd_connection_s {
    bool connected = false;
    int socket = -1;
    void* user_data = nullptr;
    http_request* request = nullptr;
    char ip[32] = {};                                   // the peer's IPv4 text
    std::chrono::steady_clock::time_point last_activity; // last bytes received on any of its sockets
    std::uint64_t seen_activity = 0;                     // conn_activity's answer at the last look
};

struct httpd_s {
    logger_s* logger = nullptr;
    httpd_callbacks_s callbacks;
    int max_connections = 0;
    int open_connections = 0;
    std::vector<httpd_connection_s> connections;

    bool running = false;
    bool thread_ended = true;
    std::thread thread;
    std::mutex lock; // guards running and thread_ended

    int server_fd = -1;
    int wake_fd = -1; // wakes the thread for a stop

    std::mutex peer_filter_lock; // the filter may change while the thread runs
    httpd_peer_filter_t peer_filter = nullptr;
    void* peer_filter_context = nullptr;

    std::atomic<int> idle_timeout_ms { HTTPD_IDLE_TIMEOUT_MS }; // 0: no idle time-out
    std::atomic<int> check_interval_ms { HTTPD_CHECK_INTERVAL_MS };
};

httpd_s* httpd_init(logger_s* logger, const httpd_callbacks_s* callbacks, int max_connections);
void httpd_set_peer_filter(httpd_s* httpd, httpd_peer_filter_t filter, void* context);
// The idle time-out (0: none) and how often open connections are looked over, in milliseconds.
void httpd_set_idle_timeout(httpd_s* httpd, int idle_timeout_ms, int check_interval_ms);
// 1 started, 0 already running, -1 socket not made or bound, -2 listen failed. *port 0 lets the
// system choose and receives the bound port. `address`: IPv4 text to listen on, null for any.
int httpd_start(httpd_s* httpd, unsigned short* port, const char* address = nullptr);
int httpd_is_running(httpd_s* httpd);
void httpd_stop(httpd_s* httpd);
void httpd_destroy(httpd_s* httpd);

} // namespace quorix::airplay
