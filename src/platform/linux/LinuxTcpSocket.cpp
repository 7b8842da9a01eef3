/*
 * Runs TCP connections and listeners on the socket reactor's thread. LinuxTcpSocket is the
 * caller's side: it checks arguments, claims the state and posts the work to a TcpConnection,
 * which owns the descriptor, the read and write queues and the read buffer. Results travel back
 * through deliver() to the delegate's queue. The two sides share the atomics and the mutex-guarded
 * addresses. A connection this side ends in order passes its descriptor to LingeringClose, while
 * pending-write counters let process exit wait for the last sends.
 */
#include "platform/linux/LinuxSockets.h"

#include "base/ExitFlush.h"
#include "base/Log.h"
#include "platform/api/SocketReadRequest.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/SocketReactor.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

namespace quorix::net {

namespace detail {

namespace {
// Room added to the buffer for one recv call; see readFromKernel().
constexpr qsizetype kReadChunk = 64 * 1024;
// Bytes read ahead of the queued reads before the socket stops reading from the kernel.
constexpr qsizetype kReadAheadLimit = 4 * 1024 * 1024;
// How long a connection this side ended waits for the peer's end before its descriptor closes.
constexpr std::chrono::seconds kLingerBound(2);
// What one wake-up of such a connection reads and drops at most.
constexpr std::size_t kLingerReadPerWake = 256 * 1024;

// Zero or negative seconds mean no time limit, which is what the empty result stands for.
std::optional<Clock::time_point> deadlineAfter(Clock::time_point start, double seconds)
{
    if (seconds <= 0)
        return std::nullopt;
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
} // namespace

// An outgoing socket goes Idle, Connecting, Connected, Closed; a listener goes Idle, Listening,
// Closed; an accepted one is set to Connected before its delegate hears of it. A Closed socket may
// connect or listen again.
enum class State { Idle, Connecting, Connected, Listening, Closed };

// A connection this side has ended in order. Closing a descriptor while bytes from the peer wait
// unread in the kernel makes the kernel reset the connection instead of ending it: what was
// written last but not yet sent (a TEARDOWN's body behind its head) is thrown away, and the peer
// may lose what it received but had not read yet. So the end goes out behind everything written
// (shutdown of the sending side), and the descriptor stays open, reading and dropping whatever
// the peer still sends, until the peer ends as well or kLingerBound passes; then it closes.
class LingeringClose final : public Pollable {
public:
    static void start(int fd)
    {
        // If the sending side cannot be shut down, there is no orderly end to wait for, so the
        // descriptor is closed right away.
        if (::shutdown(fd, SHUT_WR) != 0) {
            ::close(fd);
            return;
        }
        auto closing = std::make_shared<LingeringClose>(fd);
        SocketReactor::instance().watch(fd, closing, EPOLLIN | EPOLLRDHUP);
        closing->drain(); // the peer may have ended already
    }

    explicit LingeringClose(int fd) : fd_(fd), deadline_(Clock::now() + kLingerBound) {}

    void onEvents(uint32_t) override { drain(); }
    // Fixed when the object is made, so a peer that keeps sending cannot prolong the wait.
    std::optional<Clock::time_point> deadline() const override { return deadline_; }
    void onDeadline(Clock::time_point) override { finish(); }

private:
    void drain()
    {
        char scratch[16 * 1024];
        // At most 256 KiB per wake-up, or sixteen full 16 KiB reads, so one busy peer does not
        // hold up the other sockets of the reactor. finish() sets fd_ to -1, which also ends the
        // loop.
        for (std::size_t taken = 0; fd_ >= 0 && taken < kLingerReadPerWake;) {
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n > 0) {
                taken += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            finish(); // the peer's end, or the connection failed
        }
    }

