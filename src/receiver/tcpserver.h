#pragma once
// The mirror-stream server: one thread, up to 8 connections, each cut into units by its own
// airplay_handler_s. While 8 connections are open the listening socket is not watched, so a
// ninth waits in the listen queue.
//
// Every check interval (1 s unless set) the thread looks over its connections: one whose peer the
// peer filter no longer lets in (the session ended, or another receiver is current) is closed, and
// so is one that received nothing for the idle time-out (60 s unless set). A live stream sends
// pictures many times a second, so only a dead one is ever idle that long.
#include "receiver/airplay_handler.h"
#include "receiver/logger.h"
#include "receiver/raop_callbacks.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorix::airplay {

inline constexpr int TCPSERVER_MAX_CONNECTIONS = 8;

struct tcpserver_connection_s {
    bool in_use = false;
    int fd = -1;
    char ip[32] = {};
    airplay_handler_s* handler = nullptr;
    std::chrono::steady_clock::time_point last_activity; // last bytes received
};

inline constexpr int TCPSERVER_IDLE_TIMEOUT_MS = 60000;
inline constexpr int TCPSERVER_CHECK_INTERVAL_MS = 1000;

// Decides whether a peer may stream to us (its IPv4 address as text); a refused peer's connection
// is closed at once.
using tcpserver_peer_filter_t = bool (*)(void* context, const char* ip);

struct tcpserver_s {
    int server_fd = -1;
    unsigned short port = 0; // after start: the bound port
    std::atomic<bool> stop { false };
    const raop_callbacks_s* handler_context = nullptr;
    std::thread thread;
    std::mutex mutex; // start and stop
    int connection_count = 0;
    std::array<tcpserver_connection_s, TCPSERVER_MAX_CONNECTIONS> connections;

    logger_s* logger = nullptr; // null: diagnostics on standard output
    std::string address;        // empty: every interface
    int wake_fd = -1;
    std::mutex peer_filter_lock; // the filter may change while the thread runs
    tcpserver_peer_filter_t peer_filter = nullptr;
    void* peer_filter_context = nullptr;

    std::atomic<int> idle_timeout_ms { TCPSERVER_IDLE_TIMEOUT_MS }; // 0: no idle time-out
    std::atomic<int> check_interval_ms { TCPSERVER_CHECK_INTERVAL_MS };
    std::atomic<std::uint64_t> received_bytes { 0 }; // over all connections, ever
};

tcpserver_s* tcpserver_create(unsigned short port, const raop_callbacks_s* handler_context);
void tcpserver_set_logger(tcpserver_s* server, logger_s* logger);
void tcpserver_set_peer_filter(tcpserver_s* server, tcpserver_peer_filter_t filter, void* context);
// The idle time-out (0: none) and how often open connections are looked over, in milliseconds.
void tcpserver_set_idle_timeout(tcpserver_s* server, int idle_timeout_ms, int check_interval_ms);
// The bytes received on all connections so far (any thread): a stream's sign of life.
std::uint64_t tcpserver_received_bytes(tcpserver_s* server);
// Opens, binds (to `address`, IPv4 text or null for any) and listens, and starts the thread.
// 1 started, 0 already running, -1 bind, -2 address reuse, -3 listen, -4 thread failed; each failure
// is also printed.
int tcpserver_start(tcpserver_s* server, const char* address = nullptr);
int tcpserver_is_running(tcpserver_s* server);
void tcpserver_stop(tcpserver_s* server);
void tcpserver_destroy(tcpserver_s* server);
void tcpserver_close_connection(tcpserver_s* server, int slot);

} // namespace quorix::airplay
