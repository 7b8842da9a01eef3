#pragma once
// The door between the discovery socket and the main thread. Every datagram on UDP 48689 passes it
// on the socket facility's thread before anything is copied: only well-formed receiver replies of
// at most 1 KiB get through, and only so many of them. A datagram through the gate is "pending"
// until the main thread has handled it (handed()); at most `maxPending` are pending at once, and
// per second of the gate's clock at most `newSendersPerSecond` come from senders not listed yet
// and `listedPerSecond` from listed ones. Senders not listed yet may fill only half of the pending
// slots, so that a flood of strangers never crowds out the receivers already listed.
//
// Everything refused is counted by reason; the owner takes the counts (and logs them) when it likes.
// All members are safe to call from any thread.
#include "base/Clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <cstdint>
#include <mutex>

namespace quorix {

class ReplyGate {
public:
    struct Limits {
        int maxReplyBytes = 1024;
        int maxPending = 256;
        int newSendersPerSecond = 256;
        int listedPerSecond = 512;
    };
    struct Drops {
        uint64_t notReply = 0;   // not UTF-8, not a reply's fields, a port out of range, not IPv4
        uint64_t oversized = 0;  // longer than maxReplyBytes
        uint64_t overBudget = 0; // too many pending or too many this second
        uint64_t total() const { return notReply + oversized + overBudget; }
    };

    // `ownProbe` is the client's own probe: its echo on the bound socket is dropped without a count.
    ReplyGate(const Clock& clock, QByteArray ownProbe, Limits limits);
    ReplyGate(const Clock& clock, QByteArray ownProbe) : ReplyGate(clock, std::move(ownProbe), Limits{}) {}

    // True when the datagram may go on to the main thread; it is then pending.
    bool admit(QByteArrayView data, const QString& fromHost);
    // The main thread has handled one admitted datagram.
    void handed();
    // The senders currently listed (they have their own budget).
    void setListed(QSet<QString> hosts);
    void addListed(const QString& host);
    // The counts since the last call, which start again from zero.
    Drops takeDrops();
    int pending() const;

    // True for a well-formed receiver reply: UTF-8 text with the reply's fields and a command port
    // in 1..65535, from an IPv4 sender.
    static bool isWellFormedReply(QByteArrayView data, const QString& fromHost);

private:
    const Clock& clock_;
    const QByteArray probe_;
    const Limits limits_;
    mutable std::mutex mutex_;
    QSet<QString> listed_;
    int pending_ = 0;
    Clock::TimePoint windowStart_{};
    int newInWindow_ = 0;
    int listedInWindow_ = 0;
    Drops drops_;
};

} // namespace quorix
