#pragma once
// A screen-cast session with the desktop portal (org.freedesktop.portal.ScreenCast on
// org.freedesktop.portal.Desktop): CreateSession, SelectSources (one monitor, the cursor drawn into
// the picture where the portal can, persist mode 2 with the restore token of the last session),
// Start (the system's dialog, unless the token restores the last choice) and OpenPipeWireRemote.
// The portal answers each request through the Response signal of a Request object. Every step but
// Start must answer within the call time-out: a desktop whose portal has no backend hangs rather
// than failing. Start waits for the user as long as they take.
#include "base/TaskRunner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QDBusArgument;

namespace quorix {
class UserDefaults;
}

namespace quorix::platform {

// The desktop portal's bus names, shared by the screen-cast and the remote-desktop sides.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
inline const QString kPortalRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
inline const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kPortalSession = QStringLiteral("org.freedesktop.portal.Session");

// One stream of a started session, as the portal lists it (a(ua{sv})).
struct PortalStream {
    std::uint32_t nodeId = 0;
    QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& arg, const PortalStream& stream);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalStream& stream);

// The settings key of the restore token; each Start gives a new one, good for one restore.
inline constexpr const char kScreenCastRestoreTokenKey[] = "ScreenCastRestoreToken";

// The cursor modes of the portal (AvailableCursorModes, cursor_mode).
enum PortalCursorMode : std::uint32_t { kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4 };
// The mode asked for among those the portal offers: embedded, else metadata, else hidden.
std::uint32_t chooseCursorMode(std::uint32_t available);

// The device types of the remote desktop (AvailableDeviceTypes, types, devices).
enum PortalDeviceType : std::uint32_t { kDeviceKeyboard = 1, kDevicePointer = 2, kDeviceTouchscreen = 4 };

// The part of the desktop a stream shows, from its "position" and "size"; none when the size is
// missing or out of range (a position out of range counts as none: the origin).
std::optional<QRect> portalStreamBounds(const PortalStream& stream);
// A stream's "size" ((ii), from 1 x 1 to 16384 x 16384); empty when missing or of another shape.
QSize portalStreamSize(const PortalStream& stream);

// The readers of the portal's answers, apart from the bus: each takes the arguments of a message
// as they arrived and reads a container only when its signature is the one expected (anything
// else counts as missing, and is never taken apart as if it had the right shape).
//
// The Response signal (u response, a{sv} results): the code is 2 (ended otherwise) when it is
// missing or no number, the results empty when they are no a{sv}.
struct PortalResponse {
    std::uint32_t code = 2;
    QVariantMap results;
};
PortalResponse readPortalResponse(const QList<QVariant>& arguments);
// CreateSession's "session_handle" (an object path, or a text holding one); empty when missing.
QString readSessionHandle(const QVariantMap& results);
// Start's "streams" (a(ua{sv})); empty when missing or of another shape.
QList<PortalStream> readPortalStreams(const QVariantMap& results);
// The reply of Get(ScreenCast, AvailableCursorModes): the modes, 0 when the value is no number.
std::uint32_t readCursorModes(const QList<QVariant>& replyArguments);
// The reply of Get(ScreenCast, AvailableSourceTypes): the types, 0 when the value is no number.
std::uint32_t readSourceTypes(const QList<QVariant>& replyArguments);

// The source types of the portal (AvailableSourceTypes, types): a monitor, a window, or a virtual
// monitor that the compositor makes for the cast and extends the desktop to.
enum PortalSourceType : std::uint32_t { kSourceMonitor = 1, kSourceWindow = 2, kSourceVirtual = 4 };

// Asks the portal for its AvailableSourceTypes; `done` runs once on the runner's thread with the
// types, or with none and the reason when no portal answers within `timeout`.
void queryPortalSourceTypes(QDBusConnection bus, Timing timing, std::chrono::milliseconds timeout,
                            std::function<void(std::optional<std::uint32_t> types, QString reason)> done);

class PortalScreenCast : public QObject {
    Q_OBJECT
public:
    enum class Kind { ScreenCast, RemoteDesktop };
    enum class Outcome {
        Started,     // the session runs: pipeWireFd (screen cast only) and nodeId are set
        Refused,     // the user said no in the dialog (or the portal refused)
        Unavailable, // no portal answers: none on the bus, no ScreenCast, or a time-out
        Failed,      // the portal answered with an error
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString reason; // why, for all but Started
        int pipeWireFd = -1; // owned by the receiver of the result
        std::uint32_t nodeId = 0;
        QSize size; // the stream's size as the portal lists it; may be empty
        QString restoreToken;
        // A remote-desktop session: the devices granted (PortalDeviceType bits) and every stream.
        std::uint32_t devices = 0;
        QList<PortalStream> streams;
    };
    using Done = std::function<void(Result)>;

    static constexpr std::chrono::milliseconds kCallTimeout {5000};

    // `bus` is the session bus in the client; `callTimeout` bounds every step but Start.
    explicit PortalScreenCast(QDBusConnection bus, Timing timing = Timing::main(),
                              std::chrono::milliseconds callTimeout = kCallTimeout, Kind kind = Kind::ScreenCast);
    ~PortalScreenCast() override; // closes the session

    // Runs the whole road once; `done` runs once, on the thread of the runner.
    void start(const QString& restoreToken, Done done);
    // As start(), with the token stored in `settings`; a new token is stored there on success.
    void start(UserDefaults& settings, Done done);
    // Closes the portal's session (the compositor stops the stream); also on destruction.
    void close();

    // What the last SelectSources asked for the cursor.
    std::uint32_t cursorMode() const { return cursorMode_; }
    // The running session's object path (what the remote desktop's Notify calls name); empty when
    // none runs.
    const QString& sessionHandle() const { return sessionHandle_; }
    QDBusConnection bus() const { return bus_; }
    // The source types the next SelectSources asks for (a monitor unless set).
    void setSourceTypes(std::uint32_t types) { sourceTypes_ = types; }

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);

private:
    enum class Step { Idle, CursorModes, CreateSession, SelectDevices, SelectSources, Start, OpenRemote, Done };
    QString nextToken();
    QString requestPath(const QString& token) const;
    void callRequest(Step step, const QString& interface, const QString& method, const QList<QVariant>& arguments,
                     const QString& token);
    void callPortal(const QDBusMessage& message, std::function<void(const QDBusMessage&)> reply);
    void armTimeout(Step step);
    void onStepResponse(std::uint32_t code, const QVariantMap& results);
    void createSession();
    void selectDevices();
    void selectSources();
    void startSession();
    void openRemote();
    void finish(Result result);

    QDBusConnection bus_;
    Timing timing_;
    std::chrono::milliseconds callTimeout_;
    Kind kind_;
    Step step_ = Step::Idle;
    std::uint64_t generation_ = 0;
    QString restoreToken_;
    QString sessionHandle_;
    QString pendingRequest_;
    std::uint32_t cursorMode_ = kCursorHidden;
    std::uint32_t sourceTypes_ = kSourceMonitor;
    std::uint32_t tokenCounter_ = 0;
    Result started_;
    Done done_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorix::platform

Q_DECLARE_METATYPE(quorix::platform::PortalStream)
