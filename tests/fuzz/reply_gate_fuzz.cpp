// The door of the discovery socket (UDP 48689) under a run of datagrams from several senders,
// with the main thread handing them on and the clock moving: only well-formed replies within the
// size bound pass, never more are pending than the bound allows (strangers at most half of it),
// and every datagram is either let through or counted once among the drops.
#include "FuzzInput.h"

#include "discovery/ReplyGate.h"
#include "platform/testing/FakeTiming.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>

using namespace quorix;

namespace {
const QString kHosts[] = {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6"), QStringLiteral("192.168.1.9"),
                          QStringLiteral("::1"), QStringLiteral("10.0.0.256"), QString(), QStringLiteral("host")};
const QByteArray kProbe = QByteArrayLiteral("FindVelkarion:probe");
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    test::FakeClock clock;
    // Small bounds first, so that the budgets and the pending bound are reached by short inputs.
    const uint8_t bounds = in.byte();
    ReplyGate::Limits limits;
    limits.maxReplyBytes = 16 + (bounds & 7) * 160;
    limits.maxPending = 1 + (bounds >> 3 & 7);
    limits.newSendersPerSecond = 1 + (bounds >> 6);
    limits.listedPerSecond = 2 + (bounds >> 6) * 2;
    ReplyGate gate(clock, kProbe, limits);

    int pending = 0;      // as the gate should count them
    QSet<QString> listed;
    uint64_t refused = 0; // datagrams refused other than the probe's echo
    while (in.left() > 0) {
        const uint8_t op = in.byte();
        const QString& host = kHosts[(op >> 3) % std::size(kHosts)];
        switch (op & 7) {
        case 0:
        case 1:
        case 2: { // a datagram of up to 2 KiB
            const size_t eighths = in.byte();
            const size_t length = eighths * 8 + in.byte() % 8;
            const std::string_view bytes = in.take(length);
            const QByteArray datagram(bytes.data(), qsizetype(bytes.size()));
            const bool probe = datagram == kProbe;
            const bool admitted = gate.admit(datagram, host);
            if (admitted) {
                if (probe || datagram.size() > limits.maxReplyBytes || !ReplyGate::isWellFormedReply(datagram, host))
                    std::abort();
                if (!listed.contains(host) && pending >= limits.maxPending / 2)
                    std::abort(); // strangers fill at most half of the pending slots
                ++pending;
            } else if (!probe) {
                ++refused;
            }
            break;
        }
        case 3: // the own probe's echo
            if (gate.admit(kProbe, host))
                std::abort();
            break;
        case 4:
            gate.handed();
            pending = std::max(pending - 1, 0);
            break;
        case 5:
            gate.addListed(host);
            listed.insert(host);
            break;
        case 6:
            if (op & 0x80) {
                gate.setListed({});
                listed.clear();
            } else
                clock.advance(std::chrono::milliseconds(in.byte() * 10));
            break;
        case 7: {
            const ReplyGate::Drops drops = gate.takeDrops();
            if (drops.total() != refused)
                std::abort();
            refused = 0;
            break;
        }
        }
        if (gate.pending() != pending || pending > limits.maxPending)
            std::abort();
    }
    if (gate.takeDrops().total() != refused)
        std::abort();
    return 0;
}
