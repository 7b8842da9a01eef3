#pragma once
// Dormant: no road of the client reaches this, and the app does not link it; kept as the cursor source of the
// cursor position sender the client once had (src/dormant/CMakeLists.txt).
//
// Where the mouse cursor is and whether it shows, in the coordinates of the cast: points with the
// origin at the bottom-left corner of the main screen and y growing upwards. The reference size is
// that of the screen listed last (the main screen is listed first). Safe from any thread.
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace quorix::platform {

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // The size of the screen listed last; empty when the screens cannot be read.
    virtual QSizeF referenceScreenSize() = 0;
    // The pointer now; none when it cannot be read.
    virtual std::optional<QPointF> mouseLocation() = 0;
    // False while the cursor's image is fully transparent (an application hid it).
    virtual bool isCursorVisible() = 0;
};

// The X11 source on the display named (the session's $DISPLAY when empty); none without one.
std::shared_ptr<CursorSource> openX11CursorSource(const QString& display = {}, QString* error = nullptr);

} // namespace quorix::platform
