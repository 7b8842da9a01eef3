/*
 * Checks address and letter strings one character at a time. isValidIP first runs validateIPStr,
 * so its later arithmetic sees only digits, then splits at the dots and bounds each part.
 */
#include "protocol/RKString.h"

#include <QStringList>

#include <limits>

namespace quorix {

bool RKString::validateIPStr(const QString& text)
{
    for (const QChar c : text)
        if (!(c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    return true;
}

bool RKString::validateNumber(const QString& text)
{
    return validateIPStr(text);
}

bool RKString::validateChar(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    return true;
}

bool RKString::isValidIP(const std::optional<QString>& text)
{
    if (!text || !validateIPStr(*text))
        return false;
    // Empty parts are kept by the split, so "1..2.3" has four parts and passes, while "1.2.3" has
    // three and fails.
    const QStringList parts = text->split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // Read as a 32-bit number: an empty part is 0, a long run of digits saturates.
        int64_t value = 0;
        for (const QChar c : part) {
            value = value * 10 + (c.unicode() - '0');
            // Stopping at the cap keeps value far from 64-bit overflow however many digits follow;
            // the capped value then fails the 255 test.
            if (value > std::numeric_limits<int32_t>::max()) {
                value = std::numeric_limits<int32_t>::max();
                break;
            }
        }
        if (value > 255)
            return false;
    }
    return true;
}

} // namespace quorix
