/*
 * Polls the receiver on a timer and sorts its replies in two steps. The socket's filter judges
 * each datagram against the shared Gate and counts what it lets through as pending; the delegate
 * method later lowers that count and feeds the reassembly. start() and stop() switch the gate
 * together with the loader's own flag.
 */
#include "preview/ImageLoader.h"

#include "base/Log.h"
#include "platform/api/SocketFactory.h"
#include "protocol/ServiceDatagram.h"

namespace quorix {

ImageLoader::ImageLoader(QString ip, std::function<void(const QByteArray&)> onImageCaptured, Timing timing, quint16 port)
    : mIPAddress_(std::move(ip))
    , onImageCaptured_(std::move(onImageCaptured))
    , timing_(timing)
    , port_(port)
    , gate_(std::make_shared<Gate>())
    , requestTimer_(timing)
    , udpSocket_(net::SocketFactory::main().createUdpSocket(this))
{
    gate_->ip = mIPAddress_;
    // The filter shares ownership of the gate and does not capture `this`, so it does not depend
    // on the loader's lifetime.
    udpSocket_->setReceiveFilter([gate = gate_](QByteArrayView data, const QString& fromHost) {
        if (!gate->running.load() || fromHost != gate->ip || data.size() < SnapshotReassembly::kHeaderSize) {
            gate->refused.fetch_add(1);
            return false;
        }
        // Adds first and takes back on refusal: with 1023 waiting the add returns 1023 and the
        // datagram passes, with 1024 it is refused.
        if (gate->pending.fetch_add(1) >= kMaxPending) {
            gate->pending.fetch_sub(1);
            gate->refused.fetch_add(1);
            return false;
        }
        return true;
    });
}

ImageLoader::~ImageLoader()
{
    requestTimer_.stop();
    udpSocket_->setDelegate(nullptr);
    udpSocket_->close();
}

void ImageLoader::start()
{
    if (running_)
        return;
    running_ = true;
    // Opened before the first request goes out, or an early answer would be refused.
    gate_->running.store(true);
    net::SocketError error;
    if (!udpSocket_->beginReceiving(&error))
        QX_LOGW("snapshot socket cannot receive: {}", error.description());
    getImage();
    requestTimer_.startRepeating(kRequestInterval, [this] { getImage(); });
}

void ImageLoader::stop()
{
    running_ = false;
    gate_->running.store(false);
    requestTimer_.stop();
    if (const int64_t refused = gate_->refused.exchange(0))
        QX_LOGW("snapshot socket refused {} datagrams (another host, too short, or more than {} waiting)", refused,
                kMaxPending);
}

void ImageLoader::getImage()
{
    if (!running_)
        return;
    ++requests_;
    udpSocket_->sendData(ServiceDatagram::screenCapRequest(), mIPAddress_, port_, net::AsyncUdpSocket::kNoTimeout, 0);
}

void ImageLoader::udpSocketDidReceiveData(net::AsyncUdpSocket&, const QByteArray& data, const QString& fromHost, quint16)
{
    // Comes before the early returns: datagrams dropped here were counted too, and leaked counts
    // would in the end use up the budget.
    gate_->pending.fetch_sub(1);
    if (!running_)
        return;
    if (fromHost != mIPAddress_) // snapshots come from the receiver only
        return;
    if (std::optional<QByteArray> image = reassembly_.take(data); image && onImageCaptured_)
        onImageCaptured_(*image);
}

} // namespace quorix
