#include "receiver/raop_rtp.h"

#include "receiver/netutils.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorix::airplay {
namespace {

constexpr int kPollMs = 5;
constexpr unsigned char kRetransmitType = 0x56;

struct Events {
    bool volume = false;
    float volumeValue = 0;
    bool flush = false;
    int flushSeq = 0;
    std::vector<unsigned char> metadata;
    std::vector<unsigned char> coverart;
    bool progress = false;
    unsigned int start = 0, curr = 0, end = 0;
    bool running = false;
};

Events takeEvents(raop_rtp_s* rtp)
{
    Events ev;
    std::lock_guard lock(rtp->lock);
    ev.running = rtp->running;
    if (rtp->volume_pending) {
        ev.volume = true;
        ev.volumeValue = rtp->volume;
        rtp->volume_pending = false;
    }
    if (rtp->pending_flush != RAOP_NO_FLUSH) {
        ev.flush = true;
        ev.flushSeq = rtp->pending_flush;
        rtp->pending_flush = RAOP_NO_FLUSH;
    }
    ev.metadata.swap(rtp->metadata);
    ev.coverart.swap(rtp->coverart);
    if (rtp->progress_pending) {
        ev.progress = true;
        ev.start = rtp->progress_start;
        ev.curr = rtp->progress_curr;
        ev.end = rtp->progress_end;
        rtp->progress_pending = false;
    }
    return ev;
}

// Acts on the pending parameters outside the lock; false when the part no longer runs.
bool processEvents(raop_rtp_s* rtp, void* session)
{
    const Events ev = takeEvents(rtp);
    const raop_callbacks_s& cb = rtp->callbacks;
    if (ev.volume && cb.audio_set_volume)
        cb.audio_set_volume(cb.context2, session, ev.volumeValue);
    if (ev.flush) {
        raop_buffer_flush(rtp->buffer, ev.flushSeq);
        if (cb.audio_flush)
            cb.audio_flush(cb.context2, session);
    }
    if (!ev.metadata.empty() && cb.audio_set_metadata)
        cb.audio_set_metadata(cb.context2, session, ev.metadata.data(), int(ev.metadata.size()));
    if (!ev.coverart.empty() && cb.audio_set_coverart)
        cb.audio_set_coverart(cb.context2, session, ev.coverart.data(), int(ev.coverart.size()));
    if (ev.progress && cb.audio_set_progress)
        cb.audio_set_progress(cb.context2, session, ev.start, ev.curr, ev.end);
    return ev.running;
}

// Receives one datagram; its length (0 on error, or when it came from a host other than the peer).
int receiveFrom(raop_rtp_s* rtp, int fd, unsigned char* packet, char* sourceText, std::size_t sourceSize)
{
    sockaddr_storage from {};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, packet, RAOP_PACKET_MAX, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0)
        return 0;
    int addrLen = 0;
    const unsigned char* addr = netutils_get_address(&from, &addrLen);
    if (addr == nullptr || addrLen != rtp->remote_len || std::memcmp(addr, rtp->remote, std::size_t(addrLen)) != 0) {
        if (rtp->dropped_foreign.fetch_add(1) == 0)
            logger_log(rtp->logger, LOGGER_WARNING, "Dropping audio datagrams from a host other than the RTSP peer");
        return 0;
    }
    rtp->received_bytes.fetch_add(std::uint64_t(n));
    if (sourceText != nullptr)
        netutils_format_ipv4(addr, addrLen, sourceText, sourceSize);
    return int(n);
}

void drain(raop_rtp_s* rtp, void* session, const char* ip)
{
    const raop_callbacks_s& cb = rtp->callbacks;
    int length = 0;
    while (const void* pcm = raop_buffer_dequeue(rtp->buffer, &length, 1))
        cb.audio_process(cb.context, cb.context2, session, ip, pcm, length, rtp->kind);
}

void udpThread(raop_rtp_s* rtp)
{
    const raop_callbacks_s& cb = rtp->callbacks;
    char ip[32] = "";
    void* session = cb.audio_init(cb.context, cb.context2, 16, 2, 44100, ip, rtp->kind);
    std::vector<unsigned char> packet(RAOP_PACKET_MAX);

    for (;;) {
        if (!processEvents(rtp, session))
            break;
        pollfd fds[3] = { { rtp->control_socket, POLLIN, 0 }, { rtp->timing_socket, POLLIN, 0 },
                          { rtp->data_socket, POLLIN, 0 } };
        const int ready = ::poll(fds, 3, kPollMs);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0) {
            const int n = receiveFrom(rtp, rtp->control_socket, packet.data(), nullptr, 0);
            if (n >= RAOP_RTP_HEADER) {
                const unsigned type = packet[1] & 0x7f;
                logger_log(rtp->logger, LOGGER_DEBUG, "Got control packet of type 0x{:02x}", type);
                if (type == kRetransmitType && n - 4 >= RAOP_RTP_HEADER) {
                    raop_buffer_queue(rtp->buffer, packet.data() + 4, n - 4, 1);
                    drain(rtp, session, ip);
                }
            }
        }
        // Each wake-up takes one datagram from every socket that has one, so a flood on one of
        // them never starves the others.
        if (fds[1].revents != 0) {
            if (receiveFrom(rtp, rtp->timing_socket, packet.data(), nullptr, 0) > 0)
                logger_log(rtp->logger, LOGGER_INFO, "Would have timing packet in queue");
        }
        if (fds[2].revents != 0) {
            const int n = receiveFrom(rtp, rtp->data_socket, packet.data(), ip, sizeof ip);
            if (n >= RAOP_RTP_HEADER) {
                raop_buffer_queue(rtp->buffer, packet.data(), n, 1);
                drain(rtp, session, ip);
            }
        }
    }
    logger_log(rtp->logger, LOGGER_INFO, "Exiting UDP RAOP thread");
    cb.audio_destroy(cb.context, cb.context2, session, ip, rtp->kind);
}

} // namespace

