/*
 * Implements a non-blocking UDP socket on epoll that reports its results through a delegate.
 * LinuxUdpSocket checks arguments and makes the descriptor on the caller's thread, then posts the
 * work to the reactor, where UdpEndpoint queues, sends, receives and closes. The two sides share
 * descriptor, flags, local address and filter under the endpoint's mutex, while the send queue
 * belongs to the reactor thread. Posted tasks hold the endpoint by shared pointer, so it can
 * outlive the socket object until its shutdown has run. Closing is final: a closed endpoint gets
 * no new descriptor.
 */
#include "platform/linux/LinuxSockets.h"

#include "base/Log.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/SocketReactor.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

namespace quorix::net {

namespace detail {

namespace {
// Datagrams one wake-up of a socket takes at most; a socket with more waiting is woken again at
// once, after the other sockets and tasks of the loop had their turn, so a flood on one socket
// never holds up the rest.
constexpr int kDatagramsPerWake = 32;
} // namespace

// One UDP socket. The descriptor is made on the caller's thread (so binding errors return at
// once); sending and receiving run on the reactor thread.
class UdpEndpoint : public Pollable, public std::enable_shared_from_this<UdpEndpoint> {
public:
    // A send that waits its turn, with the destination already parsed. The tag goes back to the
    // delegate with the outcome; without a deadline the datagram may wait without limit.
    struct Datagram {
        QByteArray data;
        SocketAddress to;
        long tag = 0;
        std::optional<Clock::time_point> deadline;
    };

    // Weak, because the socket owns the endpoint: a strong pointer back would form a cycle, and
    // the destructor that starts the shutdown would never run.
    std::weak_ptr<AsyncUdpSocket> owner;
    std::mutex mutex; // guards fd, the flags below and `local` against the callers' threads
    int fd = -1;
    // Set by a successful bindToPort; an address the system picks at the first send leaves it
    // false.
    bool bound = false;
    bool receiving = false;
    bool closed = false;
    // Whether the reactor knows the descriptor; decides between watch and modify, and whether
    // shutdown has to unwatch.
    bool watched = false;
    bool reuseAddress = false;
    bool reusePort = false;
    // Empty until bindToPort succeeds. Shutdown leaves it alone, so a bound socket still reports
    // its address after closing.
    SocketAddress local;
    std::shared_ptr<const AsyncUdpSocket::ReceiveFilter> filter; // guarded by `mutex`

    // The bound address; for a socket never bound, the one the system gave it at its first send
    // (none before). Under `mutex`.
    SocketAddress localAddress() const
    {
        if (local.length || fd < 0)
            return local;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
            return {};
        const SocketAddress given = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ss), len);
        // Port 0 means the system has not assigned an address yet.
        return given.port() ? given : SocketAddress{};
    }

    // Delivers `fn` on the owner's delegate queue if the owner and its delegate are still there then.
    template <typename Fn>
    void deliver(Fn fn)
    {
        deliverToDelegate(owner, std::move(fn));
    }

    // ---- reactor thread ----
    void ensureWatched()
    {
        // Registers the descriptor the first time and afterwards only updates its event mask, so
        // it has to run again when `receiving` or the emptiness of the queue changes.
        int f;
        {
            std::lock_guard lock(mutex);
            f = fd;
            // A posted task can run after shutdown, when there is no descriptor left to watch.
            if (f < 0 || closed)
                return;
            if (watched) {
                SocketReactor::instance().modify(f, interest());
                return;
            }
            watched = true;
        }
        SocketReactor::instance().watch(f, shared_from_this(), interest());
    }

    // Writability is asked for only while sends wait: a UDP socket is writable nearly all the time
    // and would otherwise keep waking the loop. Receiving with an empty queue gives EPOLLIN alone,
    // with a blocked datagram both bits.
    uint32_t interest()
    {
        uint32_t ev = 0;
        if (receiving)
            ev |= EPOLLIN;
        if (!queue_.empty())
            ev |= EPOLLOUT;
        return ev;
    }

    // Checks for closing again, since shutdown may have run between sendData's own check and this
    // task. An accepted datagram joins the back of the queue and is tried at once, without waiting
    // for EPOLLOUT.
    void enqueue(Datagram d)
    {
        {
            std::lock_guard lock(mutex);
            if (closed || fd < 0) {
                const long tag = d.tag;
                deliver([tag](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) {
                    dl.udpSocketDidNotSendData(s, tag, SocketError::facility(SocketError::Closed, QStringLiteral("Socket closed")));
                });
                return;
            }
        }
        queue_.push_back(std::move(d));
        pumpSends();
    }

