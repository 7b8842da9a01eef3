#include "audio/AudioConnection.h"

#include "Dispatch.h"

namespace quorix {

AudioConnection::AudioConnection(QString hostIp, qint64 dataPort, std::shared_ptr<AudioStream> audioStream)
    : audioStream_(std::move(audioStream))
    , hostIp_(std::move(hostIp))
    , dataPort_(dataPort)
    , audioSocket_(net::AsyncUdpSocket::create(this, net::DelegateQueue::main()))
{
}

AudioConnection::~AudioConnection()
{
    audioSocket_->setDelegate(nullptr);
    audioSocket_->close();
}

void AudioConnection::sendData(const QByteArray& data, long tag)
{
    std::weak_ptr<net::AsyncUdpSocket> socket = audioSocket_;
    dispatchMain([socket, data, host = hostIp_, port = quint16(dataPort_), tag] {
        if (auto s = socket.lock(); s && !s->isClosed())
            s->sendData(data, host, port, net::AsyncUdpSocket::kNoTimeout, tag);
    });
}

} // namespace quorix
