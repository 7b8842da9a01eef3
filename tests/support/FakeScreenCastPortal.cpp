/*
 * Answers desktop-portal calls on a private session bus and records what the client asked for.
 * Calls on the portal path and the paths below it enter through handleMessage, which sorts them by
 * interface and passes the RemoteDesktop ones to handleRemoteDesktop. A granted step has two
 * parts: an immediate reply naming a request path, then a Response signal on that path, queued to
 * the event loop. The thread that makes the fake therefore has to run an event loop. Public fields
 * choose the answers and are read as each call arrives, so a test can change them between calls.
 */
#include "FakeScreenCastPortal.h"

#include "platform/linux/PortalScreenCast.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace quorix::test {
namespace {

// kPath is also the prefix of the request and session paths built below, which is why one
// registration covers them all.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// Packs two ints into one D-Bus structure, signature (ii), so that a size of 64 by 48 travels as a
// single value inside a property map.
QVariant pairArg(int first, int second)
{
    QDBusArgument arg;
    arg.beginStructure();
    arg << first << second;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// Turns a unique bus name into a path element, since object paths allow neither colons nor dots:
// ":1.42" becomes "1_42".
QString senderPart(const QString& sender)
{
    QString s = sender;
    if (s.startsWith(QLatin1Char(':')))
        s.remove(0, 1);
    return s.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// A map nested in a received message usually arrives still marshalled as a QDBusArgument and needs
// the cast; a plain map goes through toMap. A missing argument gives an empty map.
QVariantMap optionsAt(const QDBusMessage& message, int index)
{
    const QVariant v = message.arguments().value(index);
    return v.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(v.value<QDBusArgument>()) : v.toMap();
}

// Replies to a portal method with the path of its request, made from the caller and the
// "handle_token" of OPTIONS, and returns that path: the answer follows as the request's Response.
QString replyWithRequest(const QDBusMessage& message, const QDBusConnection& connection, const QVariantMap& options)
{
    // Caller ":1.42" with the token "t1" gets "/org/freedesktop/portal/desktop/request/1_42/t1". A
    // client can work this path out in advance and subscribe to its Response before it makes the
    // call.
    const QString request = QStringLiteral("%1/request/%2/%3")
                                .arg(kPath, senderPart(message.service()), options.value(QStringLiteral("handle_token")).toString());
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    return request;
}

} // namespace

// The object's address in the connection name keeps fakes that live at the same time in one
// process apart.
FakeScreenCastPortal::FakeScreenCastPortal(const PrivateSessionBus& bus)
    : connection_(bus.connect(QStringLiteral("fake-portal-%1").arg(quintptr(this))))
{
    // QtDBus can marshal the stream list in a Start result only once both the element and the list
    // type are registered.
    qDBusRegisterMetaType<platform::PortalStream>();
    qDBusRegisterMetaType<QList<platform::PortalStream>>();
    // SubPath brings calls on session objects below kPath to handleMessage too; without it a
    // client's Close would not arrive. A failure at any step leaves isRegistered() false.
    registered_ = connection_.isConnected() && connection_.registerService(kService)
                  && connection_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
}

FakeScreenCastPortal::~FakeScreenCastPortal()
{
    connection_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    const QString name = connection_.name();
    // disconnectFromBus closes a connection only after its last reference is gone, so the member
    // lets go first. The name has to be read before that.
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

QString FakeScreenCastPortal::introspect(const QString& /*path*/) const
{
    return {};
}

void FakeScreenCastPortal::respond(const QString& requestPath, std::uint32_t code, const QVariantMap& results)
{
    respond(requestPath, {QVariant::fromValue(code), QVariant::fromValue(results)});
}

// The timer's lambda holds copies of the connection, path and arguments and does not touch the
// fake itself, so it can still run after the fake is destroyed.
void FakeScreenCastPortal::respond(const QString& requestPath, const QList<QVariant>& arguments)
{
    // After the method's reply, as the portal does.
    QTimer::singleShot(0, [connection = connection_, requestPath, arguments] {
        QDBusMessage signal =
            QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal.setArguments(arguments);
        QDBusConnection(connection).send(signal);
    });
}

// Options are argument 0 here, as no session exists yet. The method reply goes out while the
// arguments of respond are evaluated and the Response is only queued, so their order holds. The
// handle is sent as a string, not as an object path.
void FakeScreenCastPortal::createSession(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QVariantMap options = optionsAt(message, 0);
    respond(replyWithRequest(message, connection, options), 0,
            {{QStringLiteral("session_handle"),
              QStringLiteral("%1/session/%2/%3")
                  .arg(kPath, senderPart(message.service()), options.value(QStringLiteral("session_handle_token")).toString())}});
}

// Argument 0 is the session handle, so the options are at 1. Returns true so that callers can pass
// it on as "message handled".
bool FakeScreenCastPortal::answerSelect(const QDBusMessage& message, const QDBusConnection& connection,
                                        QList<QVariantMap>& kept)
{
    const QVariantMap options = optionsAt(message, 1);
    kept.append(options);
    respond(replyWithRequest(message, connection, options), 0, {});
    return true;
}

// Counts refused starts as well. The options come third, after the session handle and the parent
// window. When a path is returned, the caller still owes the Response.
QString FakeScreenCastPortal::answerStart(const QDBusMessage& message, const QDBusConnection& connection)
{
    ++starts;
    const QString request = replyWithRequest(message, connection, optionsAt(message, 2));
    if (mode != Mode::Refuse)
        return request;
    respond(request, refusal, {});
    return {};
}

bool FakeScreenCastPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    // Tested before the path check because Close is addressed to a session path, not to kPath.
    // Each Close counts in closes, but closedSessions lists only a remote session that was live: a
    // second Close, or one after endRemoteSession, adds nothing there.
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        ++closes;
        if (liveRemoteSessions_.removeAll(message.path()) > 0)
            closedSessions << message.path();
        connection.send(message.createReply());
        return true;
    }
    if (message.path() != kPath)
        return false;
    // Has to come before the general property branch, which rejects every interface but
    // ScreenCast. The reply is deviceTypes whichever property is named.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")
        && message.arguments().value(0).toString() == kRemoteDesktop) {
        if (!remoteDesktop)
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                     QStringLiteral("No such interface")));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant(deviceTypes)))));
        return true;
    }
    // Dispatched ahead of the NoScreenCast check, so that mode still leaves RemoteDesktop working.
    if (message.interface() == kRemoteDesktop)
        return handleRemoteDesktop(message, connection);
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
        if (mode == Mode::NoScreenCast || message.arguments().value(0).toString() != kScreenCast) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                     QStringLiteral("No such interface")));
            return true;
        }
        const QString property = message.arguments().value(1).toString();
        const QVariant value = property == QLatin1String("version")                ? QVariant(4u)
                               : property == QLatin1String("AvailableSourceTypes") ? QVariant(sourceTypes)
                                                                                   : QVariant(cursorModes);
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
    if (message.interface() != kScreenCast || mode == Mode::NoScreenCast) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method")));
        return true;
    }
    if (member == QLatin1String("CreateSession")) {
        // The call is taken as handled with its reply left open, so the client gets neither an
        // answer nor an error from here and has to rely on its own timeout.
        if (mode == Mode::Silent) {
            message.setDelayedReply(true); // and never answers
            return true;
        }
        createSession(message, connection);
        ++sessions_;
        return true;
    }
    if (member == QLatin1String("SelectSources"))
        return answerSelect(message, connection, selectOptions);
    if (member == QLatin1String("Start")) {
        const QString request = answerStart(message, connection);
        if (request.isEmpty())
            return true;
        platform::PortalStream stream;
        stream.nodeId = nodeId;
        // An invalid size, such as a default QSize, leaves the property out, which lets a test
        // play a portal that reports none.
        if (size.isValid())
            stream.properties.insert(QStringLiteral("size"), pairArg(size.width(), size.height()));
        // Follows the latest SelectSources: types of exactly 4 report source type 4, while a mix
        // such as 1|2 = 3, a missing entry or no selection at all reports 1.
        const std::uint32_t asked = selectOptions.isEmpty() ? 1u : selectOptions.last().value(QStringLiteral("types")).toUInt();
        stream.properties.insert(QStringLiteral("source_type"), asked == 4u ? 4u : 1u);
        const QVariantMap results {{QStringLiteral("streams"), QVariant::fromValue(QList<platform::PortalStream> {stream})},
                                   {QStringLiteral("restore_token"), QStringLiteral("token-%1").arg(++tokens_)}};
        if (startResponse)
            respond(request, startResponse(results));
        else
            respond(request, 0, results);
        return true;
    }
    if (member == QLatin1String("OpenPipeWireRemote")) {
        const int fd = remote ? remote() : ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // QDBusUnixFileDescriptor duplicates the descriptor, so the original is closed here. The
        // function in remote thus gives its fd away and has to supply an open one on each call.
        QDBusUnixFileDescriptor handed(fd);
        if (fd >= 0)
            ::close(fd);
        connection.send(message.createReply(QVariant::fromValue(handed)));
        return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("No such method")));
    return true;
}

