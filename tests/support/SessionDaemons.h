#pragma once
// The daemons of a desktop session a test starts for itself: a session bus (a dbus-daemon with no
// service files, so nothing is started behind the test's back) and PipeWire with WirePlumber (which
// links the streams). Each runs on a folder of the test's own; given a folder and a user, in that
// folder (a runtime folder the user owns) as that user, as a lab whose desktop runs as an ordinary
// user needs.
#include "OrdinaryUser.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quorix::test {

// Waits up to `timeoutMs` for `path` to appear (a daemon just started makes its socket when it is
// ready; nothing but the wall clock tells when). True once it is there.
bool waitForPath(const QString& path, int timeoutMs = 5000);

class PrivateSessionBus {
public:
    // On a temporary folder of its own, as this process's user.
    PrivateSessionBus();
    // Listening in `folder`, run as `user` (where this process is root).
    PrivateSessionBus(const QString& folder, const OrdinaryUser& user);
    ~PrivateSessionBus();
    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // A new connection of the test to this bus, under a name of its own.
    QDBusConnection connect(const QString& name) const;

private:
    void start(const QString& folder, const OrdinaryUser* user);

    std::optional<QTemporaryDir> dir_;
    QProcess process_;
    QString address_;
};

// A PipeWire daemon with wireplumber; a stream made with XDG_RUNTIME_DIR set to runtimeDir() talks
// to it. With `pulse`, also PipeWire's PulseAudio server (pipewire-pulse), listening on
// pulseSocket().
class PipeWireDaemon {
public:
    // On a runtime folder and a session bus of its own, as this process's user.
    explicit PipeWireDaemon(bool pulse = false);
    // On `runtimeDir` (owned by `user`) and the session bus at `busAddress`, run as `user` (where
    // this process is root).
    PipeWireDaemon(const QString& runtimeDir, const QString& busAddress, const OrdinaryUser& user);
    ~PipeWireDaemon();
    bool isRunning() const { return running_; }
    const QString& failure() const { return failure_; }
    QString runtimeDir() const { return runtimeDir_; }
    // A new connection to the daemon's socket (what the portal hands out); -1 on failure.
    int connectSocket() const;
    QString pulseSocket() const { return runtimeDir_ + QStringLiteral("/pulse/native"); }
    static bool available(bool pulse = false);

private:
    void start(const QString& busAddress, const OrdinaryUser* user, bool pulse);

    std::optional<QTemporaryDir> dir_;
    std::unique_ptr<PrivateSessionBus> bus_;
    QString runtimeDir_;
    QProcess pipewire_;
    QProcess wireplumber_;
    QProcess pipewirePulse_;
    bool running_ = false;
    QString failure_;
};

} // namespace quorix::test
