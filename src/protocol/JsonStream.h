#pragma once
// Cuts whole JSON values out of a byte stream by their own structure, whatever the reads did to
// them: a value begins at an opening brace (or bracket) and ends at the bracket that closes it;
// texts, with their backslash escapes, are passed over whole, so a brace or a quote inside a text
// never counts. Values may follow one another directly, share a line, or be cut anywhere by the
// reads.
//
// A bad piece costs that piece only. A raw line feed ends any open value, inside a text or not: the
// peers write each value on one line (JSON text cannot hold a raw line feed), so an open value that
// meets one was cut or is not JSON; it is dropped and reading goes on after the line feed. A value
// still open after `maxValue` bytes is dropped too, and the stream is taken up again at the next
// byte that may open one. A value left open for `maxOpen` (on the caller's clock) is given up: the
// bytes after its opening bracket are searched again, so the values it swallowed are still found.
//
// Bytes between values (blanks, line ends, anything else) are skipped. Drops are logged, at most
// one line each `kLogEvery` with the count of the others.
//
// This is a framer, not a validator: each value it hands out is parsed by its reader, which drops
// what is not JSON (noteDropped() logs it with the framer's own drops).
#include "base/Clock.h"

#include <QByteArray>

#include <chrono>
#include <optional>
#include <vector>

namespace quorix {

class JsonStreamFramer {
public:
    enum class Start {
        Bracket,      // "{" or "[": any object or array
        ObjectWithKey // "{" directly followed by a double quote, as "{\"command\":768}"
    };
    static constexpr std::chrono::seconds kLogEvery{10};

    JsonStreamFramer(qsizetype maxValue, std::chrono::milliseconds maxOpen, Start start, const char* logName);

    // The values completed by `chunk`, received at `now`, in order, each exactly as it was received.
    std::vector<QByteArray> take(const QByteArray& chunk, Clock::TimePoint now);

    // Bytes held for a value not yet complete (and a possible start of one).
    qsizetype buffered() const { return buffer_.size() - head_; }
    void clear();

    // A piece of `bytes` bytes was dropped at `now` because of `why` (logged within the limit above).
    void noteDropped(qsizetype bytes, const char* why, Clock::TimePoint now);
    // Pieces dropped so far, by the framer or through noteDropped().
    qint64 dropped() const { return dropped_; }

private:
    enum class Scan { Closed, LineFeed, Open };
    // Where the next value starts in buffer_ from `from`; -1 when none does yet.
    qsizetype findStart(qsizetype from) const;
    // Scans the open value up to the end of the buffer (or a line feed).
    Scan scan();
    void open(qsizetype at, Clock::TimePoint now);

    qsizetype maxValue_;
    std::chrono::milliseconds maxOpen_;
    Start start_;
    const char* logName_;

    QByteArray buffer_;
    qsizetype head_ = 0;    // start of the open value, or of the unscanned bytes
    qsizetype scanned_ = 0; // first byte of the open value not yet scanned
    bool inValue_ = false;
    int depth_ = 0;
    bool inText_ = false;
    bool escaped_ = false;
    Clock::TimePoint openedAt_{};

    qint64 dropped_ = 0;
    qint64 unlogged_ = 0; // drops since the last log line
    std::optional<Clock::TimePoint> lastLog_;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const QByteArray& bytes);

} // namespace quorix
