#pragma once
// The RTSP receiver: answers the peer's challenge, optionally checks Digest credentials, sets up
// the RTP audio part of a connection for an audio stream, announces the mirror-stream port for a
// screen stream, and reports stream events through the callback table. Sockets and parsing are
// the HTTP server core's (httpd_s); every request of every connection runs on its one thread.
#include "receiver/httpd.h"
#include "receiver/logger.h"
#include "receiver/raop_callbacks.h"
#include "receiver/raop_rtp.h"
#include "receiver/rsakey.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace quorix::airplay {

inline constexpr unsigned short RAOP_DEFAULT_PORT = 51040;
inline constexpr unsigned short RAOP_DEFAULT_MIRROR_PORT = 51030;
inline constexpr int RAOP_MAX_HWADDR_LEN = 6;
inline constexpr int RAOP_MAX_PASSWORD_LEN = 64;

struct raop_s {
    raop_callbacks_s callbacks;
    logger_s* logger = nullptr;
    httpd_s* httpd = nullptr;
    rsakey_s* rsakey = nullptr;
    unsigned char hwaddr[RAOP_MAX_HWADDR_LEN] = {};
    int hwaddr_len = 0;
    char password[RAOP_MAX_PASSWORD_LEN + 1] = {};
    unsigned short mirror_port = RAOP_DEFAULT_MIRROR_PORT; // announced by SETUP of type 110
    std::string listen_address;                              // empty: every interface
    std::mutex mutex;                                        // start, stop and the fields they set
    // The bytes received on the screen streams so far (the mirror-stream server's), or none.
    std::uint64_t (*stream_activity)(void* context) = nullptr;
    void* stream_activity_context = nullptr;
};

struct raop_conn_s {
    raop_s* raop = nullptr;
    raop_rtp_s* rtp = nullptr;
    unsigned char local[16] = {};
    int local_len = 0;
    unsigned char remote[16] = {};
    int remote_len = 0;
    char nonce[33] = {};
    bool screen_stream = false; // a SETUP of the peer's screen, not yet torn down
};

// None when slot 7, 8 or 9 is empty, `max_clients` is outside 1..99, or the key cannot be read.
raop_s* raop_init(int max_clients, const raop_callbacks_s* callbacks, const char* pemkey);
void raop_set_log_level(raop_s* raop, int level);
void raop_set_log_callback(raop_s* raop, logger_callback_t callback, void* context);
// The port SETUP of type 110 announces (the mirror-stream server's; 51030 unless set).
void raop_set_mirror_port(raop_s* raop, unsigned short port);
// 1 started, 0 already running, -1 hardware address longer than 6 bytes or password longer than
// 64 characters, else the server's -1 (socket) or -2 (listen). *port 0 lets the system choose and
// receives the bound port. `address`: the IPv4 address to listen on, null for every interface.
int raop_start(raop_s* raop, unsigned short* port, const char* hwaddr, int hwaddrlen, const char* password,
               const char* address = nullptr);
int raop_is_running(raop_s* raop);
// Who may open an RTSP connection (IPv4 text); null lets everyone in. May change while running:
// open connections of a peer no longer let in are closed within the check interval.
void raop_set_peer_filter(raop_s* raop, httpd_peer_filter_t filter, void* context);
// Connections with nothing received for `idle_timeout_ms` (0: never) are closed, looked over every
// `check_interval_ms`. A connection's activity is what its RTSP socket and its audio sockets
// receive, and for one that set up the peer's screen, what `stream_activity` counts (set before
// start), so that neither a live audio nor a live screen stream is ever cut.
void raop_set_idle_timeout(raop_s* raop, int idle_timeout_ms, int check_interval_ms);
void raop_set_stream_activity(raop_s* raop, std::uint64_t (*stream_activity)(void* context), void* context);
void raop_stop(raop_s* raop);
void raop_destroy(raop_s* raop);

// "type" and "audioFormat" of the first dictionary in "streams" of a SETUP or TEARDOWN body (a
// binary property list); zeros for anything else.
struct raop_setup_stream_s {
    std::uint64_t type = 0;
    std::uint64_t audio_format = 0;
};
raop_setup_stream_s raop_read_setup_stream(const char* data, int length);

// The server callbacks (exposed for tests that drive a connection without sockets).
void* conn_init(void* opaque, const unsigned char* local, int locallen, const unsigned char* remote, int remotelen);
void raop_handle_request(void* conn, http_request* request, http_response** response);
void raop_conn_destroy(void* conn);
std::uint64_t raop_conn_activity(void* conn);

} // namespace quorix::airplay
