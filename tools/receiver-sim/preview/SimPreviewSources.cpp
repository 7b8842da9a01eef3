/*
 * Serves the test pattern to a client's preview in two ways. The UDP server makes one JPEG at
 * construction and cuts it into numbered datagrams for each valid request. The TCP source serves
 * one client at a time: a new connection replaces the previous one, gets a fresh encoder and its
 * configuration unit, and then a timer drives sendFrame(). Both pass their traffic to the wire
 * transcript when one is set.
 */
#include "SimPreviewSources.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

namespace quorix::sim {

QByteArray mediaUnit(uint16_t type, const QByteArray& payload)
{
    // The first four bytes hold the payload size without the header and the next two the type,
    // both little-endian; the rest stays zero. A payload of 300 bytes starts with 2C 01 00 00 and
    // makes a unit of 428 bytes.
    QByteArray unit(128, '\0');
    qToLittleEndian<uint32_t>(uint32_t(payload.size()), unit.data());
    qToLittleEndian<uint16_t>(type, unit.data() + 4);
    return unit + payload;
}

std::vector<QByteArray> snapshotDatagrams(const QByteArray& jpeg, uint32_t rotation, int maxPayload)
{
    std::vector<QByteArray> out;
    // Rounds up, and sends one datagram with no payload for an empty picture. With 70000 bytes and
    // a maxPayload of 30000 there are 3 parts, the last of 10000 bytes. maxPayload must be above
    // zero.
    const int parts = std::max(1, int((jpeg.size() + maxPayload - 1) / maxPayload));
    for (int i = 0; i < parts; ++i) {
        const QByteArray payload = jpeg.mid(qsizetype(i) * maxPayload, maxPayload);
        QByteArray d(44, '\0');
        auto put = [&](int at, uint32_t v) { qToBigEndian<uint32_t>(v, d.data() + at); };
        put(0, 1);
        put(16, uint32_t(jpeg.size()));
        put(20, uint32_t(i));
        // This field holds the index of the last part, not the number of parts: 2 when there are
        // 3.
        put(24, uint32_t(parts - 1));
        put(36, uint32_t(payload.size()));
        put(40, rotation);
        out.push_back(d + payload);
    }
    return out;
}

QByteArray patternJpeg(int width, int height)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    SimPatternEncoder::quadrantImage(width, height).save(&buffer, "JPG", 95);
    return jpeg;
}

SimSnapshotServer::SimSnapshotServer()
    : jpeg_(patternJpeg())
{
    connect(&socket_, &QUdpSocket::readyRead, this, [this] {
        // One readyRead can stand for several datagrams, so the queue is drained before returning.
        while (socket_.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray request(int(socket_.pendingDatagramSize()), '\0');
            socket_.readDatagram(request.data(), request.size(), &from, &port);
            if (wire_ && wireLink_ < 0)
                wireLink_ = wire_->open(QStringLiteral("48689 snapshots (UDP)"), WireFraming::Datagrams,
                                        WireFraming::Datagrams);
            if (wire_)
                wire_->fromSender(wireLink_, request);
            for (const QByteArray& d : answer(request)) {
                if (wire_)
                    wire_->toSender(wireLink_, d);
                socket_.writeDatagram(d, from, port);
            }
        }
    });
}

std::vector<QByteArray> SimSnapshotServer::answer(const QByteArray& request)
{
    // The size is checked first, so the reads of the command number and the name stay inside the
    // request. Requests that fail here are not counted.
    if (request.size() != 50 || qFromBigEndian<uint32_t>(request.constData()) != 26
        || request.mid(20, 12) != "getScreenCap")
        return {};
    ++requests_;
    return snapshotDatagrams(jpeg_, 0, 30000);
}

bool SimSnapshotServer::listen(const QHostAddress& address, quint16 port)
{
    return socket_.bind(address, port);
}

SimReverseCastSource::SimReverseCastSource(SimPatternEncoder::Options options)
    : options_(options)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            if (client_)
                client_->deleteLater();
            client_ = socket;
            if (wire_) {
                const int link = wire_->open(QStringLiteral("51035 reverse cast"), WireFraming::Whole, WireFraming::Units);
                wireLink_ = link;
                // The handlers keep their own link number, because wireLink_ moves on to the
                // newest connection while an older socket may still report data or its end.
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, link] { wire_->fromSender(link, socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, this, [this, link] { wire_->closed(link); });
            }
            // Each pull starts a new stream with its configuration block.
            encoder_ = std::make_unique<SimPatternEncoder>(options_);
            // The configuration goes out before the timer starts, so it precedes the first frame.
            // The new encoder begins with a key frame, which lets the client decode from there.
            write(mediaUnit(0x100, encoder_->configuration()));
            timer_.start(1000 / std::max(1, options_.fps));
        }
    });
    connect(&timer_, &QTimer::timeout, this, [this] { sendFrame(); });
}

bool SimReverseCastSource::listen(const QHostAddress& address, quint16 port)
{
    return server_.listen(address, port);
}

void SimReverseCastSource::stop()
{
    timer_.stop();
    if (client_)
        client_->abort();
    server_.close();
}

void SimReverseCastSource::sendFrame()
{
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState || !encoder_) {
        timer_.stop();
        return;
    }
    // The check comes before encoding on purpose. Dropping a frame that is already encoded would
    // leave later frames referring to a picture the client never got.
    if (client_->bytesToWrite() > 4 * 1024 * 1024)
        return; // the client reads slowly: skip a frame rather than pile up
    const QByteArray frame = encoder_->nextFrame();
    if (frame.isEmpty())
        return;
    write(mediaUnit(0x101, frame));
    ++frames_;
}

void SimReverseCastSource::write(const QByteArray& unit)
{
    // Callers make sure that client_ is set.
    if (wire_ && wireLink_ >= 0)
        wire_->toSender(wireLink_, unit);
    client_->write(unit);
}

} // namespace quorix::sim
