// The round trip to a host timed without an ICMP socket: a UDP datagram to a port of the host that
// nothing serves, and the ICMP "port unreachable" its kernel sends back, which an ordinary UDP socket
// receives on its error queue once IP_RECVERR is set. The error queue hands back the datagram's own
// bytes, so each answer is matched to its probe by the sequence number written in it.
#include "base/Log.h"
#include "platform/api/IcmpEcho.h"
#include "platform/linux/ProbeSocket.h"

#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorix::net {

namespace {

constexpr char kMagic[8] = {'Q', 'u', 'o', 'r', 'i', 'x', 'P', 'b'};
constexpr size_t kProbeSize = 16; // magic, sequence (big-endian), padding

class UdpPortProbe final : public ProbeSocket {
public:
    UdpPortProbe(QString host, IcmpEchoDelegate* delegate) : ProbeSocket(std::move(host), delegate) {}
    ~UdpPortProbe() override { stop(); } // the thread reads through this object's readable()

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
        if (!parseHost(&addr, error))
            return false;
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
        return adopt(fd, addr, error);
    }

    bool send(uint16_t seq, QString* error) override
    {
        if (!ready(error))
            return false;
        uint8_t packet[kProbeSize] {};
        std::memcpy(packet, kMagic, sizeof kMagic);
        packet[8] = uint8_t(seq >> 8);
        packet[9] = uint8_t(seq);
        sent(seq);
        ssize_t written = ::send(fd_, packet, sizeof packet, 0);
        // The answer to an earlier probe also stands as the socket's pending error, which the
        // next send reports once; it is no fault of this one.
        if (written < 0 && errno == ECONNREFUSED)
            written = ::send(fd_, packet, sizeof packet, 0);
        if (written < 0)
            return unsent(seq, errno, error);
        return true;
    }

private:
    bool readable(short revents) override
    {
        if (revents & POLLNVAL) {
            delegate_->pingDidFail(QStringLiteral("socket closed"));
            return false;
        }
        if (revents & POLLERR)
            readErrors();
        if (revents & POLLIN)
            readData();
        return true;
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
            answered(uint16_t(payload[8] << 8 | payload[9]), received);
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len); // the same answer as the pending error
    }

    bool warnedData_ = false; // the probe's thread only
};

} // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::createPortProbe(QString host, IcmpEchoDelegate* delegate)
{
    return std::make_unique<UdpPortProbe>(std::move(host), delegate);
}

} // namespace quorix::net
