#include "receiver/raop_buffer.h"

#include <algorithm>
#include <cstring>

namespace quorix::airplay {
namespace {

// Largest decoded frame we accept from the decoder, in 16-bit samples (ample for one ELD frame).
constexpr int kDecodeScratchSamples = 4096;

int seqDiff(std::uint16_t a, std::uint16_t b)
{
    return std::int16_t(std::uint16_t(a - b));
}

void clearEntries(raop_buffer_s* b)
{
    for (auto& e : b->entries) {
        e.filled = false;
        e.pcm_length = 0;
    }
}

} // namespace

raop_buffer_s* raop_buffer_init(logger_s* logger, int kind)
{
    auto* b = new raop_buffer_s;
    b->logger = logger;
    if (kind == 2) {
        // Without the decoder (fdk-aac not installed, said once by the opener) the stream still
        // runs, in silence, so that the rest of the session is not refused with it.
        b->decoder = aac_eld_decoder_open();
        b->undecodable = b->decoder == nullptr;
    }
    // Not cleared: a slot is read only as far as it was written (or silenced) since.
    b->pcm_area = std::make_unique_for_overwrite<unsigned char[]>(std::size_t(RAOP_BUFFER_LENGTH) * RAOP_PCM_CAPACITY);
    for (int i = 0; i < RAOP_BUFFER_LENGTH; ++i)
        b->entries[std::size_t(i)].pcm = b->pcm_area.get() + std::size_t(i) * RAOP_PCM_CAPACITY;
    return b;
}

void raop_buffer_destroy(raop_buffer_s* b)
{
    if (b == nullptr)
        return;
    aac_eld_decoder_close(b->decoder);
    delete b;
}

int raop_buffer_queue(raop_buffer_s* b, const unsigned char* data, int datalen, int use_seqnum)
{
    if (data == nullptr || datalen < RAOP_RTP_HEADER || datalen > RAOP_PACKET_MAX)
        return -1;
    const std::uint16_t seq = use_seqnum ? std::uint16_t((data[2] << 8) | data[3]) : b->next_seq;

    if (!b->empty && seqDiff(seq, b->next_seq) < 0)
        return 0;
    if (!b->empty && seqDiff(seq, b->next_seq) >= RAOP_BUFFER_LENGTH) {
        clearEntries(b);
        b->next_seq = seq;
        b->newest_seq = std::uint16_t(seq - 1);
    }
    raop_buffer_entry_s& e = b->entries[seq % RAOP_BUFFER_LENGTH];
    if (e.filled && e.seq == seq)
        return 0;

    e.filled = true;
    e.rtp_flags = data[0];
    e.rtp_type = data[1];
    e.seq = seq;
    e.timestamp = (std::uint32_t(data[4]) << 24) | (std::uint32_t(data[5]) << 16) | (std::uint32_t(data[6]) << 8) | data[7];
    e.ssrc = (std::uint32_t(data[8]) << 24) | (std::uint32_t(data[9]) << 16) | (std::uint32_t(data[10]) << 8) | data[11];

    const unsigned char* payload = data + RAOP_RTP_HEADER;
    const int payloadLength = datalen - RAOP_RTP_HEADER;
    if (b->decoder != nullptr) {
        // Decode into scratch space the decoder may fill as it likes, then keep what fits a slot.
        std::int16_t scratch[kDecodeScratchSamples];
        int produced = 0;
        aac_eld_decoder_decode(b->decoder, scratch, kDecodeScratchSamples, &produced, payload, payloadLength);
        e.pcm_length = std::min(produced, e.pcm_capacity);
        std::memcpy(e.pcm, scratch, std::size_t(e.pcm_length));
    } else if (b->undecodable) {
        e.pcm_length = 0;
    } else {
        if (payloadLength > e.pcm_capacity)
            logger_log(b->logger, LOGGER_WARNING, "Raw audio payload of {} bytes cut to {}", payloadLength, e.pcm_capacity);
        e.pcm_length = std::min(payloadLength, e.pcm_capacity);
        std::memcpy(e.pcm, payload, std::size_t(e.pcm_length));
    }

    if (b->empty) {
        b->next_seq = seq;
        b->newest_seq = seq;
        b->empty = false;
    }
    if (seqDiff(seq, b->newest_seq) > 0)
        b->newest_seq = seq;
    return 1;
}

const void* raop_buffer_dequeue(raop_buffer_s* b, int* length, int no_resend)
{
    *length = 0;
    if (b->empty || seqDiff(b->next_seq, b->newest_seq) > 0)
        return nullptr;
    raop_buffer_entry_s& e = b->entries[b->next_seq % RAOP_BUFFER_LENGTH];
    if (!no_resend && !e.filled && seqDiff(b->newest_seq, b->next_seq) < RAOP_BUFFER_LENGTH)
        return nullptr;
    ++b->next_seq;
    if (e.filled && e.seq == std::uint16_t(b->next_seq - 1)) {
        e.filled = false;
        *length = e.pcm_length;
        e.pcm_length = 0;
        return e.pcm;
    }
    // Lost: a slot of silence in its place.
    e.filled = false;
    std::memset(e.pcm, 0, std::size_t(e.pcm_capacity));
    *length = e.pcm_capacity;
    return e.pcm;
}

void raop_buffer_flush(raop_buffer_s* b, int next_seq)
{
    clearEntries(b);
    if (next_seq < 0 || next_seq > 0xffff) {
        b->empty = true;
        return;
    }
    b->next_seq = std::uint16_t(next_seq);
    b->newest_seq = std::uint16_t(next_seq - 1);
}

} // namespace quorix::airplay