raop_rtp_s* raop_rtp_init(logger_s* logger, const raop_callbacks_s* callbacks, int kind, const unsigned char* remote,
                          int remote_len, const char* bind_address)
{
    if (callbacks == nullptr || !callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy)
        return nullptr;
    if (remote == nullptr || remote_len <= 0 || remote_len > 16)
        return nullptr;
    raop_buffer_s* buffer = raop_buffer_init(logger, kind);
    if (buffer == nullptr)
        return nullptr;
    auto* rtp = new raop_rtp_s;
    rtp->logger = logger;
    rtp->callbacks = *callbacks;
    rtp->buffer = buffer;
    rtp->kind = kind;
    std::memcpy(rtp->remote, remote, std::size_t(remote_len));
    rtp->remote_len = remote_len;
    if (bind_address != nullptr)
        rtp->bind_address = bind_address;
    return rtp;
}

void raop_rtp_start(raop_rtp_s* rtp, int use_udp, unsigned short control_rport, unsigned short timing_rport,
                    unsigned short* control_lport, unsigned short* timing_lport, unsigned short* data_lport)
{
    std::lock_guard lock(rtp->lock);
    if (rtp->running || !rtp->thread_ended)
        return;
    rtp->peer_control_port = control_rport;
    rtp->peer_timing_port = timing_rport;
    *control_lport = *timing_lport = *data_lport = 0;
    if (!use_udp)
        return;
    const char* address = rtp->bind_address.empty() ? nullptr : rtp->bind_address.c_str();
    unsigned short cport = 0, tport = 0, dport = 0;
    rtp->control_socket = netutils_init_socket(&cport, 0, 1, address);
    rtp->timing_socket = netutils_init_socket(&tport, 0, 1, address);
    rtp->data_socket = netutils_init_socket(&dport, 0, 1, address);
    if (rtp->control_socket < 0 || rtp->timing_socket < 0 || rtp->data_socket < 0) {
        netutils_close(rtp->control_socket);
        netutils_close(rtp->timing_socket);
        netutils_close(rtp->data_socket);
        logger_log(rtp->logger, LOGGER_INFO, "Initializing sockets failed");
        return;
    }
    rtp->control_port = cport;
    rtp->timing_port = tport;
    rtp->data_port = dport;
    *control_lport = cport;
    *timing_lport = tport;
    *data_lport = dport;
    rtp->running = true;
    rtp->thread_ended = false;
    rtp->thread = std::thread(udpThread, rtp);
}

void raop_rtp_set_volume(raop_rtp_s* rtp, float volume)
{
    volume = std::clamp(volume, -144.0f, 0.0f);
    std::lock_guard lock(rtp->lock);
    rtp->volume = volume;
    rtp->volume_pending = true;
}

void raop_rtp_set_metadata(raop_rtp_s* rtp, const char* data, int datalen)
{
    if (data == nullptr || datalen <= 0)
        return;
    std::lock_guard lock(rtp->lock);
    rtp->metadata.assign(data, data + datalen);
}

void raop_rtp_set_coverart(raop_rtp_s* rtp, const char* data, int datalen)
{
    if (data == nullptr || datalen <= 0)
        return;
    std::lock_guard lock(rtp->lock);
    rtp->coverart.assign(data, data + datalen);
}

void raop_rtp_set_progress(raop_rtp_s* rtp, unsigned int start, unsigned int curr, unsigned int end)
{
    std::lock_guard lock(rtp->lock);
    rtp->progress_start = start;
    rtp->progress_curr = curr;
    rtp->progress_end = end;
    rtp->progress_pending = true;
}

void raop_rtp_flush(raop_rtp_s* rtp, int next_seq)
{
    std::lock_guard lock(rtp->lock);
    rtp->pending_flush = next_seq;
}

void raop_rtp_stop(raop_rtp_s* rtp)
{
    {
        std::lock_guard lock(rtp->lock);
        if (!rtp->running)
            return;
        rtp->running = false;
    }
    if (rtp->thread.joinable())
        rtp->thread.join();
    netutils_close(rtp->control_socket);
    netutils_close(rtp->timing_socket);
    netutils_close(rtp->data_socket);
    raop_buffer_flush(rtp->buffer, -1);
    std::lock_guard lock(rtp->lock);
    rtp->thread_ended = true;
}

void raop_rtp_destroy(raop_rtp_s* rtp)
{
    if (rtp == nullptr)
        return;
    raop_rtp_stop(rtp);
    raop_buffer_destroy(rtp->buffer);
    delete rtp;
}

} // namespace quorix::airplay
