/*
 * Runs a small HTTP and RTSP server on one thread that polls a wake descriptor, the listening
 * socket and the open connections. Received bytes go into the connection's request; a complete
 * request is handed to the conn_handle callback and the resulting response is sent before the next
 * one is parsed. Connections live in a fixed table of slots that the server thread fills and
 * frees, so they need no lock. Other threads reach it through the running flag, the peer filter
 * and the time-out settings. The order of use is init, start, stop, destroy, and a stopped server
 * can be started again.
 */
#include "receiver/httpd.h"

#include "receiver/netutils.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quorix::airplay {
namespace {

// Upper bound for one wait, even when the next connection check is further away.
constexpr int kPollTimeoutMs = 1005;
constexpr int kReadSize = 4096;
// Sends block the only server thread, so a peer that stops reading may hold up the other
// connections for this long per send.
constexpr int kSendTimeoutSeconds = 5;

// Releases a slot in place: the table keeps its size, so loops over it and references into it stay
// valid. conn_free runs while the socket is still open. Lowering open_connections lets
// serverThread poll the listening socket again when the table was full.
void removeConnection(httpd_s* h, httpd_connection_s& c)
{
    logger_log(h->logger, LOGGER_INFO, "Raop httpd_remove_connection");
    if (c.request != nullptr) {
        http_request_destroy(c.request);
        c.request = nullptr;
    }
    if (h->callbacks.conn_free)
        h->callbacks.conn_free(c.user_data);
    c.user_data = nullptr;
    ::shutdown(c.socket, SHUT_WR);
    ::close(c.socket);
    c.socket = -1;
    c.ip[0] = '\0';
    c.connected = false;
    --h->open_connections;
}

// Position of the last "rtsp://" in the lower-cased target (first 1,023 characters), or -1.
int rtspHint(const http_request* request)
{
    const char* url = request->url.c_str();
    std::string lower(url, std::min<std::size_t>(request->url.size(), 1023));
    // The unsigned parameter matters, because tolower is undefined for negative character values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const auto at = lower.rfind("rtsp://");
    return at == std::string::npos ? -1 : int(at);
}

using SteadyClock = std::chrono::steady_clock;

// Whether the peer filter lets `ip` in (everyone without a filter).
bool peerAllowed(httpd_s* h, const char* ip)
{
    httpd_peer_filter_t filter = nullptr;
    void* filterContext = nullptr;
    {
        // Filter and context are copied together under the lock, so they match, and the filter is
        // called after the lock is released. It may therefore call httpd_set_peer_filter itself.
        // In turn, the old filter can still be running with its old context just after a
        // replacement.
        std::lock_guard lock(h->peer_filter_lock);
        filter = h->peer_filter;
        filterContext = h->peer_filter_context;
    }
    return filter == nullptr || filter(filterContext, ip);
}

// Closes the connections whose peer may no longer connect and those idle for the time-out.
void checkConnections(httpd_s* h, SteadyClock::time_point now)
{
    const auto idle = std::chrono::milliseconds(h->idle_timeout_ms.load());
    for (auto& c : h->connections) {
        if (!c.connected)
            continue;
        if (!peerAllowed(h, c.ip)) {
            logger_log(h->logger, LOGGER_WARNING, "Raop closing connection from {}: no longer the current receiver",
                       c.ip[0] ? c.ip : "an unknown address");
            removeConnection(h, c);
            continue;
        }
        // Lets a connection stay open while its work goes on elsewhere: a changed counter counts
        // as activity even if nothing arrived on this socket. Only a difference matters, not its
        // direction.
        if (h->callbacks.conn_activity) {
            const std::uint64_t activity = h->callbacks.conn_activity(c.user_data);
            if (activity != c.seen_activity) {
                c.seen_activity = activity;
                c.last_activity = now;
            }
        }
        // A time-out of 0 turns this off. The test runs only at checks, so with 30,000 ms and a
        // check each 1,000 ms a silent connection closes after about 30 to 31 seconds.
        if (idle.count() > 0 && now - c.last_activity >= idle) {
            logger_log(h->logger, LOGGER_WARNING, "Raop closing connection from {}: nothing received for {} ms",
                       c.ip[0] ? c.ip : "an unknown address", idle.count());
            removeConnection(h, c);
        }
    }
}

void acceptConnection(httpd_s* h)
{
    sockaddr_storage remote {};
    socklen_t remoteLen = sizeof remote;
    const int fd = ::accept4(h->server_fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen, SOCK_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the logging calls below may change errno.
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
            return;
        // A failed accept ends nothing: it is logged and serving goes on. Out of descriptors or
        // memory, wait a moment so a listening socket that stays readable cannot spin the thread.
        logger_log(h->logger, LOGGER_ERR, "Raop error happened {}  {}", "httpd_accept_connection", 234);
        logger_log(h->logger, LOGGER_ERR, "Raop Accept socket error");
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    sockaddr_storage local {};
    socklen_t localLen = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) < 0) {
        ::close(fd);
        logger_log(h->logger, LOGGER_ERR, "Raop error happened {}  {}", "httpd_accept_connection", 243);
        return;
    }
    // Stays empty when the peer address is not 4 bytes long; the filter then gets an empty string
    // and decides on that.
    char ip[32] = {};
    {
        int remoteLen4 = 0;
        const unsigned char* peer = netutils_get_address(&remote, &remoteLen4);
        if (peer != nullptr && remoteLen4 == 4)
            std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", peer[0], peer[1], peer[2], peer[3]);
        if (!peerAllowed(h, ip)) {
            logger_log(h->logger, LOGGER_WARNING, "Raop refusing connection from {}", ip[0] ? ip : "an unknown address");
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
    }
    logger_log(h->logger, LOGGER_INFO, "Raop Accepted {} client on socket {}", "IPv4", fd);
    // serverThread does not poll for new clients while the table is full, so a free slot is
    // expected here; the test below still covers the case where none is found.
    auto slot = std::find_if(h->connections.begin(), h->connections.end(), [](const auto& c) { return !c.connected; });
    if (slot == h->connections.end()) {
        logger_log(h->logger, LOGGER_INFO, "Max connections reached");
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
    }
    const timeval sendTimeout { kSendTimeoutSeconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Each reply goes out whole in one send: without this, the replies to requests that arrived
    // together wait on the peer's delayed acknowledgement (some 40 ms each).
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    int localAddrLen = 0;
    int remoteAddrLen = 0;
    const unsigned char* localAddr = netutils_get_address(&local, &localAddrLen);
    const unsigned char* remoteAddr = netutils_get_address(&remote, &remoteAddrLen);
    slot->connected = true;
    slot->socket = fd;
    // Copies the full size of the slot's field, so the local buffer must be at least as large as
    // that field.
    std::memcpy(slot->ip, ip, sizeof slot->ip);
    slot->last_activity = SteadyClock::now();
    ++h->open_connections;
    slot->user_data = h->callbacks.conn_init
        ? h->callbacks.conn_init(h->callbacks.opaque, localAddr, localAddrLen, remoteAddr, remoteAddrLen)
        : nullptr;
    // Read after conn_init, because the counter belongs to the new user_data. This is the starting
    // value that checkConnections compares with.
    slot->seen_activity = h->callbacks.conn_activity ? h->callbacks.conn_activity(slot->user_data) : 0;
}

void sendAll(httpd_s* h, int fd, const char* data, int length)
{
    int written = 0;
    while (written < length) {
        // A send may take only part of the data: of 10,000 bytes, 4,000 may go first and the next
        // turn sends 6,000 from offset 4,000. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, data + written, std::size_t(length - written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            logger_log(h->logger, LOGGER_ERR, "Raop Error in sending data");
            return;
        }
        written += int(n);
    }
}

void readConnection(httpd_s* h, httpd_connection_s& c)
{
    if (c.request == nullptr)
        c.request = http_request_init();
    char buffer[kReadSize];
    // One read per poll event: the socket blocks, so a second recv without new data would stall
    // the whole server.
    const ssize_t got = ::recv(c.socket, buffer, sizeof buffer, 0);
    // Zero means the peer has closed its side, which is logged with error 0. An interrupted read
    // keeps the connection for the next poll.
    if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        logger_log(h->logger, LOGGER_ERR, "Raop (read {}) Connection closed for err {}", int(got), got < 0 ? errno : 0);
        removeConnection(h, c);
        return;
    }
    c.last_activity = SteadyClock::now();
    const char* input = buffer;
    int left = int(got);
    // One read can hold several requests. If 300 bytes arrive and the first request ends after
    // 180, over is 120, input moves on by 180 and the loop goes on with a new request. An
    // incomplete request returns 0, which ends the loop and keeps the request for the next read.
    while (left > 0 && c.connected) {
        if (c.request == nullptr)
            c.request = http_request_init();
        const int over = http_request_add_data(c.request, input, left);
        // After a parse error the start of the next message is unknown, so the connection is
        // closed without a reply.
        if (http_request_has_error(c.request)) {
            logger_log(h->logger, LOGGER_ERR, "Raop Error in parsing: {} {}", http_request_get_error_name(c.request),
                       rtspHint(c.request));
            removeConnection(h, c);
            return;
        }
        if (http_request_is_complete(c.request)) {
            http_response* response = nullptr;
            if (h->callbacks.conn_handle)
                h->callbacks.conn_handle(c.user_data, c.request, &response);
            // The request is gone before the response is sent. This works because a response holds
            // its own copy of its text.
            http_request_destroy(c.request);
            c.request = nullptr;
            if (response != nullptr) {
                int length = 0;
                const char* data = http_response_get_data(response, &length);
                // A response that was never finished gives no bytes, so nothing is sent for it.
                if (data != nullptr)
                    sendAll(h, c.socket, data, length);
                // Read before the response is destroyed and acted on after sending, so the peer
                // still gets the final reply. Requests left in the buffer are dropped.
                const bool disconnect = http_response_get_disconnect(response);
                http_response_destroy(response);
                if (disconnect) {
                    logger_log(h->logger, LOGGER_WARNING, "Raop Disconnecting on software request");
                    removeConnection(h, c);
                    return;
                }
            } else {
                logger_log(h->logger, LOGGER_INFO, "Raop Didn't get response");
            }
        } else {
            logger_log(h->logger, LOGGER_INFO, "Raop Request not complete, waiting for more data...");
        }
        input += left - over;
        left = over;
    }
}