    // Sends from the front until the queue is empty or the kernel takes no more. An error costs
    // only the datagram it hit: if the second of three fails, it is reported and the third is
    // still tried.
    void pumpSends()
    {
        while (!queue_.empty()) {
            Datagram& d = queue_.front();
            const ssize_t n = ::sendto(fd, d.data.constData(), size_t(d.data.size()), 0, d.to.raw(), d.to.length);
            // The datagram stays at the front, and ensureWatched below asks for EPOLLOUT so that
            // sending resumes with it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            // Copied out because the delivered lambda can outlive the queue entry, which is popped
            // below.
            const long tag = d.tag;
            if (n < 0) {
                const SocketError err = SocketError::posix(errno);
                deliver([tag, err](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) { dl.udpSocketDidNotSendData(s, tag, err); });
            } else {
                deliver([tag](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) { dl.udpSocketDidSendData(s, tag); });
            }
            queue_.pop_front();
        }
        ensureWatched();
    }

    void onEvents(uint32_t events) override
    {
        if (events & EPOLLIN)
            receiveAll();
        if (events & EPOLLOUT)
            pumpSends();
    }

    // Looks at the front datagram only; the deadline of one further back counts once it has moved
    // up.
    std::optional<Clock::time_point> deadline() const override
    {
        return queue_.empty() ? std::nullopt : queue_.front().deadline;
    }

    // Drops expired datagrams from the front and stops at the first with a later deadline or none.
    // At time 5, deadlines of 3, 4 and 9 lose the first two.
    void onDeadline(Clock::time_point now) override
    {
        while (!queue_.empty() && queue_.front().deadline && *queue_.front().deadline <= now) {
            const long tag = queue_.front().tag;
            queue_.pop_front();
            deliver([tag](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) {
                dl.udpSocketDidNotSendData(s, tag, SocketError::facility(SocketError::WriteTimeout, QStringLiteral("Send operation timed out")));
            });
        }
    }

    void receiveAll()
    {
        // This copy keeps the filter alive for the whole batch even if setReceiveFilter replaces
        // it meanwhile, and lets it run without the mutex held. A new filter applies from the next
        // wake-up.
        std::shared_ptr<const AsyncUdpSocket::ReceiveFilter> admit;
        {
            std::lock_guard lock(mutex);
            admit = filter;
        }
        QByteArray buf(AsyncUdpSocket::kMaxDatagram + 1, Qt::Uninitialized);
        // Refused datagrams and interrupted calls use up rounds too, so a filter that rejects
        // everything still yields after 32.
        for (int taken = 0; taken < kDatagramsPerWake; ++taken) {
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf.data(), size_t(buf.size()), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Zero is not an error here: an empty datagram is valid UDP and is handed on with
            // empty data.
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return; // EAGAIN, or an ICMP error reported on the socket: nothing to hand on
            }
            const SocketAddress sender = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&from), len);
            const QString host = sender.host();
            // The filter runs on the reactor thread and looks straight into the receive buffer. It
            // must not keep the view, as the next datagram overwrites those bytes.
            if (admit && *admit && !(*admit)(QByteArrayView(buf.constData(), n), host))
                continue;
            QByteArray data = buf.left(n);
            const quint16 port = sender.port();
            deliver([data = std::move(data), host, port](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) {
                dl.udpSocketDidReceiveData(s, data, host, port);
            });
        }
    }

    // Closes the descriptor and settles the queued sends. A second call returns early, so close()
    // followed by the destructor reports the closing at most once.
    void shutdown(bool report)
    {
        int f;
        bool wasWatched;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            // The descriptor is withdrawn under the mutex before it is closed, so callers' threads
            // cannot pick up a number that is going away.
            closed = true;
            f = fd;
            fd = -1;
            wasWatched = watched;
            watched = false;
        }
        if (f >= 0) {
            // Has to come before the close: afterwards the system may reuse the number for a new
            // descriptor, and unwatch would hit that one.
            if (wasWatched)
                SocketReactor::instance().unwatch(f);
            ::close(f);
        }
        // Datagrams still waiting are reported as unsent before the closing itself is.
        for (auto& d : queue_) {
            const long tag = d.tag;
            deliver([tag](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) {
                dl.udpSocketDidNotSendData(s, tag, SocketError::facility(SocketError::Closed, QStringLiteral("Socket closed")));
            });
        }
        queue_.clear();
        if (report)
            deliver([](AsyncUdpSocketDelegate& dl, AsyncUdpSocket& s) { dl.udpSocketDidClose(s, SocketError::none()); });
    }