    // May be reached from both the drain and the deadline; the fd_ test makes the second call do
    // nothing. The descriptor is unwatched before it is closed, because its number can be reused
    // as soon as it is closed.
    void finish()
    {
        if (fd_ < 0)
            return;
        SocketReactor::instance().unwatch(fd_); // the reactor keeps this alive through the call
        ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    Clock::time_point deadline_;
};

// Writes not yet fully sent by any socket of the process.
std::atomic<long> g_processWritesPending{0};

// The writes one connection has not sent yet, counted for the connection and for the process, so
// that quitting can let the last writes (a goodbye to the receiver) go out before the process ends.
class PendingWrites {
public:
    // Gives back whatever this connection still counts, so that a destroyed connection does not
    // leave the process total raised.
    ~PendingWrites() { g_processWritesPending.fetch_sub(own_.load()); }
    // Changes both counters and, like the atomic it stands in for, returns this connection's
    // previous value.
    long fetch_add(long n)
    {
        g_processWritesPending.fetch_add(n);
        return own_.fetch_add(n);
    }
    long fetch_sub(long n)
    {
        g_processWritesPending.fetch_sub(n);
        return own_.fetch_sub(n);
    }
    long load() const { return own_.load(); }

private:
    std::atomic<long> own_{0};
};

// The state of one TCP socket. Everything but the atomics is touched on the reactor thread only.
class TcpConnection : public Pollable, public std::enable_shared_from_this<TcpConnection> {
public:
    using ReadKind = SocketReadRequest::Kind;
    // The deadline stays empty while the read waits behind others and is set when it reaches the
    // front, so queueing time does not count against its timeout.
    struct ReadOp : SocketReadRequest {
        std::optional<Clock::time_point> deadline;
    };
    // offset is the number of bytes already sent; a partly sent write stays at the front with its
    // first deadline, which therefore covers the whole write.
    struct WriteOp {
        QByteArray data;
        qsizetype offset = 0;
        double timeout = -1;
        long tag = 0;
        std::optional<Clock::time_point> deadline;
    };

    // Weak, so that the connection does not keep the caller's socket alive; its destructor is what
    // triggers ownerReleased().
    std::weak_ptr<AsyncSocket> owner;
    // Written by callers too: connectToHost() and acceptOnInterface() claim the socket before the
    // reactor hears of it.
    std::atomic<State> state{State::Idle};
    PendingWrites writesPending;
    std::atomic<bool> noDelay{false};

    // Guards peer and local, which the getters read from other threads.
    mutable std::mutex addressMutex;
    SocketAddress peer;
    SocketAddress local;

    // Delivers `fn` on the owner's delegate queue if the owner and its delegate are still there then.
    template <typename Fn>
    void deliver(Fn fn)
    {
        deliverToDelegate(owner, std::move(fn));
    }

    // ---- reactor thread ----

    void startConnect(SocketAddress address, double timeout)
    {
        if (state.load() != State::Connecting)
            return; // closed before the request reached this thread
        fd_ = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            closeWithError(SocketError::posix(errno), true);
            return;
        }
        {
            std::lock_guard lock(addressMutex);
            peer = address;
        }
        // Applies a setNoDelay() made before the descriptor existed.
        applyNoDelay();
        connectDeadline_ = deadlineAfter(Clock::now(), timeout);
        // A non-blocking connect may finish at once. The descriptor has to be watched before
        // didConnect(), which goes on to modify that watch.
        if (::connect(fd_, address.raw(), address.length) == 0) {
            SocketReactor::instance().watch(fd_, shared_from_this(), interest());
            didConnect();
            return;
        }
        if (errno != EINPROGRESS) {
            closeWithError(SocketError::posix(errno), true);
            return;
        }
        // The connect is under way; the socket turns writable when it has succeeded or failed, and
        // onEvents() finds out which.
        SocketReactor::instance().watch(fd_, shared_from_this(), EPOLLOUT);
    }

    void startListening(int fd)
    {
        fd_ = fd;
        SocketReactor::instance().watch(fd_, shared_from_this(), EPOLLIN);
    }

    void adoptAccepted(int fd)
    {
        fd_ = fd;
        applyNoDelay();
        SocketReactor::instance().watch(fd_, shared_from_this(), interest());
    }

    // A read queued while connecting waits for didConnect(). Once the socket is closing after its
    // writes, further reads are dropped without a callback.
    void enqueueRead(ReadOp op)
    {
        const State s = state.load();
        if (s != State::Connecting && s != State::Connected)
            return;
        if (closeAfterWrites_)
            return;
        reads_.push_back(std::move(op));
        if (s == State::Connected) {
            pumpReads();
            // The read-ahead may have stopped reading from the kernel: this read may have drained
            // the buffer or need more than the read-ahead holds.
            updateInterest();
        }
    }

