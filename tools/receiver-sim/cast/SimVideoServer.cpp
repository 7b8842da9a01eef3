/*
 * Splits the video link's byte stream into units and keeps a record of each. readFrom() buffers
 * the input until a header and its whole payload are there, then passes the payload to take(),
 * which inspects the H.264 data, writes it to the stream file if one is open, and reports the unit
 * through onUnit. A bad header ends the link, since the next unit's start can't be found without a
 * valid length.
 */
#include "SimVideoServer.h"

#include "H264Sps.h"

#include <cstdint>

namespace quorix::sim {

namespace {
constexpr qsizetype kHeaderSize = 128;
constexpr quint32 kMaxUnit = 2097152;

quint32 le32(const char* p)
{
    return quint32(uint8_t(p[0])) | quint32(uint8_t(p[1])) << 8 | quint32(uint8_t(p[2])) << 16 |
           quint32(uint8_t(p[3])) << 24;
}

// Bytes 8 to 15 are left out of the check, so they may hold any value.
bool reservedZero(const char* h)
{
    if (h[6] || h[7])
        return false;
    for (int i = 16; i < kHeaderSize; ++i)
        if (h[i])
            return false;
    return true;
}
} // namespace

void SimVideoServer::close()
{
    SimTcpServer::close();
    stream_.close();
}

bool SimVideoServer::writeStreamTo(const QString& path)
{
    stream_.close();
    stream_.setFileName(path);
    return stream_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void SimVideoServer::readFrom(Client& client)
{
    SimConnection* socket = client.socket;
    const QByteArray in = socket->readAll();
    bytes_ += in.size();
    client.buffer += in;
    QByteArray& buf = client.buffer;
    qsizetype at = 0;
    while (buf.size() - at >= kHeaderSize) {
        const char* h = buf.constData() + at;
        const quint32 length = le32(h);
        const quint16 type = quint16(uint8_t(h[4]) | uint8_t(h[5]) << 8);
        const bool known = type == 0x100 || type == 0x101 || type == 0x103;
        // The limit covers header and payload together, so the largest payload is 2097152 - 128 =
        // 2097024 bytes. Checking before the wait below keeps a huge length from filling the
        // buffer.
        if (!reservedZero(h) || !known || length > kMaxUnit - kHeaderSize) {
            // The stream cannot be trusted from here on.
            ++headerErrors_;
            socket->abort();
            return;
        }
        if (buf.size() - at < kHeaderSize + qsizetype(length))
            break;
        take(type, buf.mid(at + kHeaderSize, length));
        at += kHeaderSize + length;
    }
    // Finished units are removed in one go after the loop; the rest, a partial unit, stays at the
    // front for the next read.
    buf.remove(0, at);
}

void SimVideoServer::take(quint16 type, const QByteArray& payload)
{
    ReceivedUnit u;
    u.type = type;
    u.payloadLength = quint32(payload.size());
    u.receivedMs = elapsedMs();
    if (keepPayloads_)
        u.payload = payload;
    if (type == 0x100) {
        for (const QByteArray& nal : annexBUnits(payload)) {
            if (auto size = parseSpsSize(nal)) {
                u.spsWidth = size->width;
                u.spsHeight = size->height;
            }
        }
    } else if (type == 0x101) {
        // The low five bits of a NAL unit's first byte are its type, and 5 is an IDR slice: 0x65 &
        // 0x1f = 5.
        for (const QByteArray& nal : annexBUnits(payload))
            if (!nal.isEmpty() && (uint8_t(nal[0]) & 0x1f) == 5)
                u.keyFrame = true;
    }
    // Scrambled frames (0x103) are counted but not written: their head is not valid H.264.
    if (stream_.isOpen() && type != 0x103) {
        stream_.write(payload);
        // Flushing after each unit lets another program read the file while the stream is still
        // running.
        stream_.flush();
    }
    units_.push_back(u);
    if (onUnit)
        onUnit(u);
}

} // namespace quorix::sim
