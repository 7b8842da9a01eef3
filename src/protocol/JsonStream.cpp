/*
 * Cuts a byte stream into bracket-balanced pieces with a small state machine that survives between
 * reads. take() appends the new bytes, findStart() and open() begin a value, scan() moves through
 * it, and the outcome decides whether the piece is handed out, dropped or kept for the next read.
 * They share buffer_ and two offsets into it, head_ and scanned_. isValidUtf8() stands apart and
 * judges a finished piece for its reader.
 */
#include "protocol/JsonStream.h"

#include "base/Log.h"

#include <algorithm>

namespace quorix {

JsonStreamFramer::JsonStreamFramer(qsizetype maxValue, std::chrono::milliseconds maxOpen, Start start,
                                   const char* logName)
    : maxValue_(maxValue), maxOpen_(maxOpen), start_(start), logName_(logName)
{
}

// The drop counters and the time of the last log line stay, so a new connection does not restart
// the log limit.
void JsonStreamFramer::clear()
{
    buffer_.clear();
    head_ = scanned_ = 0;
    inValue_ = inText_ = escaped_ = false;
    depth_ = 0;
}

void JsonStreamFramer::noteDropped(qsizetype bytes, const char* why, Clock::TimePoint now)
{
    ++dropped_;
    // With drops at 0, 3 and 12 seconds, the first is logged, the second only counted, and the
    // third logged with a count of 1.
    if (lastLog_ && now - *lastLog_ < kLogEvery) {
        ++unlogged_;
        return;
    }
    if (unlogged_ > 0)
        QX_LOGW("{} dropped {} bytes: {} ({} more pieces dropped since the last such line)", logName_, bytes, why,
                unlogged_);
    else
        QX_LOGW("{} dropped {} bytes: {}", logName_, bytes, why);
    lastLog_ = now;
    unlogged_ = 0;
}

// In ObjectWithKey mode the byte after the brace is needed too, so a brace that ends the buffer is
// not a start yet.
qsizetype JsonStreamFramer::findStart(qsizetype from) const
{
    const char* data = buffer_.constData();
    for (qsizetype i = from; i < buffer_.size(); ++i) {
        const char c = data[i];
        if (start_ == Start::Bracket) {
            if (c == '{' || c == '[')
                return i;
        } else if (c == '{' && i + 1 < buffer_.size() && data[i + 1] == '"') {
            return i;
        }
    }
    return -1;
}

void JsonStreamFramer::open(qsizetype at, Clock::TimePoint now)
{
    head_ = scanned_ = at;
    inValue_ = true;
    depth_ = 0;
    inText_ = escaped_ = false;
    // A value found while given-up bytes are searched again also gets the full maxOpen_, counted
    // from this call.
    openedAt_ = now;
}

// Resumes at scanned_ with the text and escape flags of the last call, so no byte of an open value
// is read twice and a read may even end between a backslash and the quote it escapes.
JsonStreamFramer::Scan JsonStreamFramer::scan()
{
    const char* data = buffer_.constData();
    // Never past the longest value: what follows an oversized one is scanned afresh.
    const qsizetype end = std::min(buffer_.size(), head_ + maxValue_ + 1);
    for (; scanned_ < end; ++scanned_) {
        const char c = data[scanned_];
        if (c == '\n')
            return Scan::LineFeed; // never part of a value, not even of a text in it
        if (inText_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inText_ = false;
        } else if (c == '"') {
            inText_ = true;
        } else if (c == '{' || c == '[') {
            // Brackets are counted, not matched by kind, so "{]" closes too and is left for the
            // reader's parse to reject.
            ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            ++scanned_;
            return Scan::Closed;
        }
    }
    return Scan::Open;
}

std::vector<QByteArray> JsonStreamFramer::take(const QByteArray& chunk, Clock::TimePoint now)
{
    std::vector<QByteArray> values;
    buffer_ += chunk;
    // Each pass that continues has moved head_ forward, which is what makes the loop end.
    for (;;) {
        if (!inValue_) {
            const qsizetype start = findStart(head_);
            if (start < 0) {
                // Nothing opens a value; only a brace at the very end may still become one.
                head_ = buffer_.size();
                if (start_ == Start::ObjectWithKey && !buffer_.isEmpty() && buffer_.back() == '{')
                    --head_;
                break;
            }
            open(start, now);
        }
        const Scan result = scan();
        if (result == Scan::Closed) {
            values.push_back(buffer_.mid(head_, scanned_ - head_));
            head_ = scanned_;
            inValue_ = false;
            continue;
        }
        if (result == Scan::LineFeed) {
            noteDropped(scanned_ - head_, "a message cut by a line feed", now);
            head_ = scanned_ + 1;
            inValue_ = false;
            continue;
        }
        if (scanned_ - head_ > maxValue_) {
            noteDropped(scanned_ - head_, "a message that does not end", now);
            head_ = scanned_;
            inValue_ = false;
            continue;
        }
        // Tested only after the scan ran out of bytes, so a late value whose end is in this chunk
        // is still handed out. Time is looked at only here: without a new call nothing is given
        // up.
        if (now - openedAt_ >= maxOpen_) {
            // Given up; what it swallowed since it opened is searched again.
            noteDropped(1, "the opening of a message left open too long", now);
            ++head_;
            inValue_ = false;
            continue;
        }
        break;
    }
    // Keep only the open value (or the possible start of one).
    if (head_ > 0) {
        buffer_.remove(0, head_);
        // Offsets shift with the removed bytes: head_ 40 and scanned_ 52 become 0 and 12. head_ is
        // zeroed last because this line still needs it.
        scanned_ = inValue_ ? scanned_ - head_ : 0;
        head_ = 0;
    }
    return values;
}

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned min;
        unsigned value;
        if ((c & 0xe0) == 0xc0) {
            extra = 1, min = 0x80, value = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2, min = 0x800, value = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3, min = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the bytes is rejected before its missing bytes are
        // read.
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (s[i + k] & 0x3f);
        }
        // min catches overlong forms: C0 80 decodes to 0, below 0x80. E2 82 AC decodes to 0x20AC,
        // above its 0x800, and passes.
        if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace quorix
