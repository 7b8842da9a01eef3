#include "cast/audio/AudioConnection.h"
#include "platform/api/SocketFactory.h"


namespace quorix {

AudioConnection::AudioConnection(QString hostIp, qint64 dataPort, std::shared_ptr<AudioStream> audioStream)
    : audioStream_(std::move(audioStream))
    , hostIp_(std::move(hostIp))
    , dataPort_(dataPort)
    // Send results are not acted on (a lost datagram is lost), so the socket's reports are let go
    // instead of costing the main queue one event per packet.
    , audioSocket_(net::SocketFactory::main().createUdpSocket(this, net::DelegateQueue::custom([](Task) {})))
{
}

AudioConnection::~AudioConnection()
{
    audioSocket_->setDelegate(nullptr);
    audioSocket_->close();
}

void AudioConnection::sendData(const QByteArray& data, long tag)
{
    // The socket queues the datagram and sends it from its own thread: the caller never waits, and
    // packets leave in the order they were handed over.
    audioSocket_->sendData(data, hostIp_, quint16(dataPort_), net::AsyncUdpSocket::kNoTimeout, tag);
}

} // namespace quorix
