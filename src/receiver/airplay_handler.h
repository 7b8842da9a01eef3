#pragma once
// Cuts one mirror-stream connection's bytes back into units: a 128-byte header (payload length,
// type) and its payload, back to back. Each complete unit goes to slot 6 of the callback table
// (video_process_data) with the peer's address; the payload is borrowed until the call returns.
//
// A header whose length is negative or larger than the buffer can hold cannot be served: the
// handler reports it and the caller closes the connection. Zero-length units are skipped.
#include "receiver/logger.h"
#include "receiver/raop_callbacks.h"

#include <cstddef>
#include <memory>

namespace quorix::airplay {

inline constexpr std::size_t DATA_MEMORY_LEN = 2097152;

struct airplay_handler_s {
    std::unique_ptr<unsigned char[]> buffer; // DATA_MEMORY_LEN bytes
    std::size_t data_length = 0;             // bytes held
    const raop_callbacks_s* callbacks = nullptr;
    logger_s* logger = nullptr;
};

airplay_handler_s* airplay_handler_create(const raop_callbacks_s* callbacks, logger_s* logger = nullptr);
void airplay_handler_destroy(airplay_handler_s* handler);

// Appends received bytes and hands on every unit that is complete. 0, or -1 when the stream
// carries a unit that cannot be served (the connection must be closed).
int airplay_handler_data(airplay_handler_s* handler, const char* ip, const unsigned char* data, int length);

// Reading straight into the handler: the free space (at least 1 byte while a unit is pending),
// then airplay_handler_commit with the number of bytes written there.
unsigned char* airplay_handler_space(airplay_handler_s* handler, std::size_t* available);
int airplay_handler_commit(airplay_handler_s* handler, const char* ip, std::size_t length);

} // namespace quorix::airplay
