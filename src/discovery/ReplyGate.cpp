/*
 * Filters datagrams in order of cost: the echo and size checks first, then the parse, then the
 * budgets under the mutex. Each true from admit takes a pending slot that one call of handed must
 * give back, or the gate gradually fills and refuses everything.
 */
#include "discovery/ReplyGate.h"

#include "protocol/QXAnalysisData.h"
#include "protocol/RKString.h"

#include <chrono>

namespace quorix {

// The clock is kept by reference and must outlive the gate.
ReplyGate::ReplyGate(const Clock& clock, QByteArray ownProbe, Limits limits)
    : clock_(clock)
    , probe_(std::move(ownProbe))
    , limits_(limits)
    , windowStart_(clock.now())
{
}

bool ReplyGate::isWellFormedReply(QByteArrayView data, const QString& fromHost)
{
    if (!RKString::isValidIP(fromHost))
        return false;
    // fromRawData wraps the bytes without copying them, so they must stay valid for the whole
    // parse.
    const auto device = QXAnalysisData::deviceFromReply(fromHost, QByteArray::fromRawData(data.data(), data.size()));
    return device && device->mPort() >= 1 && device->mPort() <= 65535;
}

bool ReplyGate::admit(QByteArrayView data, const QString& fromHost)
{
    if (data == QByteArrayView(probe_))
        return false;
    if (data.size() > limits_.maxReplyBytes) {
        std::lock_guard lock(mutex_);
        ++drops_.oversized;
        return false;
    }
    // The parse runs outside the lock: it is the costly part and touches nothing shared.
    const bool wellFormed = isWellFormedReply(data, fromHost);
    std::lock_guard lock(mutex_);
    if (!wellFormed) {
        ++drops_.notReply;
        return false;
    }
    const auto now = clock_.now();
    // The second test covers a clock that was set back; without it the old window would last until
    // the clock caught up.
    if (now - windowStart_ >= std::chrono::seconds(1) || now < windowStart_) {
        windowStart_ = now;
        newInWindow_ = 0;
        listedInWindow_ = 0;
    }
    const bool listed = listed_.contains(fromHost);
    // With the default limits an unlisted sender is refused from 128 pending datagrams on, a
    // listed one from 256.
    const int pendingCap = listed ? limits_.maxPending : limits_.maxPending / 2;
    int& used = listed ? listedInWindow_ : newInWindow_;
    const int budget = listed ? limits_.listedPerSecond : limits_.newSendersPerSecond;
    if (pending_ >= pendingCap || used >= budget) {
        ++drops_.overBudget;
        return false;
    }
    ++used;
    ++pending_;
    return true;
}

void ReplyGate::handed()
{
    std::lock_guard lock(mutex_);
    // A surplus call must not push the count below zero, which would raise the cap.
    if (pending_ > 0)
        --pending_;
}

void ReplyGate::setListed(QSet<QString> hosts)
{
    std::lock_guard lock(mutex_);
    listed_ = std::move(hosts);
}

void ReplyGate::addListed(const QString& host)
{
    std::lock_guard lock(mutex_);
    listed_.insert(host);
}

ReplyGate::Drops ReplyGate::takeDrops()
{
    std::lock_guard lock(mutex_);
    return std::exchange(drops_, Drops{});
}

int ReplyGate::pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

} // namespace quorix
