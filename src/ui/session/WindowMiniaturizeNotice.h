#pragma once
// "A window has finished miniaturising", posted on the default notification centre under
// notification::NSWindowDidMiniaturizeNotification for any top-level window of the process. A window counts as miniaturised
// once it is minimised and the window system has taken it off the screen (it stopped being exposed):
// asking for a minimise is not enough, since a window manager may refuse or there may be none.

class QWindow;

namespace quorix {

class WindowMiniaturizeNotice {
public:
    WindowMiniaturizeNotice() = delete;

    // Starts watching the application's windows; further calls do nothing. Needs the application
    // object; main thread only.
    static void install();
};

} // namespace quorix
