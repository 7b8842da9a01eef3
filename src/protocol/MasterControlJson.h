#pragma once
// The wire form of the master-control channel (TCP 57395): JSON objects, each written on one line.
//
// MasterControlFramer reassembles messages across reads by their own structure (JsonStreamFramer):
// the line feed after a message may be there or not, several messages may share a read and one
// may be cut anywhere. A raw line feed ends any message still open; a message still open after
// kMaxBuffered bytes or kMaxOpen is dropped, and so is a value that is not a JSON object in UTF-8,
// each with a log line (within the framer's limit).
//
// JsonMessage is one parsed message (cJSON underneath), read by its top-level keys.
#include "protocol/JsonStream.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

struct cJSON;

namespace quorix {

class MasterControlFramer {
public:
    static constexpr qsizetype kMaxBuffered = 256 * 1024;
    // Well within the channel's 6 s of silence before it asks for a new connection.
    static constexpr std::chrono::milliseconds kMaxOpen{3000};

    // The messages completed by `chunk` (received at `now`): each one JSON object, as received.
    std::vector<QByteArray> take(const QByteArray& chunk, Clock::TimePoint now);
    qsizetype buffered() const { return framer_.buffered(); }
    qint64 dropped() const { return framer_.dropped(); }
    void clear() { framer_.clear(); }

private:
    JsonStreamFramer framer_ {kMaxBuffered, kMaxOpen, JsonStreamFramer::Start::Bracket, "ConnectManage"};
};

// Any JSON value (an object, an array, or a single text, number or truth) parsed whole, as a
// QVariant; none when the text is not JSON.
std::optional<QVariant> parseJsonValue(const QByteArray& text);

// The frame of one message: the JSON text without any line feed, then one line feed.
QByteArray removeNewline(const QByteArray& json);

class JsonMessage {
public:
    // The text parsed whole (trailing blanks allowed) as one JSON object; none otherwise.
    static std::optional<JsonMessage> parseObject(const QByteArray& text);

    bool has(const char* key) const;
    // Integers as the receiver may send them: a number, a numeric text, or true/false; 0 otherwise.
    qint64 integer(const char* key) const;
    // Truth: true, a non-zero number, or a text starting (after blanks, sign and zeros) with
    // Y, y, T, t or 1-9.
    bool truth(const char* key) const;
    // A text value; none for any other type.
    std::optional<QString> text(const char* key) const;
    QVariant value(const char* key) const;
    QVariantMap toMap() const;

private:
    explicit JsonMessage(cJSON* root);
    std::shared_ptr<cJSON> root_;
};

// Builds the pretty JSON text of a flat object whose values are texts, integers or booleans, in the
// order given.
class JsonWriter {
public:
    JsonWriter();
    JsonWriter& add(const char* key, const QString& value);
    JsonWriter& add(const char* key, const char* value) { return add(key, QString::fromUtf8(value)); }
    JsonWriter& add(const char* key, qint64 value);
    JsonWriter& add(const char* key, int value) { return add(key, qint64(value)); }
    JsonWriter& addBool(const char* key, bool value);
    QByteArray pretty() const;
    // removeNewline(pretty()).
    QByteArray frame() const { return removeNewline(pretty()); }

private:
    std::shared_ptr<cJSON> root_;
};

} // namespace quorix
