/*
 * Writes the heartbeat request as RTSP-style text and reads numeric commands out of incoming JSON.
 * The reader passes each chunk to framer_, which returns the objects to examine, and collects
 * their commands in that order.
 */
#include "protocol/DirectCastWire.h"

#include "protocol/MasterControlJson.h"

namespace quorix {

namespace direct_cast {

namespace {
// A CR or LF inside a host or name would end its header line early and let the rest pass as
// another header.
QString oneLine(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}
} // namespace

QByteArray heartbeat(const QString& host, int64_t cseq, const QString& name, bool casting)
{
    // Built piece by piece: a "%1" in the name is the name's own text.
    const QString text = QLatin1String("OPTIONS rtsp://") + oneLine(host) + QLatin1String(" RTSP/1.0\r\nCSeq: ")
        + QString::number(cseq) + QLatin1String("\r\nName: ") + oneLine(name) + QLatin1String("\r\nStatus: ")
        + QLatin1Char(casting ? '1' : '0') + QLatin1String("\r\nSystem: 1\r\nContent-Length: 0\r\n\r\n");
    return text.toUtf8();
}

std::optional<int64_t> commandOf(const QByteArray& object)
{
    const std::optional<JsonMessage> message = JsonMessage::parseObject(object);
    if (!message || !message->has("command"))
        return std::nullopt;
    // Tells a real command 0 from a value that does not convert.
    bool ok = false;
    const qlonglong value = message->value("command").toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace direct_cast

std::vector<int64_t> DirectCastReader::take(const QByteArray& chunk, Clock::TimePoint now)
{
    std::vector<int64_t> commands;
    for (const QByteArray& object : framer_.take(chunk, now)) {
        // commandOf gives nullopt both for unparsable text and for a missing command, so this
        // check comes first: only the former is noted as dropped.
        if (!isValidUtf8(object) || !JsonMessage::parseObject(object)) {
            framer_.noteDropped(object.size(), "an object that is not JSON in UTF-8", now);
            continue;
        }
        if (const auto command = direct_cast::commandOf(object))
            commands.push_back(*command);
    }
    return commands;
}

} // namespace quorix
