#pragma once
// The 32-slot reorder buffer of one audio stream. Packets land in the slot of their sequence
// number (mod 32) and leave in sequence order; a missing packet leaves as a slot of silence once a
// later one is here, a late one is dropped, and a jump of 32 or more starts the buffer afresh.
// Sequence numbers are compared as signed 16-bit differences, so they wrap from 65,535 to 0.
#include "receiver/aac_eld.h"
#include "receiver/logger.h"

#include <array>
#include <cstdint>
#include <memory>

namespace quorix::airplay {

inline constexpr int RAOP_BUFFER_LENGTH = 32;
inline constexpr int RAOP_PCM_CAPACITY = 2048;
inline constexpr int RAOP_PACKET_MAX = 32768;
inline constexpr int RAOP_RTP_HEADER = 12;

struct raop_buffer_entry_s {
    bool filled = false;
    unsigned char rtp_flags = 0;
    unsigned char rtp_type = 0;
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    int pcm_capacity = RAOP_PCM_CAPACITY;
    int pcm_length = 0;
    unsigned char* pcm = nullptr; // points into raop_buffer_s::pcm_area
};

struct raop_buffer_s {
    logger_s* logger = nullptr;
    aac_eld_decoder_s* decoder = nullptr; // kind 2 only
    bool undecodable = false; // kind 2 without a decoder (no fdk-aac): packets give no sound
    bool empty = true;
    std::uint16_t next_seq = 0;
    std::uint16_t newest_seq = 0;
    std::array<raop_buffer_entry_s, RAOP_BUFFER_LENGTH> entries;
    std::unique_ptr<unsigned char[]> pcm_area; // 32 x 2,048 bytes, one allocation
};

// None when the AAC-ELD decoder of kind 2 cannot be opened.
raop_buffer_s* raop_buffer_init(logger_s* logger, int kind);
void raop_buffer_destroy(raop_buffer_s* buffer);
// 1 stored, 0 dropped (late or duplicate), -1 bad length (below 12 or above 32,768).
int raop_buffer_queue(raop_buffer_s* buffer, const unsigned char* data, int datalen, int use_seqnum);
// The next chunk of PCM in sequence order (borrowed until its slot is reused), or none.
const void* raop_buffer_dequeue(raop_buffer_s* buffer, int* length, int no_resend);
// Clears every slot; `next_seq` in 0..65535 sets the next expected number, anything else empties.
void raop_buffer_flush(raop_buffer_s* buffer, int next_seq);

} // namespace quorix::airplay
