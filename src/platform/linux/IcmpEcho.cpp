/*
 * Sends ICMP echo requests to one IPv4 host and reports the replies to a delegate. setup() opens
 * the socket and hands it to ProbeSocket, send() builds and sends one numbered packet, and
 * readable() takes poll events and reads waiting replies. The sequence number in the packet links
 * a reply to its request, so setup() has to succeed before send() can.
 */
#include "platform/api/IcmpEcho.h"
#include "platform/linux/ProbeSocket.h"

#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorix::net {

namespace {

// Internet checksum: adds the data as big-endian 16-bit words and returns the complement. An odd
// last byte counts as the high half of a word.
uint16_t checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    // Folding once may carry again, hence the loop: 0x2fffe becomes 0x10000, then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

class LinuxIcmpEcho final : public ProbeSocket {
public:
    LinuxIcmpEcho(QString host, IcmpEchoDelegate* delegate) : ProbeSocket(std::move(host), delegate) {}
    ~LinuxIcmpEcho() override { stop(); } // the thread reads through this object's readable()

    bool setup(QString* error) override
    {
        if (fd_ >= 0)
            return true;
        in_addr addr {};
        if (!parseHost(&addr, error))
            return false;
        // A datagram ICMP socket needs no raw-socket privilege; the kernel fills in the
        // identifier, which is why bytes 4 and 5 stay zero in send().
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (fd < 0) {
            if (error)
                *error = errorText(errno);
            return false;
        }
        return adopt(fd, addr, error);
    }

    bool send(uint16_t seq, QString* error) override
    {
        if (!ready(error))
            return false;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address_;
        uint8_t packet[16] {};
        packet[0] = ICMP_ECHO;
        packet[6] = uint8_t(seq >> 8);
        packet[7] = uint8_t(seq);
        std::memcpy(packet + 8, "QuorixPg", 8);
        // The checksum has to be taken while its own field, bytes 2 and 3, is still zero.
        const uint16_t sum = checksum(packet, sizeof packet);
        packet[2] = uint8_t(sum >> 8);
        packet[3] = uint8_t(sum);
        // Noted before the packet leaves, because the reading thread may see the reply before
        // sendto returns; a failed send goes to unsent().
        sent(seq);
        if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return unsent(seq, errno, error);
        return true;
    }

private:
    bool readable(short revents) override
    {
        if (revents & (POLLERR | POLLNVAL)) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len); // clears a pending ICMP error
            if (revents & POLLNVAL) {
                delegate_->pingDidFail(QStringLiteral("socket closed"));
                return false;
            }
        }
        if (revents & POLLIN)
            readReplies();
        return true;
    }

    void readReplies()
    {
        // The socket does not block, so this reads until recvfrom fails, normally because nothing
        // is left.
        for (;;) {
            uint8_t reply[512];
            sockaddr_in from {};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                return;
            const auto received = Clock::now();
            // The length test comes first, so the type and sequence bytes are read just from a
            // full 8-byte header. This socket type delivers no IP header, so reply[0] is the ICMP
            // type.
            if (n < 8 || reply[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != address_) {
                delegate_->pingDidReceiveUnexpectedReply(PingSummary {host_, 0, 0});
                continue;
            }
            answered(uint16_t(reply[6] << 8 | reply[7]), received);
        }
    }
};

} // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::create(QString host, IcmpEchoDelegate* delegate)
{
    return std::make_unique<LinuxIcmpEcho>(std::move(host), delegate);
}

} // namespace quorix::net