    // writeData() has already counted this write on the caller's thread. If the state changed
    // before the request got here, the count must be taken back, or process exit would wait for a
    // write that no longer exists.
    void enqueueWrite(WriteOp op)
    {
        const State s = state.load();
        if (s != State::Connecting && s != State::Connected) {
            writesPending.fetch_sub(1);
            return;
        }
        writes_.push_back(std::move(op));
        if (s == State::Connected)
            pumpWrites();
    }

    // With writes still queued, closing after them just sets a flag and drops the reads;
    // pumpWrites() closes once the queue is empty. This also works during connecting, where the
    // writes go out after the connection is made. A write that arrives in the meantime is still
    // queued and sent first. In the other cases the close happens here.
    void requestClose(bool afterWrites)
    {
        const State s = state.load();
        if (s == State::Closed || s == State::Idle) {
            if (fd_ < 0)
                return;
        }
        if (afterWrites && !writes_.empty() && s == State::Connected) {
            closeAfterWrites_ = true;
            reads_.clear();
            return;
        }
        if (afterWrites && s == State::Connecting && !writes_.empty()) {
            closeAfterWrites_ = true;
            reads_.clear();
            return;
        }
        closeWithError(SocketError::none(), true);
    }

    void ownerReleased()
    {
        if (closeAfterWrites_ && !writes_.empty())
            return; // finishes writing, then closes
        // Nothing is reported, as the socket that would receive it is gone.
        closeWithError(SocketError::none(), false);
    }

    // Does nothing without a descriptor; startConnect() and adoptAccepted() call it again when
    // there is one.
    void applyNoDelay()
    {
        if (fd_ < 0 || !noDelay.load())
            return;
        int one = 1;
        if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
            QX_LOGW("tcp nodelay failed: errno {}", errno);
    }

    int fd() const { return fd_; }

    void onEvents(uint32_t events) override
    {
        const State s = state.load();
        if (s == State::Listening) {
            acceptPending();
            return;
        }
        if (s == State::Connecting) {
            // SO_ERROR holds the result of the non-blocking connect; zero together with one of the
            // events below means connected.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                closeWithError(SocketError::posix(err), true);
                return;
            }
            if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                didConnect();
            return;
        }
        if (s != State::Connected)
            return;
        // Errors and hang-ups go through recv as well, so bytes that arrived before them are still
        // read and the exact error comes from that call.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (!readFromKernel())
                return;
        }
        if (events & EPOLLOUT)
            pumpWrites();
    }

    // Gives the reactor the earliest time that matters. Just the front of each queue is timed:
    // with a read due in 5 seconds and a write due in 2, the result is the write's.
    std::optional<Clock::time_point> deadline() const override
    {
        std::optional<Clock::time_point> d;
        auto take = [&d](const std::optional<Clock::time_point>& x) {
            if (x && (!d || *x < *d))
                d = x;
        };
        if (state.load() == State::Connecting)
            take(connectDeadline_);
        if (!reads_.empty())
            take(reads_.front().deadline);
        if (!writes_.empty())
            take(writes_.front().deadline);
        return d;
    }

    // A timeout ends the whole connection, not just the operation that ran out. The deadlines are
    // compared again here, and after the first one found due the queues are already cleared, hence
    // the returns.
    void onDeadline(Clock::time_point now) override
    {
        const State s = state.load();
        if (s == State::Connecting && connectDeadline_ && *connectDeadline_ <= now) {
            closeWithError(SocketError::facility(SocketError::ConnectTimeout, QStringLiteral("Attempt to connect to host timed out")), true);
            return;
        }
        if (s != State::Connected)
            return;
        if (!reads_.empty() && reads_.front().deadline && *reads_.front().deadline <= now) {
            closeWithError(SocketError::facility(SocketError::ReadTimeout, QStringLiteral("Read operation timed out")), true);
            return;
        }
        if (!writes_.empty() && writes_.front().deadline && *writes_.front().deadline <= now)
            closeWithError(SocketError::facility(SocketError::WriteTimeout, QStringLiteral("Write operation timed out")), true);
    }

private:
    // Leaving out EPOLLIN once the buffer is full lets TCP flow control slow the peer down. A
    // Length read larger than the limit raises it: a read of 6 MiB keeps the socket reading up to
    // 6 MiB instead of 4. EPOLLOUT is asked for just while writes wait, since an idle connection
    // is nearly always writable.
    uint32_t interest() const
    {
        uint32_t ev = 0;
        if (state.load() == State::Connecting)
            return EPOLLOUT;
        if (buffer_.size() < std::max(kReadAheadLimit, neededBytes()))
            ev |= EPOLLIN | EPOLLRDHUP;
        if (!writes_.empty())
            ev |= EPOLLOUT;
        return ev;
    }

