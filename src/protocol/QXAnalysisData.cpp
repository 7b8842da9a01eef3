/*
 * Turns pairs of sender address and reply bytes into Device records, and orders such records by
 * name. deviceListInfo passes each pair to deviceFromReply, which decodes the text, splits it at
 * the colons and reads the numbers with leadingDecimal and hexStringToInt. localSort is a separate
 * step on the finished list. The functions share no state, and a rejected reply simply leaves no
 * record in the list.
 */
#include "protocol/QXAnalysisData.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace quorix {

int32_t hexStringToInt(const QString& text)
{
    uint32_t result = 0;
    uint32_t digit = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        // For "1G" the G keeps digit at 1, so the result goes from 1 to 1 * 16 + 1 = 17. Unsigned
        // arithmetic lets long text wrap without undefined behaviour.
        result = result * 16 + digit;
    }
    return int32_t(result);
}

int64_t QXAnalysisData::leadingDecimal(const QString& text)
{
    int at = 0;
    while (at < text.size() && (text[at] == QLatin1Char(' ') || text[at] == QLatin1Char('\t')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('-') || text[at] == QLatin1Char('+')))
        negative = text[at++] == QLatin1Char('-');
    int64_t value = 0;
    // isDigit() also accepts digits of other scripts; the bound of 128 keeps the subtraction of
    // '0' within 0 to 9.
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 128; ++at) {
        const int d = text[at].unicode() - '0';
        // Tested before multiplying, so value * 10 + d cannot overflow: after 922337203685477580 a
        // 7 still fits exactly, while an 8 saturates.
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

std::optional<Device> QXAnalysisData::deviceFromReply(const QString& address, const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // The decoder converts when its result becomes a QString, so hasError() is meaningful only
    // after text has been built.
    if (decoder.hasError() || text.contains(QLatin1String("Quendor402")))
        return std::nullopt;
    const QStringList fields = text.split(QLatin1Char(':'));
    if (fields.size() < 3)
        return std::nullopt;
    Device device;
    device.setMDevicename(fields[1]);
    device.setMHostIp(address);
    device.setMPort(leadingDecimal(fields[2]));
    if (fields.size() >= 6)
        device.setMServer_features(hexStringToInt(fields[5]));
    if (fields.size() >= 7)
        device.setMFps(hexStringToInt(fields[6]));
    return device;
}

std::vector<Device> QXAnalysisData::deviceListInfo(const std::vector<Reply>& replies)
{
    std::vector<Device> out;
    out.reserve(replies.size());
    for (const auto& [address, bytes] : replies)
        if (auto device = deviceFromReply(address, bytes))
            out.push_back(std::move(*device));
    return out;
}

std::vector<Device> QXAnalysisData::localSort(std::vector<Device> devices)
{
    if (devices.size() < 2)
        return devices;
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(devices.size());
    for (size_t i = 0; i < devices.size(); ++i)
        keys.emplace_back(devices[i].mDevicename(), i);
    // Sorts small name and index pairs instead of whole records; being stable, it keeps devices
    // with equal names in their incoming order.
    std::stable_sort(keys.begin(), keys.end(),
        [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    std::vector<Device> out;
    out.reserve(devices.size());
    for (const auto& key : keys)
        out.push_back(devices[key.second]);
    return out;
}

} // namespace quorix
