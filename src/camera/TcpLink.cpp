// The camera-bridge controls' TCP connection: non-blocking socket, every wait a poll() on the
// socket and on a wake-up pipe that interrupt() fills.
#include "camera/ByomLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorix::camera {
namespace {

// One IPv4 connection driven by one thread. interrupt() can come from another, as it touches only
// the atomic flag and the pipe, while the other methods use fd_ without a lock.
class TcpLink final : public ByomLink {
public:
    TcpLink()
    {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_[0] = wake_[1] = -1;
    }
    ~TcpLink() override
    {
        close();
        for (int fd : wake_)
            if (fd >= 0)
                ::close(fd);
    }

    bool connect(const QString& host, uint16_t port, std::chrono::milliseconds timeout) override
    {
        close();
        // Nothing clears the flag, so an interrupted link refuses every later connect().
        if (interrupted_.load())
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // Takes only a dotted IPv4 address; a host name is not looked up and fails here.
        if (::inet_pton(AF_INET, host.left(63).toLatin1().constData(), &address.sin_addr) != 1)
            return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0)
            return false;
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS || wait(POLLOUT, timeout) <= 0) {
                close();
                return false;
            }
            // The socket becomes writable when the attempt ends, whether it worked or not;
            // SO_ERROR tells the two apart.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                close();
                return false;
            }
        }
        return true;
    }

    bool send(const QByteArray& bytes, std::chrono::milliseconds timeout) override
    {
        qsizetype sent = 0;
        // send() may take only part, so the loop goes on from what is left; false can therefore
        // mean that some bytes went out. An empty array succeeds without a connection.
        while (sent < bytes.size()) {
            if (fd_ < 0 || wait(POLLOUT, timeout) <= 0)
                return false;
            const ssize_t n = ::send(fd_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    Read receive(QByteArray& out, int maxBytes, std::chrono::milliseconds timeout) override
    {
        out.clear();
        if (fd_ < 0)
            return Read::Error;
        const int ready = wait(POLLIN, timeout);
        if (ready == 0)
            return Read::Timeout;
        if (ready < 0)
            return Read::Error;
        // Sized for the largest read, then cut to what came, so out never shows bytes that were
        // not received.
        out.resize(maxBytes);
        const ssize_t n = ::recv(fd_, out.data(), maxBytes, 0);
        if (n < 0) {
            out.clear();
            return (errno == EAGAIN || errno == EINTR) ? Read::Timeout : Read::Error;
        }
        out.resize(n);
        return n == 0 ? Read::Closed : Read::Data;
    }

    void interrupt() override
    {
        // Flag first, then the byte: a wait() that wakes finds it set. The byte is never read
        // back, so the pipe stays readable and later waits end at once too.
        interrupted_ = true;
        if (wake_[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
        }
    }

    void close() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool isOpen() const override { return fd_ >= 0; }

private:
    // 1 ready, 0 time-out, -1 error or interrupted.
    int wait(short events, std::chrono::milliseconds timeout)
    {
        pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            if (interrupted_.load())
                return -1;
            // Without a pipe only the socket is watched, and an interrupt is noticed when this
            // poll() returns.
            const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n;
            // An interrupt wins over a ready socket.
            if (fds[1].revents || interrupted_.load())
                return -1;
            // Ready includes an error or hang-up on the socket; the send(), recv() or SO_ERROR
            // query that follows reports it.
            return 1;
        }
    }

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> interrupted_{false};
};

} // namespace

std::unique_ptr<ByomLink> makeTcpLink() { return std::make_unique<TcpLink>(); }

} // namespace quorix::camera