    // Zero for the other kinds of read, which leaves the read-ahead limit as it is.
    qsizetype neededBytes() const
    {
        if (!reads_.empty() && reads_.front().kind == ReadKind::Length)
            return reads_.front().length;
        return 0;
    }

    void updateInterest()
    {
        if (fd_ >= 0 && (state.load() == State::Connected || state.load() == State::Connecting))
            SocketReactor::instance().modify(fd_, interest());
    }

    // Connected is stored before the callback is queued, so the delegate finds isConnected() true,
    // and the callback is queued before those of any read or write. pumpWrites() may close the
    // connection when a close after writing is waiting; the two calls after it check the state
    // themselves.
    void didConnect()
    {
        sockaddr_storage ss{};
        // The kernel has picked the local address and port by now, so they can be read back.
        socklen_t len = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        QString host;
        quint16 port = 0;
        {
            std::lock_guard lock(addressMutex);
            local = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ss), len);
            host = peer.host();
            port = peer.port();
        }
        state.store(State::Connected);
        deliver([host, port](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidConnectToHost(s, host, port); });
        startHeads();
        pumpWrites();
        pumpReads();
        updateInterest();
    }

    // Starts the clocks of operations queued during connecting, so that the time spent connecting
    // does not use up their timeouts.
    void startHeads()
    {
        const auto now = Clock::now();
        if (!reads_.empty() && !reads_.front().deadline)
            reads_.front().deadline = deadlineAfter(now, reads_.front().timeout);
        if (!writes_.empty() && !writes_.front().deadline)
            writes_.front().deadline = deadlineAfter(now, writes_.front().timeout);
    }

    // Defined after LinuxTcpSocket, which it needs to make the accepted socket.
    void acceptPending();

    // Returns false when the connection closed.
    bool readFromKernel()
    {
        bool eof = false;
        int error = 0;
        // The size is tested before each recv, so the buffer can pass the limit by less than one
        // chunk.
        while (buffer_.size() < std::max(kReadAheadLimit, neededBytes())) {
            const qsizetype old = buffer_.size();
            // recv writes straight into the grown buffer, which is then cut to what arrived: from
            // 1000 bytes it grows to 66536 and, after 300 bytes are received, shrinks to 1300.
            buffer_.resize(old + kReadChunk);
            const ssize_t n = ::recv(fd_, buffer_.data() + old, size_t(kReadChunk), 0);
            if (n > 0) {
                buffer_.resize(old + n);
                continue;
            }
            buffer_.resize(old);
            if (n == 0)
                eof = true;
            else if (errno == EINTR)
                continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                error = errno;
            break;
        }
        // Queued reads are served before an error or the peer's end is acted on, because closing
        // clears the buffer and would lose bytes that arrived ahead of it. Serving them may itself
        // close the connection, hence the state test.
        pumpReads();
        if (state.load() != State::Connected)
            return false;
        if (error) {
            closeWithError(SocketError::posix(error), true);
            return false;
        }
        if (eof) {
            closeWithError(SocketError::facility(SocketError::Closed, QStringLiteral("Socket closed by remote peer")), true);
            return false;
        }
        updateInterest();
        return true;
    }

    // Serves the queued reads in order until one has to wait. With 10 bytes buffered and three
    // Length reads of 4, the first two are delivered and the third waits with 2 bytes in the
    // buffer.
    void pumpReads()
    {
        while (!reads_.empty() && state.load() == State::Connected) {
            ReadOp& op = reads_.front();
            if (!op.deadline)
                op.deadline = deadlineAfter(Clock::now(), op.timeout);
            const qsizetype take = op.bytesToTake(buffer_);
            if (take == SocketReadRequest::kMaxedOut) {
                // Closing clears reads_, so op refers to nothing afterwards and the method has to
                // return.
                closeWithError(SocketError::facility(SocketError::ReadMaxedOut, QStringLiteral("Read operation reached set maximum length")), true);
                return;
            }
            if (take == SocketReadRequest::kWait)
                break;
            QByteArray data = buffer_.left(take);
            buffer_.remove(0, take);
            // Copied because pop_front() destroys op.
            const long tag = op.tag;
            reads_.pop_front();
            // The next read's timeout starts when it gets to the front.
            if (!reads_.empty())
                reads_.front().deadline.reset();
            deliver([data = std::move(data), tag](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidReadData(s, data, tag); });
        }
        if (!reads_.empty() && !reads_.front().deadline && state.load() == State::Connected)
            reads_.front().deadline = deadlineAfter(Clock::now(), reads_.front().timeout);
    }

    void pumpWrites()
    {
        // Writes waiting one behind the other go out together, up to this many in one call.
        constexpr std::size_t kBatch = 16;
        while (!writes_.empty() && state.load() == State::Connected) {
            WriteOp& front = writes_.front();
            if (!front.deadline)
                front.deadline = deadlineAfter(Clock::now(), front.timeout);
            iovec parts[kBatch];
            std::size_t count = 0;
            // Starts at each write's offset, which is above zero just for a front that was partly
            // sent. The iovecs point into the queued arrays, so the queue must not change before
            // sendmsg returns.
            for (auto it = writes_.begin(); it != writes_.end() && count < kBatch; ++it, ++count)
                parts[count] = {const_cast<char*>(it->data.constData()) + it->offset, std::size_t(it->data.size() - it->offset)};
            msghdr message {};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise
            // SIGPIPE, which ends the process by default.
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The kernel's send buffer is full. With writes still queued, this asks for
                // EPOLLOUT, and onEvents() resumes here when there is room.
                updateInterest();
                return;
            }
            // writeData() refuses empty data, so a result of zero does not come from an empty
            // batch; it is treated as a broken pipe.
            if (n <= 0) {
                closeWithError(SocketError::posix(n < 0 ? errno : EPIPE), true);
                return;
            }
            // Each write that went out whole is reported, in order; a part sent stays at the front.
            qsizetype left = n;
            // With writes of 10 and 20 bytes and 25 sent, the first is popped and reported, and
            // the second stays with offset 15, where the next sendmsg goes on.
            while (left > 0) {
                WriteOp& op = writes_.front();
                const qsizetype take = std::min(left, op.data.size() - op.offset);
                op.offset += take;
                left -= take;
                if (op.offset < op.data.size())
                    break;
                const long tag = op.tag;
                writes_.pop_front();
                writesPending.fetch_sub(1);
                deliver([tag](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidWriteData(s, tag); });
            }
        }
        // The last write has gone out, so the close that requestClose() put off happens now.
        if (writes_.empty() && closeAfterWrites_) {
            closeWithError(SocketError::none(), true);
            return;
        }
        updateInterest();
    }

