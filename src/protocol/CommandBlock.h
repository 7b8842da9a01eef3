#pragma once
// The text command blocks of the receiver's command port (TCP 8121), and the readers of the two
// answers the client waits for.
//
// A block is a command-name line, one line per argument and an empty line, every line ended by
// CR LF, UTF-8, no length and no escaping. Argument values therefore lose any CR or LF they hold,
// so that a value can never end its line early and smuggle in a command of its own.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorix {

namespace CommandBlock {

// "<name>\r\n<argument>\r\n...\r\n\r\n".
QByteArray build(const QString& name, const QStringList& arguments);
// The value with every CR and LF removed.
QString argumentValue(QString value);
// The block as it may appear in the log: the argument lines of a password check are replaced by
// "***", and typed text ("CONTENT") by its length in bytes; every other block is shown as it is.
QString logText(const QByteArray& block);

} // namespace CommandBlock

// The answer to "getServerInfo": one JSON object, which the network may cut into several reads.
// Reads are gathered until the text parses as a JSON object; more than kMaxBytes without that is
// dropped (with a log line) and gathering starts again. Each byte is looked at once on its way in
// (braces outside strings), and the text is parsed only when its outermost braces have just
// closed, so a reply cut into many reads costs no more than one in a single read.
class ServerInfoReply {
public:
    static constexpr qsizetype kMaxBytes = 64 * 1024;

    // True once the gathered text is a complete JSON object; bytes() then holds it.
    bool take(const QByteArray& chunk);
    const QByteArray& bytes() const { return gathered_; }

private:
    void restart();

    QByteArray gathered_;
    // The scan of what was gathered: brace depth outside strings, inside a string, after a
    // backslash in one, just after the outermost braces closed (fill may follow), and whether the
    // text can no longer become one object (a brace closed that was never opened, or the
    // outermost braces closed on text that did not parse).
    qsizetype depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool closed_ = false;
    bool hopeless_ = false;
};

// The answer to "CHECKPASSWORD": "failed" or its misspelling "falied" refuse (and win over
// "success"), "success" accepts. The words may arrive cut across reads; anything else keeps the
// check undecided. More than kMaxBytes without a decision is dropped and gathering starts again.
class PasswordReply {
public:
    static constexpr qsizetype kMaxBytes = 4 * 1024;
    enum class Verdict { Undecided, Accepted, Refused };

    Verdict take(const QByteArray& chunk);

private:
    QByteArray gathered_;
    // The words seen so far; only the new bytes (and the few before them that a word cut by the
    // network may start in) are searched.
    bool refused_ = false;
    bool accepted_ = false;
};

} // namespace quorix
