#pragma once
// A whole Wayland desktop of the test's own, as a user of sway has it: sway with its headless back
// end (one 1920x1080 output, no GPU: pixman renders, no input devices) and XWayland inside it,
// PipeWire with WirePlumber, the desktop portal (xdg-desktop-portal) with xdg-desktop-portal-wlr as
// its screen-cast back end, on a session bus and a runtime folder (mode 0700) of the lab's own.
// Everything runs as the ordinary user the client runs as (quorix-test where this process is root:
// sway refuses root, and the portal answers only processes of its own user); root only makes the
// runtime folder. All of it ends when this goes.
//
// The screen-cast back end is the one scripts/setup.sh builds (Debian's, patched to cast from a
// compositor that offers shared memory only). With `refuseInChooser` its chooser runs and picks
// nothing, as a user closing the dialog does; without `screenCastBackend` the portal runs with no
// back end at all, as on a desktop where none is installed. With `remoteDesktop` the portal's back
// end is the lab's own remote desktop (quorix-lab-remote-desktop, built with the tests), which
// grants at once and moves sway's pointer through its virtual-pointer protocol, and hands the
// screen cast on to xdg-desktop-portal-wlr.
#include "OrdinaryUser.h"
#include "SessionDaemons.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorix::test {

class PrivateSwayDesktop {
public:
    struct Options {
        bool refuseInChooser = false;
        bool screenCastBackend = true;
        bool remoteDesktop = false;
    };
    PrivateSwayDesktop() : PrivateSwayDesktop(Options {}) {}
    explicit PrivateSwayDesktop(Options options);
    ~PrivateSwayDesktop();
    PrivateSwayDesktop(const PrivateSwayDesktop&) = delete;
    PrivateSwayDesktop& operator=(const PrivateSwayDesktop&) = delete;

    // What is missing for the lab (a program not installed, the back end not built), empty when
    // nothing is.
    static QString missing();

    bool isRunning() const { return running_; }
    // Why the desktop is not running, with the logs of what started.
    const QString& failure() const { return failure_; }
    const OrdinaryUser& user() const { return *user_; }
    const QString& runtimeDir() const { return runtimeDir_; }
    // WAYLAND_DISPLAY and XWayland's DISPLAY.
    const QString& waylandDisplay() const { return waylandDisplay_; }
    const QString& xDisplay() const { return xDisplay_; }
    // How long the desktop took to come up, in seconds of wall time.
    double startSeconds() const { return startSeconds_; }

    // The environment of a program of the desktop's session: a Wayland client (Qt on its wayland
    // platform), or with `underXWayland` an X client of XWayland that is told nothing of Wayland
    // (DISPLAY only, no WAYLAND_DISPLAY or session type), as a program started from an X terminal.
    QProcessEnvironment environment(bool underXWayland = false) const;
    // Starts `program` in `environment` as the desktop's user, ended with the test.
    void start(QProcess& process, const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment) const;
    // The compositor's and the portal's logs (for a failure's message).
    QString logs() const;

private:
    bool bringUp(const Options& options);
    bool startBackend(const QProcessEnvironment& env);
    bool startRemoteDesktop(const QProcessEnvironment& env);
    // Starts a D-Bus service of the desktop (WAYLAND_DISPLAY set, its output in <logName>.log of
    // the runtime folder) and waits up to 5 s for it to take `busName`.
    bool startBusService(QProcess& process, const QString& program, const QStringList& arguments,
                         QProcessEnvironment env, const QString& logName, const QString& busName, const QString& what);
    bool waitForBusName(const QString& name, int timeoutMs);
    QString log(const QString& name) const;

    std::optional<OrdinaryUser> user_;
    QString runtimeDir_;
    QString waylandDisplay_;
    QString xDisplay_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<PipeWireDaemon> pipewire_;
    QProcess sway_;
    QProcess backend_;
    QProcess remoteDesktop_;
    QProcess portal_;
    bool running_ = false;
    double startSeconds_ = 0;
    QString failure_;
};

} // namespace quorix::test
