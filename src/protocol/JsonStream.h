#pragma once
// Cuts whole JSON values out of a byte stream by their own structure, whatever the reads did to
// them: a value begins at an opening brace (or bracket) and ends at the bracket that closes it;
// texts, with their backslash escapes, are passed over whole, so a brace or a quote inside a text
// never counts. Line feeds carry no meaning: values may follow one another directly, or have line
// feeds inside them and between them.
//
// Bytes between values (blanks, line ends, anything else) are skipped. A value still open after
// `maxValue` bytes is dropped with a log line, and the stream is taken up again at the next byte
// that may open one.
//
// This is a framer, not a validator: each value it hands out is parsed by its reader, which drops
// what is not JSON. The scan is incremental: no byte is looked at twice.
#include <QByteArray>

#include <vector>

namespace quorix {

class JsonStreamFramer {
public:
    enum class Start {
        Bracket,      // "{" or "[": any object or array
        ObjectWithKey // "{" directly followed by a double quote, as "{\"command\":768}"
    };

    JsonStreamFramer(qsizetype maxValue, Start start, const char* logName);

    // The values completed by `chunk`, in order, each exactly as it was received.
    std::vector<QByteArray> take(const QByteArray& chunk);

    // Bytes held for a value not yet complete (and a possible start of one).
    qsizetype buffered() const { return buffer_.size() - head_; }
    void clear();

private:
    // Where the next value starts in buffer_ from `from`; -1 when none does yet.
    qsizetype findStart(qsizetype from) const;
    // Scans the open value up to the end of the buffer; true when it closed (head_..end_ exclusive).
    bool scan();

    qsizetype maxValue_;
    Start start_;
    const char* logName_;

    QByteArray buffer_;
    qsizetype head_ = 0;    // start of the open value, or of the unscanned bytes
    qsizetype scanned_ = 0; // first byte of the open value not yet scanned
    bool inValue_ = false;
    int depth_ = 0;
    bool inText_ = false;
    bool escaped_ = false;
};

} // namespace quorix
