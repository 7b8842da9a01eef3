/*
 * Accepts mirror-stream connections and feeds their bytes to one handler per connection, all on a
 * single thread. tcpserver_start opens the listening socket and launches serverThread, which polls
 * a wake descriptor, the listening socket and the open connections, and between waits closes
 * refused or idle peers. The thread works on the connection table without a lock, while settings
 * that other threads change are atomic or, like the peer filter, have their own mutex.
 * tcpserver_stop sets the flag, wakes the poll and joins; the thread closes its sockets on the way
 * out.
 */
#include "receiver/tcpserver.h"

#include "receiver/netutils.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace quorix::airplay {
namespace {

// Upper bound of one poll wait, whatever the check interval is.
constexpr int kPollTimeoutMs = 1005;
constexpr std::size_t kMaxRead = 65536;
// With kMaxRead this caps one connection's turn at 8 * 65536 = 524288 bytes.
constexpr int kReadsPerWake = 8;

void print(tcpserver_s* s, int level, const std::string& text)
{
    airplay_print(s->logger, level, text);
}

using SteadyClock = std::chrono::steady_clock;

// Copies the filter and its context together under the lock, so they always match, then calls the
// filter unlocked so that a slow filter does not hold up tcpserver_set_peer_filter. With no filter
// set, every peer is let in.
bool peerAllowed(tcpserver_s* s, const char* ip)
{
    tcpserver_peer_filter_t filter = nullptr;
    void* filterContext = nullptr;
    {
        std::lock_guard lock(s->peer_filter_lock);
        filter = s->peer_filter;
        filterContext = s->peer_filter_context;
    }
    return filter == nullptr || filter(filterContext, ip);
}

// Closes the connections whose peer may no longer stream to us and those idle for the time-out.
void checkConnections(tcpserver_s* s, SteadyClock::time_point now)
{
    // Read once, so the whole pass uses the same time-out even if it is changed meanwhile.
    const auto idle = std::chrono::milliseconds(s->idle_timeout_ms.load());
    for (int i = 0; i < TCPSERVER_MAX_CONNECTIONS; ++i) {
        const tcpserver_connection_s& c = s->connections[std::size_t(i)];
        if (!c.in_use)
            continue;
        if (!peerAllowed(s, c.ip)) {
            print(s, LOGGER_WARNING, fmt::format("Closing mirror stream from {}: no longer the current receiver\n", c.ip));
            tcpserver_close_connection(s, i);
        } else if (idle.count() > 0 && now - c.last_activity >= idle) {
            print(s, LOGGER_WARNING, fmt::format("Closing mirror stream from {}: nothing received for {} ms\n", c.ip,
                                                 idle.count()));
            tcpserver_close_connection(s, i);
        }
    }
}

// Takes one pending connection per call; if more are queued, the next poll reports the listening
// socket again.
void acceptConnection(tcpserver_s* s)
{
    sockaddr_in peer {};
    socklen_t peerLen = sizeof peer;
    // The accepted socket stays blocking, which is why readConnection passes MSG_DONTWAIT on its
    // repeated reads.
    const int fd = ::accept4(s->server_fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the logging below may change errno before it is tested again.
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
            return;
        // Logged; the server keeps serving. Out of descriptors, wait a moment so the readable
        // listening socket cannot spin the thread.
        print(s, LOGGER_ERR, fmt::format("error happened {}  {}\n", "tcpserver_accept_connection", 80));
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    sockaddr_in local {};
    socklen_t localLen = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) < 0) {
        ::close(fd);
        print(s, LOGGER_ERR, fmt::format("error happened {}  {}\n", "tcpserver_accept_connection", 93));
        return;
    }
    print(s, LOGGER_INFO, fmt::format("Accepted {} client on socket {}\n", "IPv4", fd));
    char ip[32];
    const auto* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    netutils_format_ipv4(a, 4, ip, sizeof ip);
    // Asked before a slot is taken, so a refused peer uses neither a slot nor a handler.
    if (!peerAllowed(s, ip)) {
        print(s, LOGGER_WARNING, fmt::format("Refusing mirror stream from {}\n", ip));
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
    }
    tcpserver_connection_s* slot = nullptr;
    for (auto& c : s->connections) {
        if (!c.in_use) {
            slot = &c;
            break;
        }
    }
    if (slot == nullptr) {
        print(s, LOGGER_INFO, "Max connections reached\n");
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    } else {
        std::snprintf(slot->ip, sizeof slot->ip, "%s", ip);
        slot->in_use = true;
        slot->fd = fd;
        // The idle time starts at the accept, so a peer that connects and sends nothing is timed
        // out too.
        slot->last_activity = SteadyClock::now();
        ++s->connection_count;
        // Belongs to this slot until tcpserver_close_connection destroys it.
        slot->handler = airplay_handler_create(s->handler_context, s->logger);
    }
    print(s, LOGGER_INFO, "############################## new connection ##############################\n");
}