void serverThread(httpd_s* h)
{
    std::vector<pollfd> fds;
    // Runs parallel to fds: a slot index for a connection, -1 for the listening socket and -2 for
    // the wake descriptor.
    std::vector<int> slotOf;
    auto nextCheck = SteadyClock::now();
    for (;;) {
        const auto now = SteadyClock::now();
        if (now >= nextCheck) {
            checkConnections(h, now);
            // The interval is read again at each check, so a changed setting takes effect from the
            // next check on.
            nextCheck = now + std::chrono::milliseconds(std::max(1, h->check_interval_ms.load()));
        }
        {
            std::lock_guard lock(h->lock);
            if (!h->running)
                break;
        }
        fds.clear();
        slotOf.clear();
        fds.push_back({ h->wake_fd, POLLIN, 0 });
        slotOf.push_back(-2);
        // With a full table the listening socket is left out, so clients wait in the kernel's
        // queue. Polling it anyway would return at once again and again without a slot to give.
        if (h->open_connections < h->max_connections) {
            fds.push_back({ h->server_fd, POLLIN, 0 });
            slotOf.push_back(-1);
        }
        for (int i = 0; i < h->max_connections; ++i) {
            if (h->connections[i].connected) {
                fds.push_back({ h->connections[i].socket, POLLIN, 0 });
                slotOf.push_back(i);
            }
        }
        const auto untilCheck = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - SteadyClock::now());
        // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin until the
        // check is due; adding 1 waits slightly past it instead. A check that is overdue gives 0.
        const int waitMs = int(std::clamp<std::int64_t>(untilCheck.count() + 1, 0, kPollTimeoutMs));
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // A failed wait ends nothing either; back off briefly and try again.
            logger_log(h->logger, LOGGER_ERR, "Raop Error in select");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (ready == 0)
            continue;
        if (fds[0].revents != 0) {
            eventfd_t value;
            // Reading resets the counter; otherwise poll would report the descriptor again at
            // once. Connections that were also ready are not lost, as the next poll reports them
            // again, after the running flag has been tested.
            eventfd_read(h->wake_fd, &value);
            continue;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (slotOf[i] == -1) {
                acceptConnection(h);
                continue;
            }
            httpd_connection_s& c = h->connections[std::size_t(slotOf[i])];
            // The slot must still hold the socket that was polled, so an event is not applied to a
            // different connection.
            if (c.connected && c.socket == fds[i].fd)
                readConnection(h, c);
        }
    }
    // Connections are closed on this thread, so conn_free runs here and has finished for them
    // before httpd_stop returns from its join.
    for (auto& c : h->connections) {
        if (c.connected) {
            logger_log(h->logger, LOGGER_INFO, "Removing connection for socket {}", c.socket);
            removeConnection(h, c);
        }
    }
    netutils_close(h->server_fd);
    logger_log(h->logger, LOGGER_ERR, "Raop HTTP thread Exiting ,Mirror can't running!");
}

} // namespace

