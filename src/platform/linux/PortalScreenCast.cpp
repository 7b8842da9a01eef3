/*
 * Leads the desktop portal through the steps of a session and reports the end through one
 * callback. A screen cast asks for cursor modes, creates the session, selects sources, starts and
 * opens the PipeWire remote; a remote desktop asks for device types, also selects devices and ends
 * at the start, without a PipeWire socket. Steps the user may have to answer go through
 * callRequest() and come back as a signal to onResponse(), after which onStepResponse() picks the
 * next. generation_ changes with each step, so late answers and time-outs of earlier ones fall
 * away. finish() ends a run, whether it succeeded or failed.
 */
#include "platform/linux/PortalScreenCast.h"

#include "base/Log.h"
#include "base/UserDefaults.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace quorix::platform {
namespace {

// `step` is a Step as a number, so the table must keep the order of that enum. The first step asks
// a different property for a remote desktop, hence the special case.
const char* stepName(int step, bool remoteDesktop = false)
{
    if (remoteDesktop && step == 1)
        return "AvailableDeviceTypes";
    static const char* const names[] = {"",       "AvailableCursorModes", "CreateSession", "SelectDevices", "SelectSources",
                                        "Start", "OpenPipeWireRemote",   ""};
    return names[step];
}

// A failed road with its reason.
PortalScreenCast::Result failure(QString reason)
{
    PortalScreenCast::Result result;
    result.outcome = PortalScreenCast::Outcome::Failed;
    result.reason = std::move(reason);
    return result;
}

// Why a portal call's error means there is no usable portal rather than a failing one.
bool meansNoPortal(const QDBusError& error)
{
    // These give Outcome::Unavailable, anything else, such as a denied access, Outcome::Failed.
    // The injector keeps them apart: it reports the first as Unavailable and the second as
    // Refused. Silence counts as no portal, as in armTimeout().
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
        return true;
    default:
        return false;
    }
}

// A pair of 32-bit integers ((ii)); none for anything else.
std::optional<QPoint> pairOf(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument arg = value.value<QDBusArgument>();
    // Type and signature are checked before reading, because the >> operator reports no mismatch
    // to its caller.
    if (arg.currentType() != QDBusArgument::StructureType || arg.currentSignature() != QLatin1String("(ii)"))
        return std::nullopt;
    int first = 0;
    int second = 0;
    arg.beginStructure();
    arg >> first >> second;
    arg.endStructure();
    return QPoint(first, second);
}

// Longest side in pixels that is believed; a stream that claims more is treated as one without a
// size.
constexpr int kMaxSide = 16384;

QSize sizeOf(const QVariant& value)
{
    const std::optional<QPoint> pair = pairOf(value);
    // Both sides must lie in 1 to 16384. A pair such as (0, 1080) or (16385, 1080) gives the same
    // empty size as a missing one.
    if (!pair || pair->x() < 1 || pair->y() < 1 || pair->x() > kMaxSide || pair->y() > kMaxSide)
        return {};
    return QSize(pair->x(), pair->y());
}

} // namespace

// Writes the stream as the D-Bus structure (ua{sv}). The field order must match the reading
// operator below.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalStream& stream)
{
    arg.beginStructure();
    arg << stream.nodeId << stream.properties;
    arg.endStructure();
    return arg;
}

// qdbus_cast uses this for each element in readPortalStreams(), which has checked the signature
// beforehand.
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalStream& stream)
{
    arg.beginStructure();
    arg >> stream.nodeId >> stream.properties;
    arg.endStructure();
    return arg;
}

std::optional<QRect> portalStreamBounds(const PortalStream& stream)
{
    const QSize size = sizeOf(stream.properties.value(QStringLiteral("size")));
    if (size.isEmpty())
        return std::nullopt;
    // A missing position means the origin. One further than 4 * 16384 = 65536 from it on either
    // axis is dropped whole: (70000, 100) becomes (0, 0), while (1920, 0) is kept.
    QPoint at = pairOf(stream.properties.value(QStringLiteral("position"))).value_or(QPoint());
    if (std::abs(at.x()) > 4 * kMaxSide || std::abs(at.y()) > 4 * kMaxSide)
        at = QPoint();
    return QRect(at, size);
}

