#pragma once
// Remote control on a Wayland desktop, through the desktop portal's remote desktop: a session of
// its own (pointer and keyboard, and a screen-cast stream of the monitor whose coordinates the
// pointer moves in), opened only by open() and closed by close(). The desktop asks the user in its
// own dialog each time. Pointer moves are absolute in the stream, buttons are Linux input button
// codes, the wheel moves in steps, and keys go as keysyms of the system's keyboard layout (the
// XKB_DEFAULT_* variables, else the layout systemd-localed reports, else xkbcommon's default).
#include "platform/api/InputInjector.h"

#include "base/TaskRunner.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quorix::platform {

// The Linux input codes of the pointer buttons.
constexpr std::int32_t kButtonLeft = 0x110;
constexpr std::int32_t kButtonRight = 0x111;
constexpr std::int32_t kButtonMiddle = 0x112;

// At most this many input calls wait for the portal's answer; further input is dropped.
constexpr int kMaxPendingPortalCalls = 256;

// Runs `closed` when the portal's session at `path` says it was closed (the Closed signal), while
// the watch lives.
class PortalSessionWatch : public QObject {
    Q_OBJECT
public:
    PortalSessionWatch(QDBusConnection bus, QString path, std::function<void()> closed);
    ~PortalSessionWatch() override;

private Q_SLOTS:
    void onClosed();

private:
    QDBusConnection bus_;
    QString path_;
    std::function<void()> closed_;
};

// `bus` is where the portal is asked (the session bus in the client); `callTimeout` bounds every
// step of opening but the dialog.
std::shared_ptr<InputInjector> openPortalInputInjector(QDBusConnection bus, Timing timing = Timing::main(),
                                                       std::chrono::milliseconds callTimeout =
                                                           std::chrono::milliseconds(5000));

} // namespace quorix::platform
