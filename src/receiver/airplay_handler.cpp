/*
 * Reassembles a byte stream into header-plus-payload units using one fixed buffer per connection.
 * Bytes arrive either through airplay_handler_data, which copies them, or through space and
 * commit, which let the caller read straight into the buffer; both end in cutUnits. It delivers
 * the complete units and shifts the unfinished rest to the front, so the buffer begins with a
 * header between calls.
 */
#include "receiver/airplay_handler.h"

#include "protocol/VideoPacketHeader.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cstring>

namespace quorix::airplay {
namespace {

constexpr std::size_t kHeader = VideoPacketHeader::kSize;
// The buffer and the header's size limit must match: in a smaller buffer an accepted unit could
// fill all the space and still be incomplete.
static_assert(DATA_MEMORY_LEN == VideoPacketHeader::kMaxUnitSize);

// Hands on every complete unit at the front of the buffer, then moves what is left to the front.
int cutUnits(airplay_handler_s* h, const char* ip)
{
    unsigned char* buf = h->buffer.get();
    std::size_t pos = 0;
    int result = 0;
    while (h->data_length - pos >= kHeader) {
        const auto header = VideoPacketHeader::decode(buf + pos, h->data_length - pos);
        // Read as signed, so a length with its top bit set becomes negative and is refused below.
        const std::int32_t length = std::int32_t(header->payloadLength);
        if (length < 0 || !header->payloadFits()) {
            airplay_print(h->logger, LOGGER_ERR,
                          fmt::format("unit length {} (type {}) cannot be served; closing the connection\n", length,
                                      int(std::int16_t(header->type))));
            result = -1;
            break;
        }
        const std::size_t held = h->data_length - pos;
        if (length == 0) {
            if (held < kHeader + 1)
                break; // an empty unit is dropped once a byte of the next one is here
            pos += kHeader;
            continue;
        }
        // An incomplete unit stays put, and its header is decoded again on the next commit.
        if (held < kHeader + std::size_t(length))
            break;
        // Without a callback the unit is still stepped over, so the stream keeps moving.
        if (h->callbacks != nullptr && h->callbacks->video_process_data)
            h->callbacks->video_process_data(ip, buf + pos + kHeader, length, int(std::int16_t(header->type)));
        pos += kHeader + std::size_t(length);
    }
    // This also runs after a refused unit: those before it are gone, its header is now at the
    // front, and a further commit would fail again. The regions can overlap, hence memmove.
    if (pos > 0) {
        std::memmove(buf, buf + pos, h->data_length - pos);
        h->data_length -= pos;
    }
    return result;
}

} // namespace

airplay_handler_s* airplay_handler_create(const raop_callbacks_s* callbacks, logger_s* logger)
{
    auto* h = new airplay_handler_s;
    // The 2 MiB are left uninitialised; just the first data_length bytes are ever read.
    h->buffer = std::make_unique_for_overwrite<unsigned char[]>(DATA_MEMORY_LEN);
    // The table is borrowed, not copied, and must outlive the handler.
    h->callbacks = callbacks;
    h->logger = logger;
    return h;
}

void airplay_handler_destroy(airplay_handler_s* handler)
{
    delete handler;
}

int airplay_handler_data(airplay_handler_s* h, const char* ip, const unsigned char* data, int length)
{
    if (h == nullptr || ip == nullptr) {
        airplay_print(nullptr, LOGGER_ERR, "AirPlay Handler or Request ip is NULL\n");
        return 0;
    }
    if (data == nullptr || length <= 0) {
        airplay_print(h->logger, LOGGER_ERR,
                      fmt::format(" data_length + bytes_length > DATA_MEMORY_LEN  {},data_length {}\n", length,
                                  h->data_length));
        return 0;
    }
    // Complete units leave the buffer as soon as they are cut, and a pending unit always fits, so
    // appending in pieces never overflows.
    std::size_t offset = 0;
    // Input larger than the free space goes in piece by piece, each commit making room for the
    // next. If no room is left, the call fails instead of looping forever.
    while (offset < std::size_t(length)) {
        std::size_t available = 0;
        unsigned char* space = airplay_handler_space(h, &available);
        const std::size_t take = std::min(available, std::size_t(length) - offset);
        if (take == 0)
            return -1;
        std::memcpy(space, data + offset, take);
        offset += take;
        if (airplay_handler_commit(h, ip, take) < 0)
            return -1;
    }
    return 0;
}

// The pointer is good only until the next commit, which moves the held bytes and so the start of
// the free space.
unsigned char* airplay_handler_space(airplay_handler_s* h, std::size_t* available)
{
    *available = DATA_MEMORY_LEN - h->data_length;
    return h->buffer.get() + h->data_length;
}

int airplay_handler_commit(airplay_handler_s* h, const char* ip, std::size_t length)
{
    // The cap keeps data_length inside the buffer even if the caller reports more than it was
    // offered.
    h->data_length += std::min(length, DATA_MEMORY_LEN - h->data_length);
    return cutUnits(h, ip);
}

} // namespace quorix::airplay
