/*
 * Rebuilds one JPEG at a time from datagrams that may be lost, repeated or joined midway. Each
 * datagram passes the length and type checks, then starts, extends or spoils the image in
 * m_byteArray_. collecting_ says whether pieces may still be appended, while mCanDecode_ decides
 * whether a finished image is returned. State carries over between calls, so datagrams must be
 * passed in order of arrival.
 */
#include "preview/SnapshotReassembly.h"

#include "base/Log.h"

namespace quorix {

namespace {

uint32_t be32(const char* p)
{
    // Read as unsigned, so that a byte of 0x80 or more is not sign-extended into the higher bits.
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

} // namespace

int SnapshotReassembly::checkJpeg(const QByteArray& d)
{
    if (d.size() < 4)
        return 1;
    if (uint8_t(d[0]) != 0xFF || uint8_t(d[1]) != 0xD8)
        return 2;
    if (uint8_t(d[d.size() - 2]) != 0xFF || uint8_t(d[d.size() - 1]) != 0xD9)
        return 3;
    return 0;
}

void SnapshotReassembly::startImage()
{
    m_byteArray_.clear();
    mNum_ = 0;
    collecting_ = false;
}

std::optional<QByteArray> SnapshotReassembly::take(const QByteArray& datagram)
{
    if (datagram.size() < kHeaderSize) {
        ++dropped_;
        return std::nullopt;
    }
    const char* h = datagram.constData();
    if (be32(h) != 1)
        return std::nullopt;
    const uint32_t total = be32(h + 16);
    const uint32_t sequence = be32(h + 20);
    const uint32_t last = be32(h + 24);
    const uint32_t payloadLength = be32(h + 36);
    // The size check above keeps this subtraction from going negative and wrapping: a 100-byte
    // datagram allows a payload of at most 56.
    if (payloadLength > uint32_t(datagram.size() - kHeaderSize)) {
        ++dropped_;
        return std::nullopt;
    }
    const QByteArray payload = datagram.mid(kHeaderSize, qsizetype(payloadLength));
    mJpgLenght_ = total;
    mRotation_ = be32(h + 40);

    if (sequence == 0) {
        // A new image; one whose final datagram never came is dropped with its bytes.
        if (collecting_ || mNum_ > 0)
            mCanDecode_ = true;
        startImage();
        collecting_ = true;
        m_byteArray_ = payload;
    } else if (collecting_ && int64_t(sequence) == mNum_ + 1) {
        mNum_ = sequence;
        m_byteArray_ += payload;
    } else {
        // A gap, a repeat, or a datagram of an image joined late: that image is not shown.
        if (collecting_)
            mCanDecode_ = false;
        collecting_ = false;
        m_byteArray_.clear();
        // Never 0 here, so the next sequence 0 sets mCanDecode_ again although collecting_ is
        // false. After 0, 1, 3 it holds 3, and 4 is still refused.
        mNum_ = sequence;
        return std::nullopt;
    }
    if (m_byteArray_.size() > kMaxImage) {
        QX_LOGW("snapshot over {} bytes dropped", kMaxImage);
        ++dropped_;
        mCanDecode_ = false;
        startImage();
        return std::nullopt;
    }
    if (sequence != last)
        return std::nullopt;

    std::optional<QByteArray> image;
    if (mCanDecode_ && m_byteArray_.size() == qsizetype(total) && checkJpeg(m_byteArray_) == 0)
        image = m_byteArray_;
    mCanDecode_ = true;
    // The returned image keeps its bytes, since clearing a QByteArray leaves its copies intact.
    startImage();
    return image;
}

} // namespace quorix