private:
    // Needs no lock because the methods that touch it run on the reactor thread.
    std::deque<Datagram> queue_;
};

} // namespace detail

using detail::SocketAddress;
using detail::SocketReactor;
using detail::UdpEndpoint;

namespace {

// A UDP socket of the operating system; sending and receiving run on the reactor thread.
class LinuxUdpSocket final : public AsyncUdpSocket {
public:
    LinuxUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue)
        : AsyncUdpSocket(delegate, std::move(queue)), endpoint_(std::make_shared<UdpEndpoint>())
    {
    }
    ~LinuxUdpSocket() override;

    void setReuseAddress(bool on, bool alsoPort) override;
    bool bindToPort(quint16 port, const QString& host, SocketError* error) override;
    bool enableBroadcast(bool on, SocketError* error) override;
    bool beginReceiving(SocketError* error) override;
    void setReceiveFilter(ReceiveFilter filter) override;
    void sendData(const QByteArray& data, const QString& host, quint16 port, double timeoutSeconds, long tag) override;
    void close() override;
    bool isBound() const override;
    bool isClosed() const override;
    QString localHost() const override;
    quint16 localPort() const override;

    const std::shared_ptr<UdpEndpoint>& endpoint() const { return endpoint_; }

private:
    bool ensureSocket(int family, SocketError* error);

    std::shared_ptr<UdpEndpoint> endpoint_;
};

} // namespace

std::shared_ptr<AsyncUdpSocket> makeLinuxUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue)
{
    auto s = std::make_shared<LinuxUdpSocket>(delegate, std::move(queue));
    // Set here because no shared pointer to the socket exists yet inside its constructor; without
    // an owner the endpoint could deliver nothing.
    s->endpoint()->owner = s;
    return s;
}

LinuxUdpSocket::~LinuxUdpSocket()
{
    // The captured pointer keeps the endpoint alive until the reactor has closed the descriptor.
    // No closing is reported, as the owner is gone by then.
    SocketReactor::instance().post([e = endpoint_] { e->shutdown(false); });
}

// Makes the descriptor on first need. The first caller's family decides its kind, and later calls
// get the same descriptor whatever family they pass. Takes the mutex itself, so the caller must
// not hold it.
bool LinuxUdpSocket::ensureSocket(int family, SocketError* error)
{
    std::lock_guard lock(endpoint_->mutex);
    if (endpoint_->closed) {
        if (error)
            *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Socket closed"));
        return false;
    }
    if (endpoint_->fd >= 0)
        return true;
    // Non-blocking, because the reactor thread calls sendto and recvfrom until they report EAGAIN;
    // a blocking call would stall the whole loop.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = SocketError::posix(errno);
        return false;
    }
    // The options are set before the descriptor is stored, and so before any bind, which is when
    // the system checks them.
    int one = 1;
    if (endpoint_->reuseAddress)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (endpoint_->reusePort)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    endpoint_->fd = fd;
    return true;
}

