/*
 * Passes both values through from the process-wide settings at call time; a source type other than
 * 1 yields none.
 */
#include "cast/link/CastSettings.h"

#include "model/QuorixGlobal.h"

namespace quorix::cast_settings {

qint64 keepAspectValue()
{
    return settings::getKeepAspectValue();
}

std::optional<qint64> extendScreenValue()
{
    const qint64 source = QuorixGlobal::getCastSourceType();
    if (source == 1)
        return source;
    return std::nullopt;
}

} // namespace quorix::cast_settings
