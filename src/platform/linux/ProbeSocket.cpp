/*
 * Waits on a background thread for answers to numbered probes and reports each round trip to a
 * delegate. adopt() must succeed before start() does anything; from then on run() polls the socket
 * together with an eventfd through which stop() wakes it. A derived class records a probe with
 * sent(), takes it back with unsent(), and hands answers to answered(). The table of waiting
 * probes is shared between threads and guarded by a mutex.
 */
#include "platform/linux/ProbeSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quorix::net {

namespace {
// Probes remembered for their round trip; the oldest is forgotten beyond this.
constexpr size_t kMaxOutstanding = 64;
} // namespace

ProbeSocket::ProbeSocket(QString host, IcmpEchoDelegate* delegate) : host_(std::move(host)), delegate_(delegate) {}

ProbeSocket::~ProbeSocket()
{
    // The thread must be out of poll() before its descriptors close; a closed number can be reused
    // by another open in the process.
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

QString ProbeSocket::errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool ProbeSocket::parseHost(in_addr* address, QString* error) const
{
    // Only dotted IPv4 text passes: "localhost" fails here, as no name lookup is made.
    if (inet_pton(AF_INET, host_.toLatin1().constData(), address) == 1)
        return true;
    if (error)
        *error = QStringLiteral("not an IPv4 address: %1").arg(host_);
    return false;
}

bool ProbeSocket::adopt(int fd, in_addr address, QString* error)
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // errno is copied first because close() may overwrite it. fd_ stays -1 on this path, so
        // ready() is false and start() does nothing.
        const int err = errno;
        ::close(fd);
        if (error)
            *error = errorText(err);
        return false;
    }
    fd_ = fd;
    address_ = address.s_addr;
    return true;
}

bool ProbeSocket::ready(QString* error) const
{
    if (fd_ >= 0)
        return true;
    if (error)
        *error = QStringLiteral("not set up");
    return false;
}

void ProbeSocket::start()
{
    if (fd_ < 0 || thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void ProbeSocket::stop()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const uint64_t one = 1;
    // poll() in run() has no time limit, so the flag alone would not be seen until the next
    // packet; this write makes wakeFd_ readable and ends the wait.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    // A delegate may call this from a callback on the thread itself, where join() would throw.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void ProbeSocket::sent(uint16_t sequence)
{
    std::lock_guard lock(mutex_);
    if (outstanding_.size() >= kMaxOutstanding)
        outstanding_.erase(outstanding_.begin());
    outstanding_[sequence] = Clock::now();
}

bool ProbeSocket::unsent(uint16_t sequence, int err, QString* error)
{
    {
        std::lock_guard lock(mutex_);
        outstanding_.erase(sequence);
    }
    if (error)
        *error = errorText(err);
    return false;
}

void ProbeSocket::answered(uint16_t sequence, Clock::time_point received)
{
    std::optional<Clock::time_point> sentAt;
    {
        std::lock_guard lock(mutex_);
        if (auto it = outstanding_.find(sequence); it != outstanding_.end()) {
            // The entry goes with its first answer, so a duplicate of the same answer finds
            // nothing and is reported as unexpected, with a time of 0.
            sentAt = it->second;
            outstanding_.erase(it);
        }
    }
    if (!sentAt) {
        delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, sequence, 0});
        return;
    }
    // The delegate is called with the mutex released, so it can send another probe from here
    // without a deadlock.
    delegate_->pingDidReceiveReply(PingSummary {host_, sequence, std::chrono::duration<double>(received - *sentAt).count()});
}

void ProbeSocket::run()
{
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            delegate_->pingDidFail(errorText(errno));
            return;
        }
        // Checked before the socket: once stop is asked for, answers still queued are left unread.
        if (fds[1].revents)
            break;
        // poll() reports POLLERR and POLLNVAL without being asked, so errors reach readable() too.
        if (fds[0].revents && !readable(fds[0].revents))
            return;
    }
}

} // namespace quorix::net