public:
    // The one place where a connection ends, whether by request, timeout, failure or the peer.
    // Queued reads and writes are dropped without callbacks of their own; the delegate hears of
    // them through socketDidDisconnect alone.
    void closeWithError(const SocketError& error, bool report)
    {
        // The exchange yields the previous state, which decides how the descriptor is closed and
        // keeps a second close from being reported again.
        const State before = state.exchange(State::Closed);
        if (fd_ >= 0) {
            // Has to come before the descriptor is closed or handed on, since LingeringClose
            // registers the same number with the reactor anew.
            SocketReactor::instance().unwatch(fd_);
            // A close this side asked for ends in order; a failure or the peer's end closes at once.
            if (before == State::Connected && !error.isError())
                LingeringClose::start(fd_);
            else
                ::close(fd_);
            fd_ = -1;
        }
        // The dropped writes will not be sent, so they must stop counting for writeQueueCount()
        // and for process exit.
        writesPending.fetch_sub(long(writes_.size()));
        writes_.clear();
        reads_.clear();
        buffer_.clear();
        closeAfterWrites_ = false;
        connectDeadline_.reset();
        if (report && before != State::Closed && before != State::Idle)
            deliver([error](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidDisconnect(s, error); });
    }

private:
    int fd_ = -1;
    std::deque<ReadOp> reads_;
    std::deque<WriteOp> writes_;
    QByteArray buffer_;
    bool closeAfterWrites_ = false;
    std::optional<Clock::time_point> connectDeadline_;
};

} // namespace detail

