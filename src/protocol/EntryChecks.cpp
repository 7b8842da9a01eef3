/*
 * Answers yes-or-no questions about typed addresses and PINs without keeping state or changing the
 * text. Length and characters are separate checks: the character loops look for a unit to reject,
 * so they pass an empty text, and a caller that needs a length asks for it as well.
 */
#include "protocol/EntryChecks.h"

#include <QStringList>

#include <arpa/inet.h>

namespace quorix {

bool EntryChecks::isValidIPAddress(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return false;
    in_addr a{};
    // inet_pton gives 0 for bad text and -1 for an unknown family, so only 1 counts.
    return inet_pton(AF_INET, text->toUtf8().constData(), &a) == 1;
}

bool EntryChecks::ifEnterPinCountIsValid(const QString& text)
{
    return text.size() == 6 || text.size() == 8;
}

bool EntryChecks::ifContainDot(const QString& text)
{
    return text.contains(QLatin1Char('.'));
}

bool EntryChecks::removeChinese(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 256)
            return false;
    return true;
}

bool EntryChecks::compareCharter(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool EntryChecks::ifSixNumberPin(const QString& text)
{
    return compareCharter(text);
}

bool EntryChecks::ifEightBigCharPin(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false;
    return true;
}

bool EntryChecks::isFirstThreeSegmentsOfIP(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a || !b || a->isEmpty() || b->isEmpty())
        return false;
    const QStringList pa = a->split(QLatin1Char('.'));
    const QStringList pb = b->split(QLatin1Char('.'));
    return pa.size() >= 3 && pb.size() >= 3 && pa.mid(0, 3) == pb.mid(0, 3);
}

} // namespace quorix
