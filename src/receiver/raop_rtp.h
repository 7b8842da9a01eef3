#pragma once
// The RTP audio part of one RTSP connection: control, timing and data sockets on ports the system
// chooses, one thread that reorders and decodes the packets (raop_buffer_s) and hands PCM chunks
// to the audio callbacks, and the stream parameters the RTSP side sets (volume, flush, metadata,
// cover art, progress), acted on by that thread.
//
// Datagrams are accepted only from the RTSP peer's address given at init.
#include "receiver/logger.h"
#include "receiver/raop_buffer.h"
#include "receiver/raop_callbacks.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorix::airplay {

inline constexpr int RAOP_NO_FLUSH = -42;

struct raop_rtp_s {
    logger_s* logger = nullptr;
    raop_callbacks_s callbacks;
    raop_buffer_s* buffer = nullptr;

    bool running = false;
    bool thread_ended = true;

    float volume = 0.0f;
    bool volume_pending = false;
    std::vector<unsigned char> metadata;
    std::vector<unsigned char> coverart;
    unsigned int progress_start = 0, progress_curr = 0, progress_end = 0;
    bool progress_pending = false;
    int pending_flush = RAOP_NO_FLUSH;

    std::thread thread;
    std::mutex lock; // guards every field above

    unsigned char remote[16] = {};
    int remote_len = 0;
    std::string bind_address; // local address for the sockets; empty for any

    unsigned short peer_control_port = 0, peer_timing_port = 0;
    int control_socket = -1, timing_socket = -1, data_socket = -1;
    unsigned short control_port = 0, timing_port = 0, data_port = 0;
    int kind = 2;

    std::atomic<unsigned long> dropped_foreign { 0 }; // datagrams from other hosts
    std::atomic<std::uint64_t> received_bytes { 0 };  // from the peer, on any of the three sockets
};

// `remote`: the RTSP peer's address bytes (4 for IPv4); `bind_address`: IPv4 text or null for any.
raop_rtp_s* raop_rtp_init(logger_s* logger, const raop_callbacks_s* callbacks, int kind, const unsigned char* remote,
                          int remote_len, const char* bind_address = nullptr);
void raop_rtp_start(raop_rtp_s* rtp, int use_udp, unsigned short control_rport, unsigned short timing_rport,
                    unsigned short* control_lport, unsigned short* timing_lport, unsigned short* data_lport);
void raop_rtp_set_volume(raop_rtp_s* rtp, float volume);
void raop_rtp_set_metadata(raop_rtp_s* rtp, const char* data, int datalen);
void raop_rtp_set_coverart(raop_rtp_s* rtp, const char* data, int datalen);
void raop_rtp_set_progress(raop_rtp_s* rtp, unsigned int start, unsigned int curr, unsigned int end);
void raop_rtp_flush(raop_rtp_s* rtp, int next_seq);
void raop_rtp_stop(raop_rtp_s* rtp);
void raop_rtp_destroy(raop_rtp_s* rtp);

} // namespace quorix::airplay