void httpd_set_peer_filter(httpd_s* h, httpd_peer_filter_t filter, void* context)
{
    std::lock_guard lock(h->peer_filter_lock);
    h->peer_filter = filter;
    h->peer_filter_context = context;
}

// A time-out of 0 or less turns the idle test off; the peer filter is still applied at each check,
// at least 1 ms apart.
void httpd_set_idle_timeout(httpd_s* h, int idle_timeout_ms, int check_interval_ms)
{
    h->idle_timeout_ms = std::max(0, idle_timeout_ms);
    h->check_interval_ms = std::max(1, check_interval_ms);
}

httpd_s* httpd_init(logger_s* logger, const httpd_callbacks_s* callbacks, int max_connections)
{
    if (callbacks == nullptr || max_connections < 1)
        return nullptr;
    auto* h = new httpd_s;
    h->logger = logger;
    // The callback table is copied, so the caller's may go away, but opaque must stay valid as
    // long as conn_init can use it.
    h->callbacks = *callbacks;
    h->max_connections = max_connections;
    // Sized once for the life of the server; the server thread holds references to elements, so a
    // later resize would break them.
    h->connections.resize(std::size_t(max_connections));
    h->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h->wake_fd < 0) {
        delete h;
        return nullptr;
    }
    return h;
}

