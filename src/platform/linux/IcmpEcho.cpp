#include "platform/api/IcmpEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace quorix::net {

namespace {

using Clock = std::chrono::steady_clock;

uint16_t checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

IcmpEcho::IcmpEcho(QString host, IcmpEchoDelegate* delegate, double timeoutSeconds, double periodSeconds)
    : host_(std::move(host)), delegate_(delegate), timeout_(timeoutSeconds), period_(periodSeconds)
{
}

IcmpEcho::~IcmpEcho()
{
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool IcmpEcho::setup(QString* error)
{
    if (fd_ >= 0)
        return true;
    in_addr addr {};
    if (inet_pton(AF_INET, host_.toLatin1().constData(), &addr) != 1) {
        if (error)
            *error = QStringLiteral("not an IPv4 address: %1").arg(host_);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        if (error)
            *error = errorText(errno);
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        if (error)
            *error = errorText(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    address_ = addr.s_addr;
    return true;
}

void IcmpEcho::start()
{
    if (fd_ < 0 || thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void IcmpEcho::stop()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void IcmpEcho::run()
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address_;

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_));
    std::map<uint16_t, Clock::time_point> outstanding;
    uint16_t nextSequence = 0;
    auto nextSend = Clock::now();

    while (!stopping_) {
        const auto now = Clock::now();
        if (now >= nextSend) {
            uint8_t packet[16] {};
            packet[0] = ICMP_ECHO;
            const uint16_t seq = nextSequence++;
            packet[6] = uint8_t(seq >> 8);
            packet[7] = uint8_t(seq);
            std::memcpy(packet + 8, "QuorixPg", 8);
            const uint16_t sum = checksum(packet, sizeof packet);
            packet[2] = uint8_t(sum >> 8);
            packet[3] = uint8_t(sum);
            PingSummary summary {host_, seq, 0};
            if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
                const int err = errno;
                delegate_->pingDidFailToSend(summary, errorText(err));
                if (err == EBADF || err == ENOTSOCK) {
                    delegate_->pingDidFail(errorText(err));
                    return;
                }
            } else {
                outstanding[seq] = now;
                delegate_->pingDidSend(summary);
            }
            nextSend = now + period;
        }
        for (auto it = outstanding.begin(); it != outstanding.end();) {
            if (now - it->second >= timeout) {
                delegate_->pingDidTimeout(PingSummary {host_, it->first, 0});
                it = outstanding.erase(it);
            } else {
                ++it;
            }
        }

        auto wait = nextSend - Clock::now();
        for (const auto& [seq, sent] : outstanding)
            wait = std::min(wait, sent + timeout - Clock::now());
        const int waitMs = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            delegate_->pingDidFail(errorText(errno));
            return;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len); // clears a pending ICMP error
            if (fds[0].revents & POLLNVAL) {
                delegate_->pingDidFail(QStringLiteral("socket closed"));
                return;
            }
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        for (;;) {
            uint8_t reply[512];
            sockaddr_in from {};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                break;
            const auto received = Clock::now();
            if (n < 8 || reply[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != address_) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, 0, 0});
                continue;
            }
            const uint16_t seq = uint16_t(reply[6] << 8 | reply[7]);
            auto it = outstanding.find(seq);
            if (it == outstanding.end()) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, seq, 0});
                continue;
            }
            const double rtt = std::chrono::duration<double>(received - it->second).count();
            outstanding.erase(it);
            delegate_->pingDidReceiveReply(PingSummary {host_, seq, rtt});
        }
    }
}

} // namespace quorix::net
