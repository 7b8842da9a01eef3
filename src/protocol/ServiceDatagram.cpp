/*
 * Builds fixed-size datagrams: build() lays out the command, text length and text over a zeroed
 * buffer, and the two named requests supply its arguments.
 */
#include "protocol/ServiceDatagram.h"

#include <QtEndian>

namespace quorix {

QByteArray ServiceDatagram::build(uint32_t command, const QByteArray& text)
{
    constexpr int kTextOffset = 20;
    const QByteArray body = text.left(kSize - kTextOffset);
    QByteArray out(kSize, '\0');
    qToBigEndian<uint32_t>(command, out.data());
    // Records the length after cutting, so 40 bytes of text are announced as 30.
    qToBigEndian<uint32_t>(uint32_t(body.size()), out.data() + 12);
    std::copy(body.begin(), body.end(), out.begin() + kTextOffset);
    return out;
}

QByteArray ServiceDatagram::probe()
{
    return build(kCommandProbe, QByteArrayLiteral("FindVelkarion:"));
}

QByteArray ServiceDatagram::screenCapRequest()
{
    return build(kCommandScreenCap, QByteArrayLiteral("getScreenCap"));
}

} // namespace quorix
