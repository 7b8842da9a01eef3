/*
 * Receives PCM datagrams over UDP and hands them to one callback. start binds the port and begins
 * receiving, retrying while the address is still in use; udpSocketDidReceiveData then forwards the
 * bytes and the sender's host. The socket pointer doubles as the running state: it is empty before
 * start, after a failed start and after a stop, so sending and the address getters test it first.
 */
#include "cast/audio/QXAudioUdpServer.h"

#include "base/Log.h"
#include "platform/api/SocketFactory.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace quorix {

QXAudioUdpServer::QXAudioUdpServer(QString bindHost)
    : bindHost_(std::move(bindHost))
{
}

QXAudioUdpServer::~QXAudioUdpServer()
{
    if (udpSocket_) {
        udpSocket_->setDelegate(nullptr);
        udpSocket_->close();
    }
}

bool QXAudioUdpServer::start(quint16 port, net::SocketError* error)
{
    net::SocketError failure;
    // A listener of the cast before (a re-cast makes a new stream at once) may still be letting
    // go of the port on the socket thread: give it a moment.
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        // The first try does not wait, so ten tries sleep at most 9 x 20 = 180 ms, blocking the
        // calling thread.
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kBindRetryMs));
        udpSocket_ = net::SocketFactory::main().createUdpSocket(this, net::DelegateQueue::main());
        if (udpSocket_->bindToPort(port, bindHost_, &failure) && udpSocket_->beginReceiving(&failure))
            return true;
        udpSocket_->setDelegate(nullptr);
        udpSocket_->close();
        udpSocket_.reset();
        // Only an address in use is worth waiting for; another failure ends the loop and goes to
        // the caller.
        if (!(failure.isPosix() && failure.code == EADDRINUSE))
            break;
    }
    if (error)
        *error = failure;
    return false;
}

void QXAudioUdpServer::stopAudioUdpServer()
{
    if (!udpSocket_) {
        QX_LOGI("QXAudioUdpServer is not running.");
        return;
    }
    udpSocket_->setDelegate(nullptr);
    udpSocket_->close();
    udpSocket_.reset();
    QX_LOGI("QXAudioUdpServer has been stopped and unbound.");
}

void QXAudioUdpServer::sendData(const QByteArray& data, const QString& host, quint16 port)
{
    if (udpSocket_)
        udpSocket_->sendData(data, host, port, net::AsyncUdpSocket::kNoTimeout, 0);
}

QString QXAudioUdpServer::localHost() const { return udpSocket_ ? udpSocket_->localHost() : QString(); }
quint16 QXAudioUdpServer::localPort() const { return udpSocket_ ? udpSocket_->localPort() : 0; }

void QXAudioUdpServer::udpSocketDidReceiveData(net::AsyncUdpSocket&, const QByteArray& data, const QString& fromHost,
                                               quint16)
{
    // A datagram that arrives with no callback set is dropped.
    if (onDataReceived_)
        onDataReceived_(data, fromHost);
}

} // namespace quorix
