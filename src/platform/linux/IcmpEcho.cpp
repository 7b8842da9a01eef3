#include "platform/api/IcmpEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quorix::net {

namespace {

using Clock = std::chrono::steady_clock;

// Requests remembered for their round trip; the oldest is forgotten beyond this.
constexpr size_t kMaxOutstanding = 64;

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

class LinuxIcmpEcho final : public IcmpEcho {
public:
    LinuxIcmpEcho(QString host, IcmpEchoDelegate* delegate) : host_(std::move(host)), delegate_(delegate) {}

    ~LinuxIcmpEcho() override
    {
        stop();
        if (fd_ >= 0)
            ::close(fd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    bool setup(QString* error) override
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

    void start() override
    {
        if (fd_ < 0 || thread_.joinable())
            return;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }

    bool send(uint16_t seq, QString* error) override
    {
        if (fd_ < 0) {
            if (error)
                *error = QStringLiteral("not set up");
            return false;
        }
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address_;
        uint8_t packet[16] {};
        packet[0] = ICMP_ECHO;
        packet[6] = uint8_t(seq >> 8);
        packet[7] = uint8_t(seq);
        std::memcpy(packet + 8, "QuorixPg", 8);
        const uint16_t sum = checksum(packet, sizeof packet);
        packet[2] = uint8_t(sum >> 8);
        packet[3] = uint8_t(sum);
        {
            std::lock_guard lock(mutex_);
            if (outstanding_.size() >= kMaxOutstanding)
                outstanding_.erase(outstanding_.begin());
            outstanding_[seq] = Clock::now();
        }
        if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            const int err = errno;
            std::lock_guard lock(mutex_);
            outstanding_.erase(seq);
            if (error)
                *error = errorText(err);
            return false;
        }
        return true;
    }

    void stop() override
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

private:
    void run()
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
            if (fds[0].revents & POLLIN)
                readReplies();
        }
    }

    void readReplies()
    {
        for (;;) {
            uint8_t reply[512];
            sockaddr_in from {};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                return;
            const auto received = Clock::now();
            if (n < 8 || reply[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != address_) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, 0, 0});
                continue;
            }
            const uint16_t seq = uint16_t(reply[6] << 8 | reply[7]);
            std::optional<Clock::time_point> sent;
            {
                std::lock_guard lock(mutex_);
                if (auto it = outstanding_.find(seq); it != outstanding_.end()) {
                    sent = it->second;
                    outstanding_.erase(it);
                }
            }
            if (!sent) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, seq, 0});
                continue;
            }
            const double rtt = std::chrono::duration<double>(received - *sent).count();
            delegate_->pingDidReceiveReply(PingSummary {host_, seq, rtt});
        }
    }

    QString host_;
    IcmpEchoDelegate* delegate_;
    uint32_t address_ = 0; // network order
    int fd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<uint16_t, Clock::time_point> outstanding_;
};

} // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::create(QString host, IcmpEchoDelegate* delegate)
{
    return std::make_unique<LinuxIcmpEcho>(std::move(host), delegate);
}

} // namespace quorix::net