using detail::SocketReactor;
using detail::State;
using detail::TcpConnection;

namespace {

// A TCP socket of the operating system; its connection state lives on the reactor thread.
class LinuxTcpSocket final : public AsyncSocket {
public:
    LinuxTcpSocket(AsyncSocketDelegate* delegate, DelegateQueue queue)
        : AsyncSocket(delegate, std::move(queue)), conn_(std::make_shared<TcpConnection>())
    {
    }
    ~LinuxTcpSocket() override;

    // The owner link needs an existing shared_ptr, so it cannot be set in the constructor; sockets
    // have to be made through here for their callbacks to arrive.
    static std::shared_ptr<LinuxTcpSocket> make(AsyncSocketDelegate* delegate, DelegateQueue queue)
    {
        auto s = std::make_shared<LinuxTcpSocket>(delegate, std::move(queue));
        s->conn_->owner = s;
        return s;
    }

    bool connectToHost(const QString& host, quint16 port, double timeoutSeconds, SocketError* error) override;
    bool acceptOnInterface(const QString& host, quint16 port, SocketError* error) override;
    void readData(double timeoutSeconds, long tag) override;
    void readDataToLength(qsizetype length, double timeoutSeconds, long tag) override;
    void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, qsizetype maxLength) override;
    void writeData(const QByteArray& data, double timeoutSeconds, long tag) override;
    std::size_t writeQueueCount() const override;
    void disconnect() override;
    void disconnectAfterWriting() override;
    bool setNoDelay(bool on) override;
    bool isConnected() const override;
    bool isDisconnected() const override;
    QString connectedHost() const override;
    quint16 connectedPort() const override;
    QString localHost() const override;
    quint16 localPort() const override;

    const std::shared_ptr<TcpConnection>& connection() const { return conn_; }

private:
    std::shared_ptr<TcpConnection> conn_;
};

} // namespace

namespace detail {

void TcpConnection::acceptPending()
{
    // Takes all waiting connections in one wake-up, until accept4 reports that none is left.
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                QX_LOGW("accept failed: errno {}", errno);
            // An interrupted call or a peer that gave up early concerns a single connection, so
            // the loop goes on to the next.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Holds the listening socket while its delegate and queue are read. If it is already gone,
        // nobody can receive the connection, so the descriptor is closed.
        auto listener = owner.lock();
        if (!listener) {
            ::close(fd);
            continue;
        }
        // An accepted socket starts with the listener's delegate and delegate queue.
        auto child = LinuxTcpSocket::make(listener->delegate(), listener->delegateQueue());
        const auto& conn = child->connection();
        {
            std::lock_guard lock(conn->addressMutex);
            conn->peer = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ss), len);
            sockaddr_storage ls{};
            socklen_t llen = sizeof ls;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&ls), &llen);
            conn->local = SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ls), llen);
        }
        // Set before the delegate gets the socket, so reads and writes it queues in the callback
        // are accepted.
        conn->state.store(State::Connected);
        conn->adoptAccepted(fd);
        std::shared_ptr<AsyncSocket> accepted = std::move(child);
        // The closure holds the new socket until the callback has run. If the delegate keeps no
        // reference, the socket is destroyed and its connection closes.
        deliver([accepted](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidAcceptNewSocket(s, accepted); });
    }
}

} // namespace detail


std::shared_ptr<AsyncSocket> makeLinuxTcpSocket(AsyncSocketDelegate* delegate, DelegateQueue queue)
{
    return LinuxTcpSocket::make(delegate, std::move(queue));
}

