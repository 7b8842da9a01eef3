#pragma once
// The sound link to one receiver: the RTP packets of the cast's AudioStream, sent by UDP to the
// data port the receiver named in its reply to the audio SETUP. It joins the stream's forwarder
// and holds the stream; the receiver's cast session holds the connection.
#include "cast/audio/AudioStream.h"

#include "platform/api/AsyncUdpSocket.h"

#include <QString>

#include <memory>

namespace quorix {

class AudioConnection : public AudioStreamOperator, public net::AsyncUdpSocketDelegate {
public:
    // `dataPort` is used modulo 65536, as the receiver's port.
    AudioConnection(QString hostIp, qint64 dataPort, std::shared_ptr<AudioStream> audioStream);
    ~AudioConnection() override;
    AudioConnection(const AudioConnection&) = delete;
    AudioConnection& operator=(const AudioConnection&) = delete;

    // Queues the packet for sending, without time-out; it leaves later, from the socket's thread.
    void sendData(const QByteArray& data, long tag) override;

    const std::shared_ptr<net::AsyncUdpSocket>& getAudioUdpSocket() const { return audioSocket_; }
    const std::shared_ptr<AudioStream>& audioStream() const { return audioStream_; }
    const QString& hostIp() const { return hostIp_; }
    quint16 port() const { return quint16(dataPort_); }

private:
    std::shared_ptr<AudioStream> audioStream_;
    QString hostIp_;
    qint64 dataPort_;
    std::shared_ptr<net::AsyncUdpSocket> audioSocket_;
};

} // namespace quorix
