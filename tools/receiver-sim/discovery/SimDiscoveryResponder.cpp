/*
 * Answers UDP service datagrams as its script says and keeps a list of what it heard.
 * readPending() parses each datagram, stores it, tells the callback, and then picks the probe
 * reply, the answers of `answerOther`, or nothing. Datagrams in both directions pass through
 * record() for the transcript.
 */
#include "SimDiscoveryResponder.h"

#include <QNetworkDatagram>
#include <QtEndian>

namespace quorix::sim {

SimDiscoveryResponder::SimDiscoveryResponder(QObject* parent)
    : QObject(parent)
{
    connect(&socket_, &QUdpSocket::readyRead, this, &SimDiscoveryResponder::readPending);
}

SimDiscoveryResponder::~SimDiscoveryResponder() = default;

bool SimDiscoveryResponder::start(const QHostAddress& address)
{
    address_ = address;
    // Restarts the time base of atMs; requests from an earlier start stay listed until
    // clearRequests().
    clock_.start();
    // The sharing flags let other sockets on the host, such as a second responder, bind the same
    // port.
    return socket_.bind(QHostAddress::AnyIPv4, kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

void SimDiscoveryResponder::stop()
{
    socket_.close();
}

QByteArray SimDiscoveryResponder::replyText() const
{
    if (!replyText_.isEmpty())
        return replyText_;
    // The features are padded to eight hex digits and the rate is not, so the defaults give "0:Sim
    // Receiver:8121:0:0:00100001:1e".
    return QStringLiteral("0:%1:%2:0:0:%3:%4")
        .arg(name_)
        .arg(commandPort_)
        .arg(features_, 8, 16, QLatin1Char('0'))
        .arg(fps_, 0, 16)
        .toUtf8();
}

int SimDiscoveryResponder::probesReceived() const
{
    int n = 0;
    // Each matching request adds 1, as true counts as one; the text is not compared here, unlike
    // in readPending().
    for (const ServiceRequest& r : requests_)
        n += r.wellFormed && r.command == 0;
    return n;
}

ServiceRequest SimDiscoveryResponder::parse(const QByteArray& bytes)
{
    ServiceRequest r;
    r.bytes = bytes;
    // Five 4-byte fields come before the text; with fewer than 20 bytes just the raw bytes are
    // filled in.
    if (bytes.size() < 20)
        return r;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    r.command = qFromBigEndian<uint32_t>(p);
    const uint32_t length = qFromBigEndian<uint32_t>(p + 12);
    // The text field has 50 - 20 = 30 bytes. A wrong size or a longer stated length returns with
    // the command set but not well formed, before the length is used to cut the text.
    if (bytes.size() != 50 || length > 30)
        return r;
    r.text = bytes.mid(20, int(length));
    // The unused fields and the rest of the text field must be zero: "FindVelkarion:" has 14
    // characters, so 16 zero bytes must follow.
    r.wellFormed = qFromBigEndian<uint32_t>(p + 4) == 0 && qFromBigEndian<uint32_t>(p + 8) == 0
        && qFromBigEndian<uint32_t>(p + 16) == 0 && bytes.mid(20 + int(length)).count('\0') == 30 - int(length);
    return r;
}

void SimDiscoveryResponder::readPending()
{
    // Several datagrams can wait behind one readyRead signal, so the loop runs until none is left.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        record(true, datagram.data());
        ServiceRequest r = parse(datagram.data());
        r.atMs = clock_.elapsed();
        r.from = datagram.senderAddress();
        r.fromPort = quint16(datagram.senderPort());
        r.to = datagram.destinationAddress();
        requests_.push_back(r);
        if (onRequest)
            onRequest(r);
        const bool probe = r.wellFormed && r.command == 0 && r.text == "FindVelkarion:";
        // Malformed datagrams come here too, and the mode does not matter: `answerOther` is asked
        // even when probes are met with silence.
        if (!probe && answerOther) {
            for (const QByteArray& d : answerOther(r))
                reply(d, r);
            continue;
        }
        if (!probe || mode_ == Mode::Silent)
            continue;
        reply(mode_ == Mode::Raw ? raw_ : replyText(), r);
    }
}

void SimDiscoveryResponder::reply(const QByteArray& datagram, const ServiceRequest& to)
{
    record(false, datagram);
    socket_.writeDatagram(datagram, to.from, to.fromPort);
}

void SimDiscoveryResponder::record(bool fromSender, const QByteArray& datagram)
{
    if (!wire_)
        return;
    // The link is opened with the first datagram recorded, and both directions then share it.
    if (wireLink_ < 0)
        wireLink_ = wire_->open(QStringLiteral("48689 service datagrams (UDP)"), WireFraming::Datagrams,
                                WireFraming::Datagrams);
    fromSender ? wire_->fromSender(wireLink_, datagram) : wire_->toSender(wireLink_, datagram);
}

} // namespace quorix::sim
