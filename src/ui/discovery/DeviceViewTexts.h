#pragma once
// Small text helpers of the device views and their windows.
#include "base/Localization.h"

#include <QString>

namespace quorix {

// The localised text of `key` used as a format with one text argument ("%@").
inline QString localizedFormat(const QString& key, const QString& argument)
{
    return localized(key).replace(QStringLiteral("%@"), argument);
}

} // namespace quorix