// The closure shares the connection state, which therefore outlives this object until the reactor
// thread has run ownerReleased().
LinuxTcpSocket::~LinuxTcpSocket()
{
    SocketReactor::instance().post([c = conn_] { c->ownerReleased(); });
}

// True means that the attempt has started, not that it succeeded; the outcome reaches the delegate
// as socketDidConnectToHost or socketDidDisconnect. A false result changes nothing and brings no
// callback.
bool LinuxTcpSocket::connectToHost(const QString& host, quint16 port, double timeoutSeconds, SocketError* error)
{
    auto fail = [error](SocketError::Code code, const char* text) {
        if (error)
            *error = SocketError::facility(code, QString::fromLatin1(text));
        return false;
    };
    if (port == 0)
        return fail(SocketError::BadParam, "Invalid port");
    auto address = detail::SocketAddress::parse(host, port);
    // An empty host is refused here whatever parse() makes of it.
    if (host.trimmed().isEmpty() || !address)
        return fail(SocketError::BadParam, "Unknown host");
    State expected = conn_->state.load();
    if (expected != State::Idle && expected != State::Closed)
        return fail(SocketError::BadConfig, "Attempting to connect while connected or accepting connections. Disconnect first.");
    // Of two threads that both saw the socket free, the exchange lets one through; the other gets
    // the same error as for a busy socket.
    if (!conn_->state.compare_exchange_strong(expected, State::Connecting))
        return fail(SocketError::BadConfig, "Attempting to connect while connected or accepting connections. Disconnect first.");
    SocketReactor::instance().post([c = conn_, a = *address, timeoutSeconds] { c->startConnect(a, timeoutSeconds); });
    return true;
}

// Binding and listening happen on the calling thread, so that a port in use, for example, comes
// back directly as an error. Just the accepting is left to the reactor.
bool LinuxTcpSocket::acceptOnInterface(const QString& host, quint16 port, SocketError* error)
{
    auto address = detail::SocketAddress::parse(host, port);
    if (!address) {
        if (error)
            *error = SocketError::facility(SocketError::BadParam, QStringLiteral("Unknown interface"));
        return false;
    }
    State expected = conn_->state.load();
    if (expected != State::Idle && expected != State::Closed) {
        if (error)
            *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Attempting to accept while connected or accepting connections. Disconnect first."));
        return false;
    }
    const int fd = ::socket(address->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // The chain stops at the first failing call, so errno below belongs to that call. SO_REUSEADDR
    // lets a restarted listener bind while old connections on the port are still in TIME_WAIT.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::bind(fd, address->raw(), address->length) != 0 || ::listen(fd, 64) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = SocketError::posix(err);
        return false;
    }
    sockaddr_storage ss{};
    // Reads back the bound address, since with port 0 the kernel picks the port; localPort() then
    // returns the real one as soon as this method has succeeded.
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    {
        std::lock_guard lock(conn_->addressMutex);
        conn_->local = detail::SocketAddress::fromRaw(reinterpret_cast<sockaddr*>(&ss), len);
    }
    conn_->state.store(State::Listening);
    SocketReactor::instance().post([c = conn_, fd] { c->startListening(fd); });
    return true;
}

void LinuxTcpSocket::readData(double timeoutSeconds, long tag)
{
    TcpConnection::ReadOp op;
    op.kind = TcpConnection::ReadKind::Available;
    op.timeout = timeoutSeconds;
    op.tag = tag;
    // The queues belong to the reactor thread, so the request is handed over rather than added
    // here. The lambda is mutable so that op can be moved out of it.
    SocketReactor::instance().post([c = conn_, op = std::move(op)]() mutable { c->enqueueRead(std::move(op)); });
}

void LinuxTcpSocket::readDataToLength(qsizetype length, double timeoutSeconds, long tag)
{
    // A length of zero or less is ignored, and no callback follows for its tag.
    if (length <= 0)
        return;
    TcpConnection::ReadOp op;
    op.kind = TcpConnection::ReadKind::Length;
    op.length = length;
    op.timeout = timeoutSeconds;
    op.tag = tag;
    SocketReactor::instance().post([c = conn_, op = std::move(op)]() mutable { c->enqueueRead(std::move(op)); });
}

