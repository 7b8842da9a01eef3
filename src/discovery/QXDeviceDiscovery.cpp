/*
 * Finds receivers by broadcasting a probe on a timer and collecting the replies, one entry per
 * sender address. A second timer runs analyse(), which drops stale entries, parses the rest and
 * calls the list callback. Both timers start at the fast interval and slow down once a reply has
 * arrived. The reply gate filters datagrams before they reach this object and holds its own set of
 * listed addresses, so changes to the membership of dataAry_ must be passed on to it.
 */
#include "discovery/QXDeviceDiscovery.h"

#include "base/Log.h"
#include "discovery/QXNet.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "platform/api/SocketFactory.h"
#include "protocol/QXAnalysisData.h"
#include "protocol/ServiceDatagram.h"

#include <QSet>

namespace quorix {
namespace {

double nowSeconds()
{
    return Timing::main().clock().secondsSince1970();
}

std::chrono::milliseconds toMs(double seconds)
{
    // Adding 0.5 before the cut rounds to the nearest millisecond: 1.0006 s gives 1001.
    return std::chrono::milliseconds(int(seconds * 1000.0 + 0.5));
}

} // namespace

QXDeviceDiscovery& QXDeviceDiscovery::sharedQXDeviceCommand()
{
    static QXDeviceDiscovery* instance = new QXDeviceDiscovery; // lives for the process
    return *instance;
}

QXDeviceDiscovery::QXDeviceDiscovery()
    : gate_(std::make_shared<ReplyGate>(Clock::system(), ServiceDatagram::probe()))
    , probe_(ServiceDatagram::probe())
{
    makeSocket();
}

QXDeviceDiscovery::~QXDeviceDiscovery()
{
    dropSocket();
}

void QXDeviceDiscovery::getDeviceList(DeviceListCallback callback)
{
    // A call with an empty callback restarts the search and keeps the callback given earlier.
    if (callback)
        deviceListCb_ = std::move(callback);
    getDevlistTimer_ = kFastInterval;
    analysisDataTimer_ = kFastInterval;
    dataAry_.clear();
    gate_->setListed({});
    startProbeTimer();
    // Sends the first probe now instead of leaving it to the timer.
    sendProbe();
}

void QXDeviceDiscovery::stopGetDeviceList()
{
    QX_LOGI("QXDeviceCommand stopGetDeviceList");
    findDevTimer_.stop();
    timer_.stop();
    // A socket on which a bind was tried is given up here; the next probe makes a new one, and the
    // cleared flags let that one be bound again.
    if (isBindPort_) {
        isBindPort_ = false;
        bindPortSuc_ = false;
        dropSocket();
    }
    dataAry_.clear();
    gate_->setListed({});
}

void QXDeviceDiscovery::resetForTesting()
{
    stopGetDeviceList();
    dropSocket();
    deviceListCb_ = nullptr;
    udpCommand_ = 0;
    getDevlistTimer_ = analysisDataTimer_ = kFastInterval;
    DataManage::sharedDataManage().setBoardcastIp({});
    makeSocket();
}

void QXDeviceDiscovery::makeSocket()
{
    dropSocket();
    auto socket = net::SocketFactory::main().createUdpSocket(this, net::DelegateQueue::main());
    // The filter holds its own share of the gate, so it stays valid for as long as the socket
    // keeps the filter.
    socket->setReceiveFilter([gate = gate_](QByteArrayView data, const QString& host) { return gate->admit(data, host); });
    net::SocketError error;
    if (!socket->enableBroadcast(true, &error)) {
        QX_LOGE("QXDeviceCommand enableBroadcast error: {}", error.description());
        return;
    }
    if (!socket->beginReceiving(&error)) {
        QX_LOGE("QXDeviceCommand beginReceiving error: {}", error.description());
        return;
    }
    // Stored only after both steps succeeded. On failure udpSocket_ stays null, and the next
    // sendProbe() tries again.
    udpSocket_ = std::move(socket);
}

void QXDeviceDiscovery::dropSocket()
{
    if (!udpSocket_)
        return;
    // Cleared before closing, so that this deliberate close is not reported back to
    // udpSocketDidClose().
    udpSocket_->setDelegate(nullptr);
    if (!udpSocket_->isClosed())
        udpSocket_->close();
    udpSocket_.reset();
}

void QXDeviceDiscovery::bindIfNeeded()
{
    if (isBindPort_)
        return;
    // Marks the attempt, not its success: after a failed bind, later probes go out without another
    // try until stopGetDeviceList() clears the flag.
    isBindPort_ = true;
    net::SocketError error;
    bindPortSuc_ = udpSocket_->bindToPort(ServiceDatagram::kPort, {}, &error);
    if (bindPortSuc_)
        QX_LOGI("QXDeviceCommand bind port {} success", ServiceDatagram::kPort);
    else
        QX_LOGE("QXDeviceCommand bind port {} failed: {}", ServiceDatagram::kPort, error.description());
}

void QXDeviceDiscovery::startProbeTimer()
{
    findDevTimer_.startRepeating(toMs(getDevlistTimer_), [this] { sendProbe(); });
}

void QXDeviceDiscovery::startAnalysisTimer()
{
    timer_.startRepeating(toMs(analysisDataTimer_), [this] { analyse(); });
}

void QXDeviceDiscovery::sendProbe()
{
    if (!udpSocket_)
        makeSocket();
    if (!udpSocket_)
        return;
    if (!bindPortSuc_)
        bindIfNeeded();
    // The first probe of a search starts the analysis; later probes leave the running timer alone,
    // so its rhythm is not reset.
    if (!timer_.isActive())
        startAnalysisTimer();
    udpCommand_ = 1;
    // A broadcast address already stored in DataManage takes precedence; QXNet is asked only when
    // there is none.
    QString destination = DataManage::sharedDataManage().boardcastIp();
    if (destination.isEmpty())
        destination = QXNet::refreshBroadcastIP();
    udpSocket_->sendData(probe_, destination, ServiceDatagram::kPort, getDevlistTimer_, 0);
}

void QXDeviceDiscovery::udpSocketDidReceiveData(net::AsyncUdpSocket&, const QByteArray& data, const QString& fromHost, quint16)
{
    // The gate let only a well-formed reply from an IPv4 sender through (never the echo of the
    // client's own broadcast); it counts as pending until handled here.
    gate_->handed();
    // The first reply slows the probing. The timer has to be started again because it got its
    // interval at the start; analyse() follows suit in its next run.
    if (getDevlistTimer_ != kSlowInterval) {
        getDevlistTimer_ = kSlowInterval;
        startProbeTimer();
    }
    if (udpCommand_ != 1)
        return;
    const double now = nowSeconds();
    // A known sender is refreshed in place, so it stays listed even when the list is full; the
    // limit below applies to new addresses only.
    for (Entry& e : dataAry_) {
        if (e.ip == fromHost) {
            e.sevInfo = data;
            e.reciveTime = now;
            return;
        }
    }
    if (dataAry_.size() >= kMaxListed) {
        ++listFullDrops_;
        return;
    }
    dataAry_.push_back(Entry{fromHost, now, data});
    gate_->addListed(fromHost);
}

void QXDeviceDiscovery::logDrops()
{
    const ReplyGate::Drops drops = gate_->takeDrops();
    if (drops.total() == 0 && listFullDrops_ == 0)
        return;
    QX_LOGW("QXDeviceCommand dropped {} datagrams on 48689: {} no reply, {} over 1 KiB, {} over the rate, {} with the list full",
            drops.total() + listFullDrops_, drops.notReply, drops.oversized, drops.overBudget, listFullDrops_);
    // Each summary covers only the drops since the one before.
    listFullDrops_ = 0;
}

void QXDeviceDiscovery::analyse()
{
    if (udpCommand_ != 1)
        return;
    if (analysisDataTimer_ != kSlowInterval && getDevlistTimer_ == kSlowInterval) {
        analysisDataTimer_ = kSlowInterval;
        startAnalysisTimer();
    }
    const double now = nowSeconds();
    const size_t before = dataAry_.size();
    // Each reply renews the entry's time, so a receiver disappears only after kMaxAge seconds of
    // silence.
    std::erase_if(dataAry_, [&](const Entry& e) { return now - e.reciveTime >= kMaxAge; });
    // The gate's set is rebuilt only when an entry has left; additions are passed on one by one as
    // replies arrive.
    if (dataAry_.size() != before) {
        QSet<QString> listed;
        for (const Entry& e : dataAry_)
            listed.insert(e.ip);
        gate_->setListed(std::move(listed));
    }
    logDrops();
    std::vector<QXAnalysisData::Reply> replies;
    replies.reserve(dataAry_.size());
    for (const Entry& e : dataAry_)
        replies.emplace_back(e.ip, e.sevInfo);

    std::vector<Device> devices = QXAnalysisData::deviceListInfo(replies);
    int64_t status = kStatusFound;
    // An empty result is reported too, with a status that tells a missing network from a network
    // without receivers.
    if (devices.empty())
        status = QuorixGlobal::isConnectWIFI() ? kStatusNoReceiver : kStatusNoNetwork;
    if (devices.size() >= 2)
        devices = QXAnalysisData::localSort(std::move(devices));
    if (deviceListCb_)
        deviceListCb_(devices, status);
}

void QXDeviceDiscovery::udpSocketDidNotSendData(net::AsyncUdpSocket&, long tag, const net::SocketError& error)
{
    QX_LOGE("QXDeviceCommand probe (tag {}) not sent: {}", tag, error.description());
}

void QXDeviceDiscovery::udpSocketDidClose(net::AsyncUdpSocket& sock, const net::SocketError& error)
{
    QX_LOGI("QXDeviceCommand udp socket closed: {}", error.description());
    // A close reported for some other socket must not discard the current one.
    if (udpSocket_.get() == &sock) {
        udpSocket_->setDelegate(nullptr);
        udpSocket_.reset();
    }
}

} // namespace quorix
