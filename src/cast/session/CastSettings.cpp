#include "session/CastSettings.h"

#include "UserDefaults.h"

namespace quorix::cast_settings {

qint64 keepAspectValue()
{
    return UserDefaults::standard().integer(QStringLiteral("kKeepScreenRatioKey"));
}

std::optional<qint64> extendScreenValue()
{
    return std::nullopt;
}

} // namespace quorix::cast_settings
