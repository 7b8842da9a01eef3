#pragma once
// One read queued on a TCP socket: what it waits for (whatever has arrived, a number of bytes, or
// bytes up to a delimiter) and how much of what has arrived it takes. The Linux socket and the
// in-memory one of the tests answer reads by the same rule.
#include <QByteArray>

namespace quorix {

struct SocketReadRequest {
    enum class Kind { Available, Length, Delimiter };

    // bytesToTake's answers besides a byte count.
    static constexpr qsizetype kWait = -1;     // not enough has arrived yet
    static constexpr qsizetype kMaxedOut = -2; // a delimited read passed its maximum without its delimiter

    Kind kind = Kind::Available;
    qsizetype length = 0;
    QByteArray delimiter;
    qsizetype maxLength = 0; // delimited reads only; 0 for no maximum
    double timeout = -1;
    long tag = 0;

    // How many of the bytes in `received` this read takes, kWait or kMaxedOut.
    qsizetype bytesToTake(const QByteArray& received) const
    {
        switch (kind) {
        case Kind::Available:
            return received.isEmpty() ? kWait : received.size();
        case Kind::Length:
            return received.size() >= length ? length : kWait;
        case Kind::Delimiter: {
            const qsizetype at = received.indexOf(delimiter);
            const qsizetype take = at >= 0 ? at + delimiter.size() : kWait;
            if (maxLength > 0 && ((take < 0 && received.size() >= maxLength) || take > maxLength))
                return kMaxedOut;
            return take;
        }
        }
        return kWait;
    }
};

} // namespace quorix
