/*
 * Turns PCM chunks into datagrams in two stages: the current session's converter makes the output,
 * which then goes out on a non-blocking UDP socket. The manager's mutex guards the session
 * pointer, the control type and the chunk count, while each session's own lock guards its
 * converter. Neither lock is held while sending.
 */
#include "camera/BYOMAudioManager.h"

#include "base/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix::camera {

BYOMAudioUdpClient::BYOMAudioUdpClient(const QString& host, uint16_t port) : host_(host), port_(port)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

BYOMAudioUdpClient::~BYOMAudioUdpClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void BYOMAudioUdpClient::sendData(const QByteArray& bytes)
{
    if (fd_ < 0 || bytes.isEmpty())
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    // Only a dotted IPv4 address parses; a host name such as localhost drops the datagram.
    if (::inet_pton(AF_INET, host_.toLatin1().constData(), &to.sin_addr) != 1)
        return;
    ::sendto(fd_, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

BYOMAudioManager::BYOMAudioManager(PcmConverterFactory makeConverter, std::unique_ptr<BYOMAudioUdpClient> sender)
    : makeConverter_(std::move(makeConverter)), sender_(std::move(sender))
{
}

void BYOMAudioManager::reInitResampleHandle(int64_t controlType)
{
    // Made before the lock is taken, so that building a converter doesn't hold up chunks. Another
    // type is recorded but leaves the old session in place, unused.
    std::shared_ptr<Session> session;
    if ((controlType == 1 || controlType == 2) && makeConverter_) {
        session = std::make_shared<Session>();
        session->converter = makeConverter_(controlType);
    }
    std::lock_guard lock(mutex_);
    currentControlType_ = controlType;
    if (session)
        session_ = std::move(session); // a session still converting keeps the old one alive
}

int64_t BYOMAudioManager::currentControlType() const
{
    std::lock_guard lock(mutex_);
    return currentControlType_;
}

void BYOMAudioManager::sendAudioDataToDriver(const QByteArray& pcm)
{
    std::shared_ptr<Session> session;
    bool logNow = false;
    {
        std::lock_guard lock(mutex_);
        if (currentControlType_ == 1 || currentControlType_ == 2)
            session = session_;
        // The count starts at 0, so call 502 is the first to find 501 and log; the reset to 1
        // makes call 1003 the next.
        logNow = chunkCount_ > kChunkLogEvery;
        chunkCount_ = logNow ? 1 : chunkCount_ + 1;
    }
    std::optional<QByteArray> converted;
    if (session) {
        std::lock_guard lock(session->lock);
        if (session->converter)
            converted = session->converter->convert(pcm);
    }
    if (converted && logNow)
        QX_LOGD("after process buffer len = {} +++++++++++++++++++", converted->size());
    if (converted && sender_)
        sender_->sendData(*converted);
}

} // namespace quorix::camera
