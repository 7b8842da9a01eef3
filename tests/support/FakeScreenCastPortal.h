#pragma once
// What a Wayland desktop gives a screen-casting client, without a compositor: a session bus of the
// test's own (SessionDaemons.h) and a stand-in for the desktop portal's ScreenCast interface on it.
// The stand-in answers as the portal does (a Request object per call, its Response signal), grants
// or refuses Start, or stays silent, hands out restore tokens "token-1", "token-2", ... and, from
// OpenPipeWireRemote, the fd the test gives it. A PipeWire daemon of the test's own (SessionDaemons.h) completes the picture.
//
// The same stand-in answers the portal's RemoteDesktop interface (CreateSession, SelectDevices,
// Start, on the same session SelectSources) and records every Notify call it gets as a line of
// text, so a test reads what the desktop would have been told to do.
#include "SessionDaemons.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix::test {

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
    // The response code of a refused Start (1: the user cancelled; 2: ended otherwise).
    std::uint32_t refusal = 1;
    std::uint32_t cursorModes = 1 | 2 | 4;
    // The remote desktop: offered at all, its device types, and what a granted Start reports.
    bool remoteDesktop = true;
    std::uint32_t deviceTypes = 1 | 2 | 4;
    std::uint32_t grantedDevices = 1 | 2;
    QPoint position {0, 0};
    // AvailableSourceTypes: a monitor and a window; 4 (a virtual monitor) where the desktop can
    // make one.
    std::uint32_t sourceTypes = 1 | 2;
    std::uint32_t nodeId = 42;
    QSize size {64, 48};
    // Gives the fd that OpenPipeWireRemote hands out (the portal keeps and closes its copy).
    std::function<int()> remote;
    // When set, the arguments of Start's Response in place of (0, the results it would give):
    // a portal that answers in shapes of its own.
    std::function<QList<QVariant>(const QVariantMap& results)> startResponse;

    // What the client sent: the options of every SelectSources, and counts of Start and Close.
    QList<QVariantMap> selectOptions;
    int starts = 0;
    int closes = 0;
    // The remote desktop: the options of every SelectDevices, the CreateSession calls on it, the
    // Notify calls ("motion <node> <x>,<y>", "button <code> <state>", "axis <axis> <steps>",
    // "keysym <keysym> <state>", each prefixed with "stale " when its session was not started or
    // was closed) and the sessions closed.
    QList<QVariantMap> deviceOptions;
    int remoteSessions = 0;
    QStringList notified;
    QStringList closedSessions;
    // Says Closed for the last started remote-desktop session (the user stopped it on the desktop).
    void endRemoteSession();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QString& requestPath, std::uint32_t code, const QVariantMap& results);
    void respond(const QString& requestPath, const QList<QVariant>& arguments);
    // Answers a CreateSession: the request's path, then the new session's handle.
    void createSession(const QDBusMessage& message, const QDBusConnection& connection);
    // Answers a Start with the request's path and returns it; empty when the mode refuses the start,
    // whose refusal then follows as the Response.
    QString answerStart(const QDBusMessage& message, const QDBusConnection& connection);
    // Answers a SelectSources or SelectDevices, its options kept in `kept`.
    bool answerSelect(const QDBusMessage& message, const QDBusConnection& connection, QList<QVariantMap>& kept);
    bool handleRemoteDesktop(const QDBusMessage& message, const QDBusConnection& connection);

    QDBusConnection connection_;
    bool registered_ = false;
    int tokens_ = 0;
    int sessions_ = 0;
    QStringList liveRemoteSessions_;
    QString lastRemoteSession_;
};

} // namespace quorix::test