void LinuxTcpSocket::readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, qsizetype maxLength)
{
    // An empty delimiter is ignored in the same way, without a callback.
    if (delimiter.isEmpty())
        return;
    TcpConnection::ReadOp op;
    op.kind = TcpConnection::ReadKind::Delimiter;
    op.delimiter = delimiter;
    op.maxLength = maxLength;
    op.timeout = timeoutSeconds;
    op.tag = tag;
    SocketReactor::instance().post([c = conn_, op = std::move(op)]() mutable { c->enqueueRead(std::move(op)); });
}

// Data is accepted while connecting and sent once connected. Empty data, or a socket in another
// state, is ignored without a callback.
void LinuxTcpSocket::writeData(const QByteArray& data, double timeoutSeconds, long tag)
{
    if (data.isEmpty())
        return;
    const State s = conn_->state.load();
    if (s != State::Connecting && s != State::Connected)
        return;
    // Runs once per process, at the first accepted write, and registers the process-wide count of
    // unsent writes for the flush at exit.
    static const bool flushedAtExit = [] {
        ExitFlush::add(QStringLiteral("TCP sockets"), [] { return AsyncSocket::processWriteQueueCount(); });
        return true;
    }();
    (void)flushedAtExit;
    // Counted before posting, so writeQueueCount() and the exit flush include the write while it
    // is still on its way to the reactor. pumpWrites(), enqueueWrite() or closeWithError() takes
    // the count back.
    conn_->writesPending.fetch_add(1);
    TcpConnection::WriteOp op;
    op.data = data;
    op.timeout = timeoutSeconds;
    op.tag = tag;
    SocketReactor::instance().post([c = conn_, op = std::move(op)]() mutable { c->enqueueWrite(std::move(op)); });
}

std::size_t AsyncSocket::processWriteQueueCount()
{
    return std::size_t(std::max(0L, detail::g_processWritesPending.load()));
}

std::size_t LinuxTcpSocket::writeQueueCount() const
{
    // A closed socket reports zero even if a posted write has not yet been taken back by
    // enqueueWrite().
    if (conn_->state.load() == State::Closed)
        return 0;
    return std::size_t(std::max(0L, conn_->writesPending.load()));
}

// Takes effect on the reactor thread, so isConnected() may stay true for a moment after the call.
// Writes still queued by then are dropped.
void LinuxTcpSocket::disconnect()
{
    SocketReactor::instance().post([c = conn_] { c->requestClose(false); });
}

void LinuxTcpSocket::disconnectAfterWriting()
{
    SocketReactor::instance().post([c = conn_] { c->requestClose(true); });
}

bool LinuxTcpSocket::setNoDelay(bool on)
{
    // Stored before the post, because applyNoDelay() reads the flag on the reactor thread.
    conn_->noDelay.store(on);
    const State s = conn_->state.load();
    if (s == State::Idle || s == State::Closed)
        return true; // applied when the connection is made
    SocketReactor::instance().post([c = conn_] { c->applyNoDelay(); });
    return true;
}

bool LinuxTcpSocket::isConnected() const { return conn_->state.load() == State::Connected; }

bool LinuxTcpSocket::isDisconnected() const
{
    const State s = conn_->state.load();
    return s == State::Idle || s == State::Closed;
}

// Empty unless connected, even though the peer's address is kept after a close.
QString LinuxTcpSocket::connectedHost() const
{
    if (!isConnected())
        return {};
    std::lock_guard lock(conn_->addressMutex);
    return conn_->peer.host();
}

quint16 LinuxTcpSocket::connectedPort() const
{
    if (!isConnected())
        return 0;
    std::lock_guard lock(conn_->addressMutex);
    return conn_->peer.port();
}

// Unlike connectedHost(), this does not depend on the state: it works for a listener and keeps its
// value after a close. A length of zero means that no local address has been recorded yet.
QString LinuxTcpSocket::localHost() const
{
    std::lock_guard lock(conn_->addressMutex);
    return conn_->local.length ? conn_->local.host() : QString();
}

quint16 LinuxTcpSocket::localPort() const
{
    std::lock_guard lock(conn_->addressMutex);
    return conn_->local.length ? conn_->local.port() : 0;
}

} // namespace quorix::net
