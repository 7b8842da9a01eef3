/*
 * Packs and unpacks the little-endian messages of the virtual camera link: an id, a payload
 * length, then the payload. encodeFrame() and decodeFrame() must agree on field order and widths.
 * On the receiving side, append() collects bytes in whatever pieces they come and next() hands out
 * whole messages. A length above kMaxPayload breaks the reader for good, since the start of the
 * following message can no longer be found.
 */
#include "camera/DalMessages.h"

#include <QtEndian>

namespace quorix::camera::dal {
namespace {

void put32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void put64(QByteArray& out, uint64_t v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

} // namespace

QByteArray encode(uint32_t id, const QByteArray& payload)
{
    QByteArray out;
    put32(out, id);
    put32(out, uint32_t(payload.size()));
    return out + payload;
}

QByteArray encodeFrame(const FrameInfo& info)
{
    QByteArray payload;
    put32(payload, info.width);
    put32(payload, info.height);
    put32(payload, info.stride);
    put64(payload, info.timestamp);
    put32(payload, info.fpsNumerator);
    put32(payload, info.fpsDenominator);
    return encode(kFrame, payload);
}

std::optional<FrameInfo> decodeFrame(QByteArrayView payload)
{
    // The exact size is required before any read, as the fields below reach up to byte 27.
    if (payload.size() != kFramePayloadBytes)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(payload.data());
    FrameInfo info;
    info.width = qFromLittleEndian<uint32_t>(p);
    info.height = qFromLittleEndian<uint32_t>(p + 4);
    info.stride = qFromLittleEndian<uint32_t>(p + 8);
    // Offset 12 is not a multiple of 8; qFromLittleEndian() copes with unaligned data, a plain
    // pointer cast might not.
    info.timestamp = qFromLittleEndian<uint64_t>(p + 12);
    info.fpsNumerator = qFromLittleEndian<uint32_t>(p + 20);
    info.fpsDenominator = qFromLittleEndian<uint32_t>(p + 24);
    return info;
}

bool MessageReader::append(QByteArrayView bytes)
{
    if (broken_)
        return false;
    buffer_.append(bytes.data(), bytes.size());
    if (buffer_.size() >= kHeaderBytes) {
        const uint32_t length = qFromLittleEndian<uint32_t>(buffer_.constData() + 4);
        if (length > kMaxPayload) {
            broken_ = true;
            buffer_.clear();
            return false;
        }
    }
    // One message and the next header at most wait here (the caller takes messages as they complete).
    if (buffer_.size() > 4 * (kHeaderBytes + kMaxPayload)) {
        broken_ = true;
        buffer_.clear();
        return false;
    }
    return true;
}

std::optional<Message> MessageReader::next()
{
    if (broken_ || buffer_.size() < kHeaderBytes)
        return std::nullopt;
    const uint32_t id = qFromLittleEndian<uint32_t>(buffer_.constData());
    const uint32_t length = qFromLittleEndian<uint32_t>(buffer_.constData() + 4);
    // append() checks just the header at the front. Once a message is removed, the header behind
    // it moves up unchecked, so it is tested here too.
    if (length > kMaxPayload) {
        broken_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    // Nothing is consumed until the payload is whole, so the same header is read again on the next
    // call.
    if (buffer_.size() < kHeaderBytes + qsizetype(length))
        return std::nullopt;
    Message m{id, buffer_.mid(kHeaderBytes, length)};
    buffer_.remove(0, kHeaderBytes + length);
    return m;
}

} // namespace quorix::camera::dal