// Returns 1 when started, 0 when the server thread has not been ended yet, -1 when the socket
// cannot be set up and -2 when it cannot listen. After a failure the flags are unchanged, so
// starting can be tried again.
int httpd_start(httpd_s* h, unsigned short* port, const char* address)
{
    std::lock_guard lock(h->lock);
    // Tests thread_ended and not running, because the old thread must have been joined: assigning
    // to a std::thread that is still joinable ends the program.
    if (!h->thread_ended)
        return 0;
    h->server_fd = netutils_init_socket(port, 0, 0, address);
    if (h->server_fd < 0) {
        logger_log(h->logger, LOGGER_ERR, "Raop Error initialising socket {}", errno);
        return -1;
    }
    if (::listen(h->server_fd, 5) < 0) {
        logger_log(h->logger, LOGGER_ERR, "Raop Error listening to IPv4 socket");
        netutils_close(h->server_fd);
        return -2;
    }
    logger_log(h->logger, LOGGER_INFO, "Raop Initialized server socket success");
    // Set before the thread exists, as it leaves its loop when it finds running false.
    h->running = true;
    h->thread_ended = false;
    h->thread = std::thread(serverThread, h);
    return 1;
}

int httpd_is_running(httpd_s* h)
{
    std::lock_guard lock(h->lock);
    return h->running && !h->thread_ended;
}

// Waits for the server thread, so it must not be called from a callback that runs on that thread.
// A second call, or one on a server that was not started, does nothing.
void httpd_stop(httpd_s* h)
{
    {
        std::lock_guard lock(h->lock);
        if (!h->running || h->thread_ended)
            return;
        h->running = false;
    }
    // Comes after running is cleared, so the awakened thread sees the change; without it the
    // thread could sleep until its poll times out.
    eventfd_write(h->wake_fd, 1);
    // The lock is free during the join, because the server thread takes it to read running and
    // would otherwise block forever.
    if (h->thread.joinable())
        h->thread.join();
    std::lock_guard lock(h->lock);
    // Set only after the join, which keeps httpd_start from replacing the thread while it still
    // runs.
    h->thread_ended = true;
}

void httpd_destroy(httpd_s* h)
{
    if (h == nullptr)
        return;
    // The thread must be gone first, since it uses both the wake descriptor and the server object.
    httpd_stop(h);
    netutils_close(h->wake_fd);
    delete h;
}

} // namespace quorix::airplay
