#include "session/RemoteController.h"

#include "Log.h"

#include <QtEndian>

namespace quorix {

RemoteEvent RemoteEvent::decode(const char* p)
{
    RemoteEvent e;
    e.type = qFromBigEndian<quint32>(p);
    e.value = qFromBigEndian<qint32>(p + 4);
    e.tv_sec = qFromBigEndian<quint32>(p + 8);
    e.tv_nsec = qFromBigEndian<quint32>(p + 12);
    return e;
}

RemoteController::RemoteController(std::shared_ptr<Device> device, QString hostIp)
    : mDevice_(std::move(device)), hostIp_(std::move(hostIp))
{
}

RemoteController::~RemoteController()
{
    stopController();
}

void RemoteController::startController()
{
    if (!remoteSocket_)
        remoteSocket_ = net::AsyncSocket::create(this);
    net::SocketError error;
    if (!remoteSocket_->connectToHost(hostIp_, port_, kConnectTimeoutSeconds, &error)) {
        QX_LOGW("remote control connect {}:{} refused: {}", hostIp_, port_, error.description());
        return;
    }
    remoteSocket_->readData(net::AsyncSocket::kNoTimeout, 0);
}

void RemoteController::stopController()
{
    if (!remoteSocket_)
        return;
    remoteSocket_->setDelegate(nullptr);
    remoteSocket_->disconnect();
    remoteSocket_.reset();
    mReceiveData_.clear();
}

void RemoteController::socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long)
{
    mReceiveData_ += data;
    qsizetype at = 0;
    for (; mReceiveData_.size() - at >= RemoteEvent::kSize; at += RemoteEvent::kSize) {
        const RemoteEvent event = RemoteEvent::decode(mReceiveData_.constData() + at);
        ++recordsRead_;
        if (handler_)
            handler_(event);
        if (remoteSocket_.get() != &sock)
            return; // the handler stopped the link
    }
    mReceiveData_.remove(0, at);
    sock.readData(net::AsyncSocket::kNoTimeout, 0);
}

void RemoteController::socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error)
{
    if (remoteSocket_.get() != &sock)
        return;
    QX_LOGI("remote control link to {} closed: {}", hostIp_, error.description());
    mReceiveData_.clear();
}

} // namespace quorix
