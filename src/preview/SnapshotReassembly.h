#pragma once
// Joins the receiver's snapshot datagrams (UDP 48689) into JPEG images. Each datagram is a 44-byte
// header of big-endian 32-bit fields (type at 0, total length at 16, sequence at 20, last sequence
// at 24, payload length at 36, rotation at 40) and its payload.
//
// - Only type 1 counts. A datagram shorter than the header, or whose payload length runs past its
//   end, is dropped and changes nothing.
// - An image is collected from its sequence 0 on, in order; a gap or a repeat spoils it until the
//   next image begins. It completes at its last sequence, also when that is 0 (one datagram) or 1
//   (two), and is handed on only when its length is the announced total and the bytes are a JPEG
//   (FF D8 ... FF D9).
// - The first image after the start is never handed on (the collection may have joined it late).
// - An image being collected is capped at 8 MiB: beyond it the image is dropped.
// Pure; one thread at a time.
#include <QByteArray>

#include <cstdint>
#include <optional>

namespace quorix {

class SnapshotReassembly {
public:
    static constexpr int kHeaderSize = 44;
    static constexpr qsizetype kMaxImage = 8 * 1024 * 1024;

    // 0 valid, 1 shorter than 4 bytes, 2 bad start, 3 bad end.
    static int checkJpeg(const QByteArray& data);

    // A complete image when this datagram finished one that may be shown.
    std::optional<QByteArray> take(const QByteArray& datagram);

    int64_t rotation() const { return mRotation_; }
    int64_t dropped() const { return dropped_; }
    qsizetype collected() const { return m_byteArray_.size(); }

private:
    void startImage();

    bool mCanDecode_ = false;
    bool collecting_ = false; // sequence 0 of the image in progress was seen
    QByteArray m_byteArray_;
    int64_t mNum_ = 0;
    int64_t mJpgLenght_ = 0;
    int64_t mRotation_ = 0;
    int64_t dropped_ = 0;
};

} // namespace quorix
