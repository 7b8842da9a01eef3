#pragma once
// The multi-connection server under the RTSP receiver: one thread accepts connections, reads
// them, parses requests (one message at a time, so pipelined requests are answered in order),
// calls the handler for each complete request and sends the response it builds.
#include "receiver/http_request.h"
#include "receiver/http_response.h"
#include "receiver/logger.h"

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
};

// Decides whether a peer may connect (its IPv4 address as text); a refused peer's connection is
// closed at once.
using httpd_peer_filter_t = bool (*)(void* context, const char* ip);

struct httpd_connection_s {
    bool connected = false;
    int socket = -1;
    void* user_data = nullptr;
    http_request* request = nullptr;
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
};

httpd_s* httpd_init(logger_s* logger, const httpd_callbacks_s* callbacks, int max_connections);
void httpd_set_peer_filter(httpd_s* httpd, httpd_peer_filter_t filter, void* context);
// 1 started, 0 already running, -1 socket not made or bound, -2 listen failed. *port 0 lets the
// system choose and receives the bound port. `address`: IPv4 text to listen on, null for any.
int httpd_start(httpd_s* httpd, unsigned short* port, const char* address = nullptr);
int httpd_is_running(httpd_s* httpd);
void httpd_stop(httpd_s* httpd);
void httpd_destroy(httpd_s* httpd);

} // namespace quorix::airplay
