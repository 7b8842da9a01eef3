// The round trip to a host timed without an ICMP socket: a UDP datagram to a port of the host that
// nothing serves, and the ICMP "port unreachable" its kernel sends back, which an ordinary UDP socket
// receives on its error queue once IP_RECVERR is set. The error queue hands back the datagram's own
// bytes, so each answer is matched to its probe by the sequence number written in it.
#include "base/Log.h"
#include "platform/api/IcmpEcho.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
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

constexpr size_t kMaxOutstanding = 64;
constexpr char kMagic[8] = {'Q', 'u', 'o', 'r', 'i', 'x', 'P', 'b'};
constexpr size_t kProbeSize = 16; // magic, sequence (big-endian), padding

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

class UdpPortProbe final : public IcmpEcho {
public:
    UdpPortProbe(QString host, IcmpEchoDelegate* delegate) : host_(std::move(host)), delegate_(delegate) {}

    ~UdpPortProbe() override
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
        auto fail = [error](const QString& why) {
            if (error)
                *error = why;
            return false;
        };
        in_addr addr {};
        if (inet_pton(AF_INET, host_.toLatin1().constData(), &addr) != 1)
            return fail(QStringLiteral("not an IPv4 address: %1").arg(host_));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
        if (fd < 0)
            return fail(errorText(errno));
        const int on = 1;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kProbePort);
        to.sin_addr = addr;
        // Connected, so that only the probed port's datagrams and errors reach the socket.
        if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) < 0
            || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            const int err = errno;
            ::close(fd);
            return fail(errorText(err));
        }
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            const int err = errno;
            ::close(fd);
            return fail(errorText(err));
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
        uint8_t packet[kProbeSize] {};
        std::memcpy(packet, kMagic, sizeof kMagic);
        packet[8] = uint8_t(seq >> 8);
        packet[9] = uint8_t(seq);
        {
            std::lock_guard lock(mutex_);
            if (outstanding_.size() >= kMaxOutstanding)
                outstanding_.erase(outstanding_.begin());
            outstanding_[seq] = Clock::now();
        }
        ssize_t sent = ::send(fd_, packet, sizeof packet, 0);
        // The answer to an earlier probe also stands as the socket's pending error, which the
        // next send reports once; it is no fault of this one.
        if (sent < 0 && errno == ECONNREFUSED)
            sent = ::send(fd_, packet, sizeof packet, 0);
        if (sent < 0) {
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
            if (fds[0].revents & POLLNVAL) {
                delegate_->pingDidFail(QStringLiteral("socket closed"));
                return;
            }
            if (fds[0].revents & POLLERR)
                readErrors();
            if (fds[0].revents & POLLIN)
                readData();
        }
    }

    // The port answered with data: something serves it after all. Its probes get no reply and so
    // count as lost.
    void readData()
    {
        uint8_t buffer[512];
        bool any = false;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == ECONNREFUSED)
                continue; // a pending error, read from the error queue
            if (n < 0)
                break;
            any = true;
        }
        if (any && !warnedData_) {
            warnedData_ = true;
            QX_LOGW("ping probe: {} answered on UDP port {}; its probes count as lost", host_.toStdString(),
                    kProbePort);
        }
    }

    void readErrors()
    {
        for (;;) {
            uint8_t payload[64];
            alignas(cmsghdr) uint8_t control[512];
            sockaddr_in from {};
            iovec iov {payload, sizeof payload};
            msghdr msg {};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < 0)
                break;
            const auto received = Clock::now();
            const sock_extended_err* ee = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
                    ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            }
            if (!ee || ee->ee_origin != SO_EE_ORIGIN_ICMP || ee->ee_type != ICMP_DEST_UNREACH
                || ee->ee_code != ICMP_PORT_UNREACH)
                continue; // no answer of the host's own: the probe is lost
            const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
            if (offender->sin_family != AF_INET || offender->sin_addr.s_addr != address_)
                continue;
            if (size_t(n) < 10 || std::memcmp(payload, kMagic, sizeof kMagic) != 0) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, 0, 0});
                continue;
            }
            const uint16_t seq = uint16_t(payload[8] << 8 | payload[9]);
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
            delegate_->pingDidReceiveReply(PingSummary {host_, seq, std::chrono::duration<double>(received - *sent).count()});
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len); // the same answer as the pending error
    }

    QString host_;
    IcmpEchoDelegate* delegate_;
    uint32_t address_ = 0; // network order
    int fd_ = -1;
    int wakeFd_ = -1;
    bool warnedData_ = false; // the probe's thread only
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<uint16_t, Clock::time_point> outstanding_;
};

} // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::createPortProbe(QString host, IcmpEchoDelegate* delegate)
{
    return std::make_unique<UdpPortProbe>(std::move(host), delegate);
}

} // namespace quorix::net
