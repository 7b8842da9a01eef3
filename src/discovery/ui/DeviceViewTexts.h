#pragma once
// Small text helpers of the device views and their windows.
#include "Localization.h"

#include <QString>

namespace quorix {

// True when every UTF-16 unit of the text has a code of at most 256 (also for the empty text).
inline bool removeChinese(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 256)
            return false;
    return true;
}

// The localised text of `key` used as a format with one text argument ("%@").
inline QString localizedFormat(const QString& key, const QString& argument)
{
    return localized(key).replace(QStringLiteral("%@"), argument);
}

} // namespace quorix