// Reads what the connection has, straight into its assembly buffer. A read that fills the whole
// request is followed by another without waiting (up to kReadsPerWake), so a fast stream costs
// one wait per several reads; the other connections get their turn after that.
void readConnection(tcpserver_s* s, int index)
{
    tcpserver_connection_s& c = s->connections[std::size_t(index)];
    for (int round = 0; round < kReadsPerWake; ++round) {
        std::size_t available = 0;
        unsigned char* space = airplay_handler_space(c.handler, &available);
        const std::size_t wanted = std::min(available, kMaxRead);
        // The first read needs no flag because poll has just reported the socket. Later rounds
        // must not block, or one quiet peer would stall all the others.
        const ssize_t got = ::recv(c.fd, space, wanted, round == 0 ? 0 : MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // 0 means the peer closed its side, a negative value a real socket error; both end the
        // connection.
        if (got <= 0) {
            print(s, LOGGER_ERR, fmt::format("(read {}) Connection closed for err {}\n", int(got), -1111));
            tcpserver_close_connection(s, index);
            return;
        }
        c.last_activity = SteadyClock::now();
        s->received_bytes.fetch_add(std::uint64_t(got));
        // A negative result from the handler ends the connection. The bytes were already counted
        // above, so received_bytes includes them.
        if (airplay_handler_commit(c.handler, c.ip, std::size_t(got)) < 0) {
            tcpserver_close_connection(s, index);
            return;
        }
        // Example: with 100000 bytes of space, wanted is 65536; a read of 40000 means the socket
        // is empty for now, so another recv would gain nothing.
        if (std::size_t(got) < wanted)
            return; // drained
    }
}

void serverThread(tcpserver_s* s)
{
    print(s, LOGGER_INFO, fmt::format("tcpserver task start({})\n", s->port));
    std::vector<pollfd> fds;
    // Runs parallel to fds: -2 marks the wake descriptor, -1 the listening socket, and 0 or more
    // is an index into connections. Both vectors must be filled in step.
    std::vector<int> slotOf;
    auto nextCheck = SteadyClock::now();
    while (!s->stop.load()) {
        const auto now = SteadyClock::now();
        // Tested on every turn of the loop, not just after a quiet poll, so a busy stream cannot
        // put off the checks. A new interval counts from the next check on.
        if (now >= nextCheck) {
            checkConnections(s, now);
            nextCheck = now + std::chrono::milliseconds(std::max(1, s->check_interval_ms.load()));
        }
        fds.clear();
        slotOf.clear();
        fds.push_back({ s->wake_fd, POLLIN, 0 });
        slotOf.push_back(-2);
        if (s->connection_count < TCPSERVER_MAX_CONNECTIONS) {
            fds.push_back({ s->server_fd, POLLIN, 0 });
            slotOf.push_back(-1);
        }
        for (int i = 0; i < TCPSERVER_MAX_CONNECTIONS; ++i) {
            if (s->connections[std::size_t(i)].in_use) {
                fds.push_back({ s->connections[std::size_t(i)].fd, POLLIN, 0 });
                slotOf.push_back(i);
            }
        }
        const auto untilCheck = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - SteadyClock::now());
        // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin; adding 1
        // makes it wait 1 ms. With a check 5000 ms away, the clamp limits the wait to 1005 ms.
        const int waitMs = int(std::clamp<std::int64_t>(untilCheck.count() + 1, 0, kPollTimeoutMs));
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Logged; a failed wait never ends the server.
            print(s, LOGGER_ERR, "Error in select\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Reading resets the eventfd counter, otherwise poll would return at once every time. The
        // loop then tests stop again; sockets that were also ready are reported by the next poll.
        if (fds[0].revents != 0) {
            eventfd_t value;
            eventfd_read(s->wake_fd, &value);
            continue;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (slotOf[i] == -1) {
                acceptConnection(s);
                continue;
            }
            // Reads only if the slot still holds the descriptor that was polled.
            const auto& c = s->connections[std::size_t(slotOf[i])];
            if (c.in_use && c.fd == fds[i].fd)
                readConnection(s, slotOf[i]);
        }
    }
    // The thread closes its own connections, so nothing else touches the table while it runs, and
    // after the join all slots are free for another start.
    for (int i = 0; i < TCPSERVER_MAX_CONNECTIONS; ++i) {
        if (s->connections[std::size_t(i)].in_use) {
            print(s, LOGGER_INFO, fmt::format("Removing connection for socket {}\n", s->connections[std::size_t(i)].fd));
            tcpserver_close_connection(s, i);
        }
    }
    netutils_close(s->server_fd);
}

} // namespace

