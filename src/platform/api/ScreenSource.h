#pragma once
// Screen pictures for the capture streams. A ScreenSourceProvider knows the displays (by id: an X
// display number on Linux) and opens a ScreenSource on one of them; a source grabs whole-screen
// pictures, tells whether the screen may have changed since the last grab, and whether its
// display is still there. Tests give the streams a provider of synthetic pictures instead.
#include "platform/api/CapturedFrame.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorix::platform {

// What asking for the screen before a cast gave.
struct CapturePreparation {
    enum class Outcome {
        Ready,       // nothing to ask here: the client's own screen-recording check decides
        Granted,     // the system's dialog (or the choice it remembered) shares the screen
        Refused,     // the user said no in the system's dialog
        Unavailable, // the road is closed (no desktop portal answers); `reason` says why
    };
    Outcome outcome = Outcome::Ready;
    QString reason;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual QSize size() const = 0;
    // True when the picture (or the cursor, when shown) may differ from the last grab; always true
    // before the first grab.
    virtual bool hasChanged() = 0;
    // The screen now, cursor composited when the source shows it; null when the grab failed. The
    // frame stays valid while it is held, whatever is grabbed after it.
    virtual std::shared_ptr<CapturedFrame> grab() = 0;
    // False once the display went away (its connection broke).
    virtual bool isAlive() const = 0;
};

class ScreenSourceProvider {
public:
    virtual ~ScreenSourceProvider() = default;
    // The id of the main display (the screen with the menu bar).
    virtual std::uint32_t mainDisplayId() = 0;
    // The pixel size of a display; empty when it is not there.
    virtual QSize displaySize(std::uint32_t displayId) = 0;
    // The ids of the displays there are; the main one first.
    virtual std::vector<std::uint32_t> displays() = 0;
    virtual std::unique_ptr<ScreenSource> open(std::uint32_t displayId, bool showCursor, QString* error) = 0;
    // Why pictures of the display would not show the desktop's own windows (it is XWayland, or the
    // session is a Wayland one, whose windows X clients cannot see); empty when they would.
    virtual QString desktopHiddenReason(std::uint32_t /*displayId*/) { return {}; }
    // Asks for the display before a cast opens it; `done` runs once on the main thread, maybe at
    // once. On a Wayland desktop this is the desktop portal's dialog.
    virtual void prepareCapture(std::uint32_t /*displayId*/, std::function<void(CapturePreparation)> done)
    {
        done({});
    }
    // The cast that prepared the display ended: what prepareCapture holds open may close.
    virtual void endCapture() {}
};

// The reason an X capture misses the desktop's windows, from the session type ($XDG_SESSION_TYPE)
// and whether the X server is Xwayland (hasXWayland); empty for an X11 session on a real X server.
QString waylandCaptureReason(const QString& sessionType, bool xwaylandExtension);

// The road a screen capture takes: X11 capture on an X11 session, the desktop portal (ScreenCast
// with frames over PipeWire) on a Wayland one: $XDG_SESSION_TYPE is "wayland", $WAYLAND_DISPLAY is
// set, or the X server is XWayland.
enum class CaptureRoad { X11, Portal };
CaptureRoad captureRoad(const QString& sessionType, bool waylandDisplaySet, bool xwaylandExtension);
// The road of this desktop session ($XDG_SESSION_TYPE, $WAYLAND_DISPLAY, the X server of $DISPLAY),
// decided once; the receiver's remote control takes the same road.
CaptureRoad desktopCaptureRoad();

// Display ids with this bit name the client's own monitor on an X display rather than the whole
// display: the RandR monitor called kX11CastMonitorName, on the X display of the low bits. Its
// size and pictures are those of the monitor's area.
constexpr std::uint32_t kX11MonitorDisplayBit = 0x40000000u;
inline constexpr const char kX11CastMonitorName[] = "Cast Virtual Display";

// The X11 provider: display id N is the X display ":N"; the main display is $DISPLAY's.
std::shared_ptr<ScreenSourceProvider> x11ScreenSourceProvider();
// The provider of the desktop's road: the X11 one on an X11 session; on a Wayland session one whose
// main display is the screen the desktop portal shares (over PipeWire), the other displays (the
// client's own X servers) still X11's.
std::shared_ptr<ScreenSourceProvider> screenSourceProvider();
// The X display name of a display id (":N"; the display of a monitor's id).
QString x11DisplayName(std::uint32_t displayId);

} // namespace quorix::platform
