#pragma once
// The height that panels reserve at the top of the primary screen (the place of a menu bar), read
// from the window manager's work area (_NET_WORKAREA) on the display named by DISPLAY. 0 without a
// panel, without a window manager that publishes a work area, or without a display.
namespace quorix::platform {

int menuBarHeight();

} // namespace quorix::platform