QSize portalStreamSize(const PortalStream& stream)
{
    return sizeOf(stream.properties.value(QStringLiteral("size")));
}

PortalResponse readPortalResponse(const QList<QVariant>& arguments)
{
    PortalResponse response;
    bool ok = false;
    const std::uint32_t code = arguments.value(0).toUInt(&ok);
    // An absent or unreadable code becomes 2, which onStepResponse() treats as a failure; a 0
    // would pass for success.
    response.code = ok ? code : 2;
    // Results of another shape leave the map empty, so the step that needs a key finds it missing
    // and fails there.
    if (arguments.size() > 1 && arguments.at(1).canConvert<QDBusArgument>()
        && arguments.at(1).value<QDBusArgument>().currentSignature() == QLatin1String("a{sv}"))
        response.results = qdbus_cast<QVariantMap>(arguments.at(1).value<QDBusArgument>());
    return response;
}

QString readSessionHandle(const QVariantMap& results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // The handle is accepted as an object path or as a plain string.
    const QString path = handle.canConvert<QDBusObjectPath>() && !handle.value<QDBusObjectPath>().path().isEmpty()
                             ? handle.value<QDBusObjectPath>().path()
                             : handle.toString();
    // QDBusObjectPath empties itself when given a malformed path, so this check refuses any text
    // that could not be called as an object later.
    if (path.isEmpty() || !QDBusObjectPath(path).path().startsWith(QLatin1Char('/')))
        return {};
    return path;
}

QList<PortalStream> readPortalStreams(const QVariantMap& results)
{
    const QVariant value = results.value(QStringLiteral("streams"));
    // A list of any other signature counts as no streams, which ends the start as failed.
    if (value.canConvert<QDBusArgument>() && value.value<QDBusArgument>().currentSignature() == QLatin1String("a(ua{sv})"))
        return qdbus_cast<QList<PortalStream>>(value.value<QDBusArgument>());
    return {};
}

std::uint32_t readCursorModes(const QList<QVariant>& replyArguments)
{
    // A property read through Get comes wrapped in a variant. An unreadable value gives 0, no
    // modes at all, and chooseCursorMode() then settles for the hidden cursor.
    const QVariant value = replyArguments.value(0).value<QDBusVariant>().variant();
    bool ok = false;
    const std::uint32_t available = value.toUInt(&ok);
    return ok ? available : 0;
}

std::uint32_t readSourceTypes(const QList<QVariant>& replyArguments)
{
    return readCursorModes(replyArguments); // the same shape: one u in a variant
}

std::uint32_t chooseCursorMode(std::uint32_t available)
{
    // Preference order: the cursor drawn into the picture, then the cursor as metadata. If hidden
    // and metadata are offered, metadata is taken. Hidden is the fallback and is not checked
    // against `available`.
    if (available & kCursorEmbedded)
        return kCursorEmbedded;
    if (available & kCursorMetadata)
        return kCursorMetadata;
    return kCursorHidden;
}

PortalScreenCast::PortalScreenCast(QDBusConnection bus, Timing timing, std::chrono::milliseconds callTimeout, Kind kind)
    : bus_(std::move(bus)), timing_(timing), callTimeout_(callTimeout), kind_(kind)
{
    // Makes the stream types known to QtDBus along with the operators above. Repeating it for each
    // object does no harm.
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
}

PortalScreenCast::~PortalScreenCast()
{
    // Ends the portal's session if there is one; a waiting `done` is not called.
    close();
}

QString PortalScreenCast::nextToken()
{
    // Part of the object's address keeps objects apart and the counter keeps requests apart. The
    // counter is not reset by start(), so an object does not repeat a token. Letters, digits and
    // underscores are what an object path element may hold.
    return QStringLiteral("quorix%1_%2").arg(quintptr(this) & 0xffffff).arg(++tokenCounter_);
}

