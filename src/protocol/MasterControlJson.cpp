/*
 * Converts between the channel's bytes and typed values. Inbound, MasterControlFramer has
 * JsonStreamFramer cut the pieces and keeps those that parse as objects; a JsonMessage then holds
 * the cJSON tree, and its getters convert a field at each lookup. Outbound, JsonWriter fills a
 * tree and removeNewline() makes one line of its printed text. The trees sit in shared pointers,
 * so copies of a message or writer share one tree.
 */
#include "protocol/MasterControlJson.h"

#include "base/Log.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <limits>

namespace quorix {

namespace {

// The zero byte counts as blank, so a text that arrives with its terminator still passes as whole.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

bool onlyBlanks(const char* from, const char* to)
{
    for (; from < to; ++from)
        if (!isBlank(*from))
            return false;
    return true;
}

using JsonRoot = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The one JSON value that makes up `text` (blanks may follow it); null when there is none.
JsonRoot parseWhole(const QByteArray& text)
{
    JsonRoot root(nullptr, cJSON_Delete);
    if (text.isEmpty())
        return root;
    const char* end = nullptr;
    // cJSON stops after the first value, so the end pointer is needed to refuse text such as "{}
    // x". The length bounds the read, and the last argument asks for no terminator.
    root.reset(cJSON_ParseWithLengthOpts(text.constData(), size_t(text.size()), &end, 0));
    if (root && (!end || !onlyBlanks(end, text.constData() + text.size())))
        root.reset();
    return root;
}

qint64 integerOfNumber(double value)
{
    if (std::isnan(value))
        return 0;
    // Limits come before the cast because converting a double outside the integer's range is
    // undefined; 9.2e18 lies just under 2^63.
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// The leading integer of a text, as the receiver's numeric texts are read: blanks, a sign, digits.
qint64 integerOfText(const char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    qint64 value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // Checked before the next digit is added: up to this bound, value * 10 + 9 still fits.
        // Beyond it the result sticks at the limit for its sign. Reading stops at the first other
        // character, so "-12abc" gives -12 and "abc" gives 0.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + (*s - '0');
    }
    return negative ? -value : value;
}

QVariant toVariant(const cJSON* item, int depth = 0)
{
    // The depth limit bounds the recursion; anything nested deeper becomes an empty QVariant.
    if (!item || depth > 64)
        return {};
    if (cJSON_IsBool(item))
        return bool(cJSON_IsTrue(item));
    if (cJSON_IsNumber(item)) {
        const double d = item->valuedouble;
        // Whole numbers below 9.0e15 are exact in a double, so 768.0 becomes the integer 768 while
        // 1.5 stays a double.
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return qint64(d);
        return d;
    }
    if (cJSON_IsString(item))
        return QString::fromUtf8(item->valuestring);
    if (cJSON_IsArray(item)) {
        QVariantList list;
        for (const cJSON* child = item->child; child; child = child->next)
            list.append(toVariant(child, depth + 1));
        return list;
    }
    if (cJSON_IsObject(item)) {
        QVariantMap map;
        // A repeated key ends with its last value here, whereas the getters that look up by key
        // find the first.
        for (const cJSON* child = item->child; child; child = child->next)
            if (child->string)
                map.insert(QString::fromUtf8(child->string), toVariant(child, depth + 1));
        return map;
    }
    return {};
}

} // namespace

std::vector<QByteArray> MasterControlFramer::take(const QByteArray& chunk, Clock::TimePoint now)
{
    std::vector<QByteArray> messages = framer_.take(chunk, now);
    // The parse is only a test and its tree is thrown away; messages leave as text. Drops go
    // through the framer, so they share its count and log limit.
    std::erase_if(messages, [&](const QByteArray& message) {
        if (isValidUtf8(message) && JsonMessage::parseObject(message))
            return false;
        framer_.noteDropped(message.size(), "a message that is not a JSON object in UTF-8", now);
        return true;
    });
    return messages;
}

std::optional<QVariant> parseJsonValue(const QByteArray& text)
{
    const JsonRoot root = parseWhole(text);
    if (!root)
        return std::nullopt;
    // JSON null gives a present but empty QVariant, which keeps it apart from text that is not
    // JSON.
    return cJSON_IsNull(root.get()) ? QVariant() : toVariant(root.get());
}

// Line feeds inside a JSON text are written as escapes, so the raw ones are only layout and
// removing them changes no value.
QByteArray removeNewline(const QByteArray& json)
{
    QByteArray frame = json;
    frame.replace('\n', QByteArray());
    frame.append('\n');
    return frame;
}

JsonMessage::JsonMessage(cJSON* root)
    : root_(root, cJSON_Delete)
{
}

std::optional<JsonMessage> JsonMessage::parseObject(const QByteArray& text)
{
    JsonRoot root = parseWhole(text);
    if (!root || !cJSON_IsObject(root.get()))
        return std::nullopt;
    // Ownership passes from the unique pointer to the message's shared one.
    return JsonMessage(root.release());
}

bool JsonMessage::has(const char* key) const
{
    return cJSON_GetObjectItemCaseSensitive(root_.get(), key) != nullptr;
}

qint64 JsonMessage::integer(const char* key) const
{
    // A missing key gives a null item, which the cJSON type tests answer with false, so it falls
    // through to 0.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root_.get(), key);
    if (cJSON_IsNumber(item))
        return integerOfNumber(item->valuedouble);
    if (cJSON_IsString(item) && item->valuestring)
        return integerOfText(item->valuestring);
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item) ? 1 : 0;
    return 0;
}