// Opens no socket except the wake descriptor. The server keeps the handler_context pointer for
// every later handler, so it must stay valid as long as connections can be accepted.
tcpserver_s* tcpserver_create(unsigned short port, const raop_callbacks_s* handler_context)
{
    auto* s = new tcpserver_s;
    s->port = port;
    s->handler_context = handler_context;
    s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return s;
}

void tcpserver_set_logger(tcpserver_s* s, logger_s* logger)
{
    std::lock_guard lock(s->mutex);
    s->logger = logger;
}

void tcpserver_set_peer_filter(tcpserver_s* s, tcpserver_peer_filter_t filter, void* context)
{
    std::lock_guard lock(s->peer_filter_lock);
    s->peer_filter = filter;
    s->peer_filter_context = context;
}

void tcpserver_set_idle_timeout(tcpserver_s* s, int idle_timeout_ms, int check_interval_ms)
{
    // A negative time-out becomes 0, which turns it off. The interval is at least 1 ms.
    s->idle_timeout_ms = std::max(0, idle_timeout_ms);
    s->check_interval_ms = std::max(1, check_interval_ms);
}

std::uint64_t tcpserver_received_bytes(tcpserver_s* s)
{
    return s->received_bytes.load();
}

int tcpserver_start(tcpserver_s* s, const char* address)
{
    std::lock_guard lock(s->mutex);
    // A joinable thread is what counts as running, here and in tcpserver_is_running and
    // tcpserver_stop.
    if (s->thread.joinable())
        return 0;
    s->address = address != nullptr ? address : "";
    // Kept for the error message, since netutils_init_socket gets a pointer to s->port and may
    // replace it.
    const unsigned short requested = s->port;
    s->server_fd = netutils_init_socket(&s->port, 0, 0, address);
    if (s->server_fd < 0) {
        print(s, LOGGER_ERR, fmt::format("tcpserver start failed.(port = {})\n", requested));
        return -1;
    }
    const int one = 1;
    if (::setsockopt(s->server_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        netutils_close(s->server_fd);
        print(s, LOGGER_ERR, fmt::format("tcpserver reuseaddr failed.(port = {})\n", s->port));
        return -2;
    }
    if (::listen(s->server_fd, 5) < 0) {
        netutils_close(s->server_fd);
        print(s, LOGGER_ERR, fmt::format("tcpserver listen failed.(port = {})\n", s->port));
        return -3;
    }
    print(s, LOGGER_INFO, fmt::format("tcpserver start.(port = {}) success\n", s->port));
    // Must be cleared before the thread exists, or its loop could end at once.
    s->stop = false;
    try {
        s->thread = std::thread(serverThread, s);
    } catch (const std::system_error&) {
        netutils_close(s->server_fd);
        return -4;
    }
    return 1;
}

int tcpserver_is_running(tcpserver_s* s)
{
    std::lock_guard lock(s->mutex);
    return s->thread.joinable();
}

// Holds the mutex while joining, so start and stop cannot overlap. It must not be called from the
// server thread, for instance by the peer filter, because that thread would wait for itself.
void tcpserver_stop(tcpserver_s* s)
{
    std::lock_guard lock(s->mutex);
    if (!s->thread.joinable())
        return;
    // Set before the wake-up, so that the thread finds it when poll returns.
    s->stop = true;
    eventfd_write(s->wake_fd, 1);
    s->thread.join();
    s->stop = false;
}

void tcpserver_destroy(tcpserver_s* s)
{
    if (s == nullptr)
        return;
    // The thread must be gone before its wake descriptor is closed and the object deleted.
    tcpserver_stop(s);
    netutils_close(s->wake_fd);
    delete s;
}

// Frees a slot for reuse. Closing a slot that is not in use does nothing, so connection_count
// drops once per connection. There is no lock here; the calls in this file come from the server
// thread.
void tcpserver_close_connection(tcpserver_s* s, int index)
{
    tcpserver_connection_s& c = s->connections[std::size_t(index)];
    if (!c.in_use)
        return;
    ::shutdown(c.fd, SHUT_WR);
    ::close(c.fd);
    c.fd = -1;
    c.in_use = false;
    --s->connection_count;
    airplay_handler_destroy(c.handler);
    c.handler = nullptr;
}

} // namespace quorix::airplay
