/*
 * Builds the requests for the newer control link and takes its replies apart, with two small reply
 * helpers for the old protocol at the end. For a SETUP request, commandBody() prints the JSON and
 * setupRequest() puts a header block carrying that body's length in front of it. Incoming bytes
 * gather in a ReplyReader, whose isComplete() uses parseReply() just to learn the body length;
 * parseReply() also turns a whole reply into its facts. Apart from the bytes a reader holds, no
 * state is kept here.
 */
#include "camera/ByomWire.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorix::camera {

namespace wire {
namespace {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

QByteArray printed(const Json& json)
{
    // cJSON allocates this text, so it is copied out and given back through cJSON_free(). A failed
    // print becomes an empty body.
    char* text = cJSON_Print(json.get());
    if (!text)
        return {};
    QByteArray out(text);
    cJSON_free(text);
    return out;
}

QByteArray cut(QByteArray text)
{
    if (text.size() > kRequestBytes - 1)
        text.truncate(kRequestBytes - 1);
    return text;
}

// Leading decimal digits (with a sign) of a text, 0 when none, clamped to 32 bits.
int32_t leadingNumber(const char* text)
{
    // strtoll() saturates at the 64-bit limits, so a digit run of any length still reaches the
    // clamp: "99999999999" gives 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

const char* commandName(int32_t command)
{
    switch (command) {
    case kCameraStart: return "byom_tx_camera_start";
    case kCameraStop: return "byom_tx_camera_stop";
    case kMicStart: return "byom_tx_mic_start";
    case kMicStop: return "byom_tx_mic_stop";
    case kPermission: return "byom_tx_request";
    case kServerInfo: return "byom_tx_get_serverinfo";
    case kQuit: return "byom_tx_quit";
    default: return "";
    }
}

QByteArray commandBody(int32_t command, const StartValues& values)
{
    // Never null, so testing the first character is enough to turn away unknown values, combined
    // bits such as 3 among them.
    const char* name = commandName(command);
    if (!*name)
        return {};
    Json json(cJSON_CreateObject());
    if (!json)
        return {};
    cJSON_AddStringToObject(json.get(), "byom_tx_command", name);
    if (command == kCameraStart) {
        cJSON_AddStringToObject(json.get(), "byom_tx_fmt", "byom_tx_fmt_h264");
        cJSON_AddNumberToObject(json.get(), "byom_tx_width", values.width);
        cJSON_AddNumberToObject(json.get(), "byom_tx_height", values.height);
        cJSON_AddNumberToObject(json.get(), "byom_tx_fps", values.fps);
    } else if (command == kMicStart) {
        cJSON_AddNumberToObject(json.get(), "byom_tx_sample", values.sampleRate);
        cJSON_AddNumberToObject(json.get(), "byom_tx_channel", values.channels);
        cJSON_AddStringToObject(json.get(), "byom_tx_fmt", "byom_tx_fmt_pcm");
    }
    return printed(json);
}

QByteArray setupRequest(const QString& address, int32_t cseq, int32_t command, const QByteArray& body)
{
    // With the address held to 63 characters and the widest numbers, the head stays under 180
    // characters. A head that outgrew the buffer would lose its closing empty line.
    char head[256];
    std::snprintf(head, sizeof head,
                  "SETUP rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nCommand: %d\r\nContent-Length: %d\r\n\r\n",
                  address.left(63).toLatin1().constData(), cseq, kVersion, command, static_cast<int>(body.size()));
    return cut(QByteArray(head) + body);
}

QByteArray optionsRequest(const QString& address, int32_t cseq)
{
    char text[256];
    std::snprintf(text, sizeof text, "OPTIONS rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nContent-Length: 0\r\n\r\n",
                  address.left(63).toLatin1().constData(), cseq, kVersion);
    return cut(QByteArray(text));
}

bool ReplyReader::append(QByteArrayView bytes)
{
    // Checked before adding, so a refused chunk leaves the collected bytes as they were; a reply
    // of exactly 16384 bytes is still taken.
    if (bytes_.size() + bytes.size() > kMaxReplyBytes)
        return false;
    bytes_.append(bytes.data(), bytes.size());
    return true;
}

bool ReplyReader::isComplete() const
{
    const qsizetype end = bytes_.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const qsizetype bodyStart = end + 4;
    // Only the header block is passed, so a positive length makes the JSON parse fail on the
    // absent body; that jsonError is ignored here. With "Content-Length: 42" the reply is complete
    // 42 bytes after the empty line, without a length as soon as that line is in.
    const ReplyFacts facts = parseReply(QByteArrayView(bytes_).first(bodyStart));
    return bytes_.size() - bodyStart >= facts.bodyLength;
}

ReplyFacts parseReply(QByteArrayView reply)
{
    ReplyFacts facts;
    const qsizetype nul = reply.indexOf('\0');
    facts.text = QByteArray(reply.data(), nul < 0 ? reply.size() : nul);
    const QByteArray& text = facts.text;
    if (text.isEmpty())
        return facts;
    const qsizetype headerEnd = text.indexOf("\r\n\r\n");
    const qsizetype lengthAt = text.indexOf("Content-Length: ");
    if (headerEnd < 0 || lengthAt < 0)
        return facts;
    // 16 is the length of the "Content-Length: " label. The 12 characters taken may run past the
    // line end, but the number parse stops at the first non-digit.
    const QByteArray number = text.mid(lengthAt + 16, 12);
    facts.bodyLength = std::max<int32_t>(0, leadingNumber(number.constData()));
    if (facts.bodyLength <= 0)
        return facts;
    // A body cut short yields fewer bytes than announced; if it no longer parses, jsonError is set
    // while bodyLength keeps the announced value.
    const QByteArray body = text.mid(headerEnd + 4, facts.bodyLength);
    Json json(cJSON_ParseWithLength(body.constData(), static_cast<size_t>(body.size())));
    if (!json || !cJSON_IsObject(json.get())) {
        facts.jsonError = true;
        return facts;
    }
    const cJSON* command = cJSON_GetObjectItemCaseSensitive(json.get(), "byom_rx_command");
    if (cJSON_IsString(command) && command->valuestring)
        facts.rxCommand = QString::fromUtf8(command->valuestring);
    const cJSON* available = cJSON_GetObjectItemCaseSensitive(json.get(), "byom_tx_avalible");
    if (available) {
        // A JSON number is folded to 0 or 1, while a string keeps its decimal value: 5 gives 1,
        // "5" gives 5. Other types, such as true or null, leave the value unset.
        if (cJSON_IsNumber(available)) {
            facts.available = available->valueint != 0 ? 1 : 0;
        } else if (cJSON_IsString(available) && available->valuestring) {
            facts.available = leadingNumber(available->valuestring);
            facts.availableAsString = true;
            facts.availableText = QString::fromUtf8(available->valuestring);
        } else {
            facts.availableUnknownType = true;
        }
    }
    return facts;
}

} // namespace wire

namespace oldwire {

QByteArray replyText(QByteArrayView reply)
{
    const qsizetype nul = reply.indexOf('\0');
    return QByteArray(reply.data(), nul < 0 ? reply.size() : nul);
}

int availability(QByteArrayView reply)
{
    const QByteArray text = replyText(reply);
    if (text.contains('1'))
        return 1;
    if (text.contains('0'))
        return 0;
    return -1;
}

} // namespace oldwire

} // namespace quorix::camera