bool JsonMessage::truth(const char* key) const
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root_.get(), key);
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item);
    if (cJSON_IsNumber(item))
        return item->valuedouble != 0;
    if (cJSON_IsString(item) && item->valuestring) {
        const char* s = item->valuestring;
        while (*s == ' ' || *s == '\t')
            ++s;
        if (*s == '+' || *s == '-')
            ++s;
        // With zeros skipped, "007" is true and "0" false. "0.5" is false as well, because a point
        // follows the zero, though the number 0.5 is true.
        while (*s == '0')
            ++s;
        return *s == 'Y' || *s == 'y' || *s == 'T' || *s == 't' || (*s >= '1' && *s <= '9');
    }
    return false;
}

std::optional<QString> JsonMessage::text(const char* key) const
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root_.get(), key);
    if (cJSON_IsString(item) && item->valuestring)
        return QString::fromUtf8(item->valuestring);
    return std::nullopt;
}

QVariant JsonMessage::value(const char* key) const
{
    return toVariant(cJSON_GetObjectItemCaseSensitive(root_.get(), key));
}

QVariantMap JsonMessage::toMap() const
{
    return toVariant(root_.get()).toMap();
}

JsonWriter::JsonWriter()
    : root_(cJSON_CreateObject(), cJSON_Delete)
{
}

JsonWriter& JsonWriter::add(const char* key, const QString& value)
{
    // cJSON copies the text, so the temporary UTF-8 bytes may go at the end of the statement.
    cJSON_AddStringToObject(root_.get(), key, value.toUtf8().constData());
    return *this;
}

JsonWriter& JsonWriter::add(const char* key, qint64 value)
{
    // cJSON keeps numbers as doubles, so integers are exact only up to 2^53.
    cJSON_AddNumberToObject(root_.get(), key, double(value));
    return *this;
}

JsonWriter& JsonWriter::addBool(const char* key, bool value)
{
    cJSON_AddBoolToObject(root_.get(), key, value);
    return *this;
}

QByteArray JsonWriter::pretty() const
{
    char* text = cJSON_Print(root_.get());
    if (!text)
        return {};
    QByteArray out(text);
    // cJSON allocated the text, so it goes back through cJSON_free once copied. When printing
    // fails, the result above is empty and frame() is a lone line feed.
    cJSON_free(text);
    return out;
}

} // namespace quorix
