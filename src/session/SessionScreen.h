#pragma once
// The connected session's screen as the device list sees it. The application makes it (the session
// view) when a receiver has been connected; the device list shows it as the window's content and
// hears from it when the session ends.
#include <functional>

class QWidget;

namespace quorix {

class ConnectSucceedOperator {
public:
    virtual ~ConnectSucceedOperator() = default;
    // The session ended: the window goes back to the device list. May come twice for one end.
    virtual void disConnectOperator() = 0;
};

class SessionScreen {
public:
    virtual ~SessionScreen() = default;
    // The widget that becomes the window's content; it lives as long as the screen.
    virtual QWidget* sessionWidget() = 0;
    // How the session stops the device list's discovery while it runs.
    virtual void setStopDeviceList(std::function<void()> stop) = 0;
    // The set-up with the current receiver, once the widget is the window's content.
    virtual void viewDidLoad() = 0;
    // Not owned; the device list that showed the screen.
    virtual void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) = 0;
    // Ends the session with its disconnect sequence.
    virtual void cast_disConnectOperator() = 0;
};

// Makes a new session screen; the screen's widget is deleted with deleteLater() when it is done.
using SessionScreenFactory = std::function<SessionScreen*()>;

} // namespace quorix