QString PortalScreenCast::requestPath(const QString& token) const
{
    // The portal builds the request's path from the caller's unique bus name and the token:
    // ":1.42" with token "t" gives ".../request/1_42/t". Knowing it beforehand lets callRequest()
    // listen before it calls.
    QString sender = bus_.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalScreenCast::start(UserDefaults& settings, Done done)
{
    // `settings` is held by reference and must live until the answer comes. `done` must be
    // callable here, while the other start() accepts an empty one.
    start(settings.string(QLatin1String(kScreenCastRestoreTokenKey)), [&settings, done = std::move(done)](Result result) {
        // A token restores once: keep the new one for the next session, whatever happened to the old.
        if (result.outcome == Outcome::Started && !result.restoreToken.isEmpty())
            settings.setValue(QLatin1String(kScreenCastRestoreTokenKey), result.restoreToken);
        done(std::move(result));
    });
}

void PortalScreenCast::start(const QString& restoreToken, Done done)
{
    // Ends the session of an earlier run, then replaces its callback.
    close();
    done_ = std::move(done);
    // Only a screen cast can be restored, so a token given for a remote desktop is dropped.
    restoreToken_ = kind_ == Kind::ScreenCast ? restoreToken : QString();
    started_ = Result {};
    // Step and generation are set before the time-out and the call, because both copy them to tell
    // later whether they are still current.
    step_ = Step::CursorModes;
    ++generation_;
    armTimeout(Step::CursorModes);
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    if (kind_ == Kind::RemoteDesktop) {
        // A portal without the remote desktop (or without a pointer and a keyboard) ends here.
        get << kPortalRemoteDesktop << QStringLiteral("AvailableDeviceTypes");
        callPortal(get, [this](const QDBusMessage& reply) {
            const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
            // A value of another type counts as no devices and ends the start as unavailable.
            const std::uint32_t available = value.typeId() == QMetaType::UInt ? value.toUInt() : 0;
            QX_LOGI("remote desktop portal: device types {}", available);
            // Both bits must be there; a portal offering just one of the two is not used.
            if ((available & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
                Result result;
                result.outcome = Outcome::Unavailable;
                result.reason = QStringLiteral("the desktop portal's remote desktop offers no pointer and keyboard "
                                               "(device types %1)")
                                    .arg(available);
                finish(std::move(result));
                return;
            }
            createSession();
        });
        return;
    }
    get << kPortalScreenCast << QStringLiteral("AvailableCursorModes");
    callPortal(get, [this](const QDBusMessage& reply) {
        // An error answer does not get here, as callPortal() ends the run with it; an unreadable
        // value does, as 0.
        const std::uint32_t available = readCursorModes(reply.arguments());
        cursorMode_ = chooseCursorMode(available);
        QX_LOGI("screen cast portal: cursor modes {}, asking for {}", available, cursorMode_);
        createSession();
    });
}

void PortalScreenCast::createSession()
{
    // The same token goes into the options and to callRequest(), which derives from it the path to
    // listen on. If they differed, the response would be missed on portals that honour the token.
    // The session's own token is a second, separate one.
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), nextToken());
    callRequest(Step::CreateSession, kind_ == Kind::RemoteDesktop ? kPortalRemoteDesktop : kPortalScreenCast,
                QStringLiteral("CreateSession"), {options}, token);
}

