#pragma once
// The receiver service: the RTSP receiver and the mirror-stream server started, stopped and
// destroyed together, and the application's callback record (_tag_IFPCallBack) behind the
// library's callback table. The application gets video as stream 0 (the peer's screen) or 1 (the
// room camera) with a flag (0 a codec-configuration block, 1 a frame), audio as kind 1 (accepted,
// not played), 2 (the peer's sound, decoded) or 4 (the room microphone, raw PCM).
//
// Create, start, stop and destroy run on one thread (the main thread); the callbacks run on the
// library's threads and may not keep the bytes they are given past the call.
#include "receiver/raop.h"
#include "receiver/raop_callbacks.h"
#include "receiver/tcpserver.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorix::airplay {

// The application's callbacks; `ctx` is handed back to each.
struct _tag_IFPCallBack {
    void* ctx = nullptr;
    void (*on_video_data)(int stream, const unsigned char* data, int length, int flag, void* ctx, const char* ip) = nullptr;
    void (*on_preview_exit)(const char* ip, void* ctx) = nullptr;
    void* (*on_audio_init)(void* ctx, void* context2, int bits, int channels, int rate, const char* ip, int kind) = nullptr;
    void (*on_audio_data)(void* ctx, void* context2, void* session, const char* ip, const void* data, int length,
                          int kind) = nullptr;
    void (*on_audio_stop)(void* ctx, void* context2, void* session, const char* ip, int kind) = nullptr;
};

enum : int { kVideoStreamScreen = 0, kVideoStreamCamera = 1 };

// A configuration block of the peer's screen must be shorter than this to be handed on.
inline constexpr int kMaxScreenConfigurationLength = 1024;

struct airplay_raopservice_config_s {
    unsigned short rtsp_port = RAOP_DEFAULT_PORT;
    unsigned short mirror_port = RAOP_DEFAULT_MIRROR_PORT;
    int max_clients = 48;
    int log_level = 8; // every message of the library
    std::array<std::uint8_t, RAOP_MAX_HWADDR_LEN> hwaddr{};
    std::string pem_key;
    std::string address; // empty: every IPv4 address
    // A connection on either port that received nothing on any of its sockets (RTSP, audio, screen
    // stream) for this long is closed; open connections are looked over every check interval,
    // which also closes those of a peer the filter no longer lets in.
    int idle_timeout_ms = 60000;
    int check_interval_ms = 1000;
};

struct airplay_raopservice_s {
    raop_s* raop = nullptr; // none when it could not be made
    tcpserver_s* tcpserver = nullptr;
    raop_callbacks_s callbacks;
    std::mutex mutex; // start and stop
    airplay_raopservice_config_s config;
    unsigned short rtsp_port = 0; // after start: the bound ports
};

airplay_raopservice_s* airplay_raopservice_create(const _tag_IFPCallBack* ifp, const airplay_raopservice_config_s& config);
// 1 when both servers listen, else 0 (each failure printed).
int airplay_raopservice_start(airplay_raopservice_s* service);
void airplay_raopservice_stop(airplay_raopservice_s* service);
void airplay_raopservice_destroy(airplay_raopservice_s* service);
// Who may connect to either server (IPv4 text); null lets everyone in. The servers ask again for
// their open connections every check interval and close those of a peer no longer let in.
void airplay_raopservice_set_peer_filter(airplay_raopservice_s* service, bool (*filter)(void* context, const char* ip),
                                         void* context);
// The bound mirror-stream port (0 when not listening).
unsigned short airplay_raopservice_mirror_port(airplay_raopservice_s* service);

void airplay_raop_log_callback(void* context, int level, const char* text);
// Slot 6: hands a mirror-stream unit to the application's record by its type.
void video_process_data(const char* ip, const unsigned char* data, int length, int type);

} // namespace quorix::airplay
