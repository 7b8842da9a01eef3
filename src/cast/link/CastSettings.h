#pragma once
// The process-wide values a cast session puts on the wire.
#include <QtGlobal>

#include <optional>

namespace quorix::cast_settings {

// "AspectRatio": the keep-aspect-ratio setting (0 keep the aspect ratio, 1 no).
qint64 keepAspectValue();
// "extend_screen": the cast source type, only when the cast shows the extended virtual display.
std::optional<qint64> extendScreenValue();

} // namespace quorix::cast_settings