// Sends a call and hands its answer to `reply` only if the run is still at the same step; an error
// ends the run instead. For a request the response signal can overtake this answer and start the
// next step, and then the answer is dropped, its error included.
void PortalScreenCast::callPortal(const QDBusMessage& message, std::function<void(const QDBusMessage&)> reply)
{
    // Copied now, for step_ may have moved on by the time an error has to name its step.
    const int step = int(step_);
    const std::uint64_t generation = generation_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    std::weak_ptr<int> alive = alive_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, alive, watcher, step, generation, reply = std::move(reply)] {
                watcher->deleteLater();
                // The token in alive_ and the generation are checked before anything else is done,
                // so an outdated answer changes nothing.
                if (!alive.lock() || generation != generation_)
                    return;
                const QDBusMessage message = watcher->reply();
                if (message.type() == QDBusMessage::ErrorMessage) {
                    const QDBusError error(message);
                    Result result;
                    result.outcome = meansNoPortal(error) ? Outcome::Unavailable : Outcome::Failed;
                    result.reason = QStringLiteral("the desktop portal's %1 failed: %2 (%3)")
                                        .arg(QLatin1String(stepName(step, kind_ == Kind::RemoteDesktop)), error.message(), error.name());
                    // The most common case of a missing portal gets a plainer reason than the
                    // general text.
                    if (error.type() == QDBusError::ServiceUnknown)
                        result.reason = QStringLiteral("no desktop portal on the session bus (%1)").arg(error.message());
                    finish(std::move(result));
                    return;
                }
                reply(message);
            });
}

// Limits one step. The timer is never cancelled: it finds a changed generation and does nothing.
// For a request it covers both the call's reply and the response signal, since the reply alone
// does not change the generation.
void PortalScreenCast::armTimeout(Step step)
{
    if (step == Step::Start)
        return; // the user takes their time
    const std::uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    timing_.runner().postDelayed(callTimeout_, [this, alive, step, generation] {
        if (!alive.lock() || generation != generation_ || step_ != step)
            return;
        Result result;
        result.outcome = Outcome::Unavailable;
        result.reason = QStringLiteral("the desktop portal did not answer %1 within %2 ms")
                            .arg(QLatin1String(stepName(int(step), kind_ == Kind::RemoteDesktop)))
                            .arg(callTimeout_.count());
        finish(std::move(result));
    });
}

