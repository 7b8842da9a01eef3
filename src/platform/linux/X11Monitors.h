#pragma once
// RandR monitors of an X screen by name: where the client's own monitor lies, for the capture and
// for the backend that adds it.
#include <QRect>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <optional>

namespace quorix::platform {

// Whether the server speaks RandR 1.5 or later (monitors of their own); tells the server that this
// connection does, which it must before it answers about monitors.
bool x11HasRandrMonitors(xcb_connection_t* conn);
// RRSetMonitor for a monitor without outputs, checked. (The generated xcb_randr_set_monitor of
// libxcb 1.15 leaves a part of its request unset, so the request length may be anything.)
xcb_void_cookie_t x11SetMonitorChecked(xcb_connection_t* conn, xcb_window_t root, const xcb_randr_monitor_info_t& monitor);
// The area of the monitor called `name` on the screen of `root`; none when there is no such monitor.
std::optional<QRect> x11MonitorArea(xcb_connection_t* conn, xcb_window_t root, const char* name);
// Whether an output of the screen of `root` has a name that starts with `prefix`.
bool x11HasOutputNamed(xcb_connection_t* conn, xcb_window_t root, const char* prefix);

} // namespace quorix::platform