void FakeScreenCastPortal::endRemoteSession()
{
    if (lastRemoteSession_.isEmpty())
        return;
    // Removed before the signal goes out, so Notify calls handled from now on are marked stale.
    // closedSessions stays as it is, since the client did not close this one.
    liveRemoteSessions_.removeAll(lastRemoteSession_);
    connection_.send(QDBusMessage::createSignal(lastRemoteSession_, QStringLiteral("org.freedesktop.portal.Session"),
                                                QStringLiteral("Closed")));
}

bool FakeScreenCastPortal::handleRemoteDesktop(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    // For CreateSession argument 0 is the options map, so this is empty and goes unused; the other
    // methods handled here carry the session handle first.
    const QString session = message.arguments().value(0).value<QDBusObjectPath>().path();
    if (!remoteDesktop) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such interface")));
        return true;
    }
    if (member == QLatin1String("CreateSession")) {
        ++remoteSessions;
        if (mode == Mode::Silent) {
            message.setDelayedReply(true);
            return true;
        }
        createSession(message, connection);
        return true;
    }
    if (member == QLatin1String("SelectDevices"))
        return answerSelect(message, connection, deviceOptions);
    if (member == QLatin1String("Start")) {
        const QString request = answerStart(message, connection);
        if (request.isEmpty())
            return true;
        platform::PortalStream stream;
        stream.nodeId = nodeId;
        stream.properties.insert(QStringLiteral("size"), pairArg(size.width(), size.height()));
        stream.properties.insert(QStringLiteral("position"), pairArg(position.x(), position.y()));
        stream.properties.insert(QStringLiteral("source_type"), 1u);
        // The session turns live before the Response is queued, so a Notify sent as soon as the
        // client hears of the grant is not stale. A refused Start returns earlier and leaves it
        // unknown.
        liveRemoteSessions_ << session;
        lastRemoteSession_ = session;
        respond(request, 0,
                {{QStringLiteral("devices"), grantedDevices},
                 {QStringLiteral("streams"), QVariant::fromValue(QList<platform::PortalStream> {stream})}});
        return true;
    }
    // Arguments 0 and 1 are the session and the options, so the values start at 2. Node 42 at 10.5
    // and 20 is recorded as "motion 42 10.5,20"; a Notify method without a format of its own is
    // recorded by its name alone.
    if (member.startsWith(QLatin1String("Notify"))) {
        const QList<QVariant> args = message.arguments();
        QString line;
        if (member == QLatin1String("NotifyPointerMotionAbsolute"))
            line = QStringLiteral("motion %1 %2,%3").arg(args.value(2).toUInt()).arg(args.value(3).toDouble()).arg(args.value(4).toDouble());
        else if (member == QLatin1String("NotifyPointerButton"))
            line = QStringLiteral("button %1 %2").arg(args.value(2).toInt()).arg(args.value(3).toUInt());
        else if (member == QLatin1String("NotifyPointerAxisDiscrete"))
            line = QStringLiteral("axis %1 %2").arg(args.value(2).toUInt()).arg(args.value(3).toInt());
        else if (member == QLatin1String("NotifyKeyboardKeysym"))
            line = QStringLiteral("keysym %1 %2").arg(args.value(2).toInt()).arg(args.value(3).toUInt());
        else
            line = member;
        // Stale calls still get a normal reply, so the client sees no error and only the record
        // shows the difference.
        notified << (liveRemoteSessions_.contains(session) ? line : QStringLiteral("stale ") + line);
        connection.send(message.createReply());
        return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("No such method")));
    return true;
}

} // namespace quorix::test