void PortalScreenCast::callRequest(Step step, const QString& interface, const QString& method,
                                   const QList<QVariant>& arguments, const QString& token)
{
    // The new generation retires the timer and the call of the step before, so it has to come
    // before this step's own are made.
    step_ = step;
    ++generation_;
    armTimeout(step);
    // Listen before calling: the response may come before the call's reply.
    pendingRequest_ = requestPath(token);
    bus_.connect(kPortalService, pendingRequest_, kPortalRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    call.setArguments(arguments);
    callPortal(call, [this](const QDBusMessage& reply) {
        const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // The reply names the request's real path. When it differs from the predicted one, the
        // subscription moves over, and onResponse() then compares with the new path.
        if (!handle.isEmpty() && handle != pendingRequest_) {
            // An older portal names the request itself.
            bus_.disconnect(kPortalService, pendingRequest_, kPortalRequest, QStringLiteral("Response"), this,
                            SLOT(onResponse(QDBusMessage)));
            pendingRequest_ = handle;
            bus_.connect(kPortalService, pendingRequest_, kPortalRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
        }
    });
}

void PortalScreenCast::onResponse(const QDBusMessage& message)
{
    // A response to any request but the current one is ignored, also after finish() has cleared
    // the path.
    if (message.path() != pendingRequest_)
        return;
    // A request answers once. The path is cleared before the next step runs, because that step
    // stores its own in the same member.
    bus_.disconnect(kPortalService, pendingRequest_, kPortalRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    pendingRequest_.clear();
    const PortalResponse response = readPortalResponse(message.arguments());
    onStepResponse(response.code, response.results);
}

void PortalScreenCast::onStepResponse(std::uint32_t code, const QVariantMap& results)
{
    // 0 goes on to the next step, 1 means the user refused, and any other code is a failure.
    const Step step = step_;
    if (code != 0) {
        Result result;
        result.outcome = code == 1 ? Outcome::Refused : Outcome::Failed;
        result.reason = code == 1 ? QStringLiteral("the %1 was refused at %2")
                                        .arg(kind_ == Kind::RemoteDesktop ? QLatin1String("remote control")
                                                                          : QLatin1String("screen cast"),
                                             QLatin1String(stepName(int(step), kind_ == Kind::RemoteDesktop)))
                                  : QStringLiteral("the desktop portal ended %1 (response %2)")
                                        .arg(QLatin1String(stepName(int(step), kind_ == Kind::RemoteDesktop)))
                                        .arg(code);
        finish(std::move(result));
        return;
    }
    switch (step) {
    case Step::CreateSession: {
        // From here on close() has a session to end, so failures in later steps also close it at
        // the portal.
        sessionHandle_ = readSessionHandle(results);
        if (sessionHandle_.isEmpty()) {
            finish(failure(QStringLiteral("the desktop portal gave no session handle")));
            return;
        }
        if (kind_ == Kind::RemoteDesktop)
            selectDevices();
        else
            selectSources();
        return;
    }
    case Step::SelectDevices:
        selectSources();
        return;
    case Step::SelectSources:
        startSession();
        return;
    case Step::Start: {
        const QList<PortalStream> streams = readPortalStreams(results);
        // Success without a stream is of no use to either kind, so it counts as a failure.
        if (streams.isEmpty()) {
            finish(failure(QStringLiteral("the desktop portal started a session without a stream")));
            return;
        }
        // Collected in a member because a screen cast is not complete yet: openRemote() adds the
        // socket and only then reports. Node and size come from the first stream.
        started_.outcome = Outcome::Started;
        started_.nodeId = streams.first().nodeId;
        started_.size = portalStreamSize(streams.first());
        if (kind_ == Kind::RemoteDesktop) {
            // An older portal that does not list the devices granted what was asked.
            const QVariant devices = results.value(QStringLiteral("devices"), kDeviceKeyboard | kDevicePointer);
            // Keeps the three lowest device bits. A value of the wrong type gives 0, which the
            // injector takes as no pointer granted.
            started_.devices = devices.typeId() == QMetaType::UInt ? devices.toUInt() & 7u : 0;
            started_.streams = streams;
            QX_LOGI("remote desktop portal: started, devices {}, {} stream(s), node {}", started_.devices,
                    streams.size(), started_.nodeId);
            Result result = started_;
            finish(std::move(result));
            return;
        }
        // May be empty; the start() that works with settings then leaves the stored token alone.
        started_.restoreToken = results.value(QStringLiteral("restore_token")).toString();
        QX_LOGI("screen cast portal: started, node {}, {}x{}, {} restore token", started_.nodeId,
                started_.size.width(), started_.size.height(), started_.restoreToken.isEmpty() ? "no" : "a new");
        openRemote();
        return;
    }
    // The remaining steps are answered by method replies and expect no response signal.
    default:
        return;
    }
}

void PortalScreenCast::selectDevices()
{
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    // Asks for exactly the two devices whose presence start() has checked.
    options.insert(QStringLiteral("types"), std::uint32_t(kDeviceKeyboard | kDevicePointer));
    callRequest(Step::SelectDevices, kPortalRemoteDesktop, QStringLiteral("SelectDevices"),
                {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), options}, token);
}

void PortalScreenCast::selectSources()
{
    // Used for both kinds, and always called on the ScreenCast interface: a remote-desktop session
    // gets its stream by selecting sources on the same session handle.
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("types"), sourceTypes_);
    // Asks for one source only, which fits a result that names a single node.
    options.insert(QStringLiteral("multiple"), false);
    if (kind_ == Kind::ScreenCast) {
        // A remote-desktop session's screen cast only places the pointer: no cursor, and it
        // cannot be kept.
        options.insert(QStringLiteral("cursor_mode"), cursorMode_);
        options.insert(QStringLiteral("persist_mode"), 2u); // until revoked
        if (!restoreToken_.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken_);
    }
    callRequest(Step::SelectSources, kPortalScreenCast, QStringLiteral("SelectSources"),
                {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), options}, token);
}

// The step at which the desktop may show its dialog, and the one armTimeout() leaves without a
// limit.
void PortalScreenCast::startSession()
{
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    callRequest(Step::Start, kind_ == Kind::RemoteDesktop ? kPortalRemoteDesktop : kPortalScreenCast, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QString(), options}, token);
}

