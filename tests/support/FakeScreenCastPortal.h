#pragma once
// What a Wayland desktop gives a screen-casting client, without a compositor: a session bus of the
// test's own (a dbus-daemon with no service files, so nothing is started behind the test's back)
// and a stand-in for the desktop portal's ScreenCast interface on it. The stand-in answers as the
// portal does (a Request object per call, its Response signal), grants or refuses Start, or stays
// silent, hands out restore tokens "token-1", "token-2", ... and, from OpenPipeWireRemote, the fd
// the test gives it. A PipeWire daemon of the test's own (pipewire with wireplumber, which links
// the streams) completes the picture.
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // A new connection of the test to this bus, under a name of its own.
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

class FakeScreenCastPortal : public QDBusVirtualObject {
public:
    enum class Mode {
        Grant,        // every step answers; Start gives a stream and a restore token
        Refuse,       // Start answers with response 1 (the user cancelled)
        Silent,       // CreateSession never answers (a portal without a backend)
        NoScreenCast, // the portal runs, but has no ScreenCast interface
    };
    explicit FakeScreenCastPortal(const PrivateSessionBus& bus);
    ~FakeScreenCastPortal() override;
    bool isRegistered() const { return registered_; }

    Mode mode = Mode::Grant;
    std::uint32_t cursorModes = 1 | 2 | 4;
    std::uint32_t nodeId = 42;
    QSize size {64, 48};
    // Gives the fd that OpenPipeWireRemote hands out (the portal keeps and closes its copy).
    std::function<int()> remote;

    // What the client sent: the options of every SelectSources, and counts of Start and Close.
    QList<QVariantMap> selectOptions;
    int starts = 0;
    int closes = 0;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QString& requestPath, std::uint32_t code, const QVariantMap& results);

    QDBusConnection connection_;
    bool registered_ = false;
    int tokens_ = 0;
    int sessions_ = 0;
};

// A PipeWire daemon with wireplumber on a runtime folder of the test's own; a stream made with the
// environment() (or with XDG_RUNTIME_DIR set to runtimeDir()) talks to it.
class PipeWireDaemon {
public:
    PipeWireDaemon();
    ~PipeWireDaemon();
    bool isRunning() const { return running_; }
    const QString& failure() const { return failure_; }
    QString runtimeDir() const { return dir_.path(); }
    // A new connection to the daemon's socket (what the portal hands out); -1 on failure.
    int connectSocket() const;
    static bool available();

private:
    QTemporaryDir dir_;
    PrivateSessionBus bus_;
    QProcess pipewire_;
    QProcess wireplumber_;
    bool running_ = false;
    QString failure_;
};

} // namespace quorix::test
