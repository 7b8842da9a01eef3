#pragma once
// The screen provider of a Wayland desktop: its main display is the monitor the desktop portal
// shares, and the extended display the portal's virtual monitor; every other display id goes to
// the X11 provider.
#include "platform/api/ScreenSource.h"
#include "platform/api/VirtualDisplayPlatform.h"

#include <QDBusConnection>

#include <cstdint>
#include <memory>

namespace quorix::platform {

// The display id of the portal's screen (no X display number comes near it).
constexpr std::uint32_t kPortalDisplayId = 0x20000000u;
// The display id of the extended display on a Wayland desktop: the portal's virtual monitor.
constexpr std::uint32_t kPortalVirtualDisplayId = 0x20000001u;
// The settings key of the virtual monitor's restore token (the main screen's is apart).
inline constexpr const char kExtendedDisplayRestoreTokenKey[] = "ExtendedDisplayRestoreToken";

// True when the X server of the display is Xwayland: it has the XWAYLAND extension, or (before
// Xwayland 23.1) outputs named XWAYLAND<n>.
bool hasXWayland(std::uint32_t displayId);

// `bus` is where the portal is asked (the session bus in the client).
std::shared_ptr<ScreenSourceProvider> portalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11,
                                                                  QDBusConnection bus);

// The extended display of a Wayland desktop, over a provider made by portalScreenSourceProvider():
// checkAvailable asks the portal whether it offers the virtual source type, prepareDisplay asks for
// a virtual monitor of the mode's size (the system's dialog), and the display made then is that
// monitor (kPortalVirtualDisplayId), which the same provider opens for the capture. Null for any
// other provider.
std::shared_ptr<VirtualDisplayPlatform> portalVirtualDisplayPlatform(std::shared_ptr<ScreenSourceProvider> screens);

} // namespace quorix::platform
