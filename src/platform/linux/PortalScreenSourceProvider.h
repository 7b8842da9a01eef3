#pragma once
// The screen provider of a Wayland desktop: its main display is the monitor the desktop portal
// shares; every other display id (the client's own X servers) goes to the X11 provider.
#include "platform/api/ScreenSource.h"

#include <QDBusConnection>

#include <cstdint>
#include <memory>

namespace quorix::platform {

// The display id of the portal's screen (no X display number comes near it).
constexpr std::uint32_t kPortalDisplayId = 0x20000000u;

// True when the X server of the display has the XWAYLAND extension.
bool hasXWayland(std::uint32_t displayId);

// `bus` is where the portal is asked (the session bus in the client).
std::shared_ptr<ScreenSourceProvider> portalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11,
                                                                  QDBusConnection bus);

} // namespace quorix::platform