void PortalScreenCast::openRemote()
{
    // This method answers in its reply, without a request object, so it does not go through
    // callRequest() and sets step, generation and time-out itself.
    step_ = Step::OpenRemote;
    ++generation_;
    armTimeout(Step::OpenRemote);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariantMap();
    callPortal(call, [this](const QDBusMessage& reply) {
        const auto fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
        // The descriptor in the reply is closed together with its QDBusUnixFileDescriptor, so the
        // result needs a duplicate. Whoever receives the result owns it and must close it. The
        // close-on-exec flag keeps it out of programs started later. An invalid descriptor and a
        // failed duplication both end as -1.
        const int own = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0) {
            finish(failure(QStringLiteral("the desktop portal gave no PipeWire remote")));
            return;
        }
        Result result = started_;
        result.pipeWireFd = own;
        finish(std::move(result));
    });
}

void PortalScreenCast::finish(Result result)
{
    // Step and generation change first, so that no timer or late reply of this run can end it a
    // second time.
    step_ = Step::Done;
    ++generation_;
    if (!pendingRequest_.isEmpty()) {
        bus_.disconnect(kPortalService, pendingRequest_, kPortalRequest, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
        pendingRequest_.clear();
    }
    // Only a failure closes the session. After a success it stays open, as the cast or the remote
    // control depends on it, until close() or the destructor.
    if (result.outcome != Outcome::Started) {
        QX_LOGW("{} portal: {}", kind_ == Kind::RemoteDesktop ? "remote desktop" : "screen cast", result.reason);
        close();
    }
    // The callback is moved out before it runs, so it may call start() again and store a new one.
    // It comes last, and no member is touched after it.
    if (auto done = std::move(done_))
        done(std::move(result));
}

void PortalScreenCast::close()
{
    // Without a handle the portal has nothing to close. The handle is cleared below, so calling
    // this twice sends one Close.
    if (sessionHandle_.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, sessionHandle_, kPortalSession,
                                                       QStringLiteral("Close"));
    // A portal that is not running has no session left, so it is not started for this.
    call.setAutoStartService(false);
    // The answer is not waited for, which lets the destructor use this too.
    bus_.asyncCall(call);
    sessionHandle_.clear();
}

void queryPortalSourceTypes(QDBusConnection bus, Timing timing, std::chrono::milliseconds timeout,
                            std::function<void(std::optional<std::uint32_t>, QString)> done)
{
    // Whichever comes first, the answer or the time-out, is the one.
    auto once = std::make_shared<std::function<void(std::optional<std::uint32_t>, QString)>>(std::move(done));
    // Both the answer and the timer hold a copy sharing one callback. The exchange empties it
    // before the call, so the second to arrive finds nothing to run.
    auto finish = [once](std::optional<std::uint32_t> types, QString reason) {
        if (auto callback = std::exchange(*once, nullptr))
            callback(types, std::move(reason));
    };
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPortalScreenCast << QStringLiteral("AvailableSourceTypes");
    // Has no parent and outlives this function; it deletes itself once finished, which the call's
    // own time-out brings about even if no answer comes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, int(timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, finish] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            finish(std::nullopt, error.type() == QDBusError::ServiceUnknown
                                     ? QStringLiteral("no desktop portal on the session bus (%1)").arg(error.message())
                                     : QStringLiteral("the desktop portal's AvailableSourceTypes failed: %1 (%2)")
                                           .arg(error.message(), error.name()));
            return;
        }
        // An unreadable value is reported as 0 types, not as nullopt, which is kept for errors and
        // the time-out.
        finish(readSourceTypes(reply.arguments()), {});
    });
    // Not cancelled by an answer: the timer still fires later and then does nothing.
    timing.runner().postDelayed(timeout, [finish, timeout] {
        finish(std::nullopt, QStringLiteral("the desktop portal did not answer AvailableSourceTypes within %1 ms")
                                 .arg(timeout.count()));
    });
}

} // namespace quorix::platform