// Remembers the options for a descriptor made later and applies them to one that exists.
// `alsoPort` counts only together with `on`: false and true switch both off.
void LinuxUdpSocket::setReuseAddress(bool on, bool alsoPort)
{
    std::lock_guard lock(endpoint_->mutex);
    endpoint_->reuseAddress = on;
    endpoint_->reusePort = on && alsoPort;
    if (endpoint_->fd >= 0) {
        int v = on ? 1 : 0;
        ::setsockopt(endpoint_->fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
        int p = (on && alsoPort) ? 1 : 0;
        ::setsockopt(endpoint_->fd, SOL_SOCKET, SO_REUSEPORT, &p, sizeof p);
    }
}

bool LinuxUdpSocket::bindToPort(quint16 port, const QString& host, SocketError* error)
{
    auto address = SocketAddress::parse(host, port);
    if (!address) {
        if (error)
            *error = SocketError::facility(SocketError::BadParam, QStringLiteral("Unknown interface"));
        return false;
    }
    if (!ensureSocket(address->family(), error))
        return false;
    std::lock_guard lock(endpoint_->mutex);
    if (endpoint_->bound) {
        if (error)
            *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Cannot bind a socket more than once."));
        return false;
    }
    if (::bind(endpoint_->fd, address->raw(), address->length) != 0) {
        if (error)
            *error = SocketError::posix(errno);
        return false;
    }
    // Read back because the system may have filled in the port: a bind to port 0 might yield
    // 40123, which localPort then reports.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(endpoint_->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    endpoint_->local = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ss), len);
    endpoint_->bound = true;
    return true;
}

bool LinuxUdpSocket::enableBroadcast(bool on, SocketError* error)
{
    // IPv4, since IPv6 has no broadcast.
    if (!ensureSocket(AF_INET, error))
        return false;
    std::lock_guard lock(endpoint_->mutex);
    int v = on ? 1 : 0;
    if (::setsockopt(endpoint_->fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        if (error)
            *error = SocketError::posix(errno);
        return false;
    }
    return true;
}

// True means that the socket exists and receiving was requested; the reactor starts watching it a
// little later. Repeated calls change nothing.
bool LinuxUdpSocket::beginReceiving(SocketError* error)
{
    if (!ensureSocket(AF_INET, error))
        return false;
    {
        std::lock_guard lock(endpoint_->mutex);
        if (endpoint_->receiving)
            return true;
        endpoint_->receiving = true;
    }
    SocketReactor::instance().post([e = endpoint_] { e->ensureWatched(); });
    return true;
}

void LinuxUdpSocket::setReceiveFilter(ReceiveFilter filter)
{
    std::lock_guard lock(endpoint_->mutex);
    // An empty filter is stored as null, which lets every datagram through.
    endpoint_->filter = filter ? std::make_shared<const ReceiveFilter>(std::move(filter)) : nullptr;
}

// Returns nothing: errors found here reach the delegate with the tag, just like those from the
// reactor thread.
void LinuxUdpSocket::sendData(const QByteArray& data, const QString& host, quint16 port, double timeoutSeconds, long tag)
{
    auto to = SocketAddress::parse(host, port);
    const auto didNotSend = [this, tag](const SocketError& err) {
        deliverToDelegate(weak_from_this(), [tag, err](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
            d.udpSocketDidNotSendData(s, tag, err);
        });
    };
    // Checked before ensureSocket, so a bad argument does not create a descriptor. A datagram of
    // exactly kMaxDatagram bytes is accepted.
    if (!to || host.trimmed().isEmpty() || port == 0 || data.size() > kMaxDatagram) {
        didNotSend(SocketError::facility(SocketError::BadParam, QStringLiteral("Invalid destination or datagram")));
        return;
    }
    SocketError err;
    if (!ensureSocket(to->family(), &err)) {
        didNotSend(err);
        return;
    }
    UdpEndpoint::Datagram d;
    d.data = data;
    d.to = *to;
    d.tag = tag;
    // The time runs from this call and so includes the wait for the reactor. Zero or a negative
    // value sets no deadline.
    if (timeoutSeconds > 0)
        d.deadline = detail::Clock::now() + std::chrono::duration_cast<detail::Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // The lambda is mutable so that the datagram can be moved out of it; a const capture would be
    // copied.
    SocketReactor::instance().post([e = endpoint_, d = std::move(d)]() mutable { e->enqueue(std::move(d)); });
}

// Returns at once; isClosed turns true only when the reactor has run the shutdown.
void LinuxUdpSocket::close()
{
    SocketReactor::instance().post([e = endpoint_] { e->shutdown(true); });
}

bool LinuxUdpSocket::isBound() const
{
    std::lock_guard lock(endpoint_->mutex);
    return endpoint_->bound && !endpoint_->closed;
}

bool LinuxUdpSocket::isClosed() const
{
    std::lock_guard lock(endpoint_->mutex);
    return endpoint_->closed;
}

// Empty for a socket that has neither been bound nor been given an address by sending.
QString LinuxUdpSocket::localHost() const
{
    std::lock_guard lock(endpoint_->mutex);
    const SocketAddress local = endpoint_->localAddress();
    return local.length ? local.host() : QString();
}

quint16 LinuxUdpSocket::localPort() const
{
    std::lock_guard lock(endpoint_->mutex);
    const SocketAddress local = endpoint_->localAddress();
    return local.length ? local.port() : 0;
}

} // namespace quorix::net
