#pragma once
// The 50-byte service datagram receivers listen for on UDP 48689. Multi-byte fields are unsigned
// 32-bit big-endian:
//
//   offset 0   command (0 discovery probe, 26 screen snapshot request)
//   offset 4   0
//   offset 8   0
//   offset 12  length of the text in bytes
//   offset 16  0
//   offset 20  the ASCII text, no terminator; zero bytes up to offset 49
#include <QByteArray>

#include <cstdint>

namespace quorix {

class ServiceDatagram {
public:
    static constexpr int kSize = 50;
    static constexpr quint16 kPort = 48689;
    static constexpr uint32_t kCommandProbe = 0;
    static constexpr uint32_t kCommandScreenCap = 26;

    // The datagram of `command` carrying `text` (at most 30 bytes; longer text is cut).
    static QByteArray build(uint32_t command, const QByteArray& text);
    // command 0, "FindVelkarion:"
    static QByteArray probe();
    // command 26, "getScreenCap"
    static QByteArray screenCapRequest();
};

} // namespace quorix
