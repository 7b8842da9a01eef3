// The desktop portal's answers on the Wayland road, as the client reads them off the bus: the
// Response signal (u response, a{sv} results) of each step with CreateSession's session handle and
// Start's streams (a(ua{sv}) with each stream's size and position) and restore token, and the Get
// reply of the cursor modes. The input chooses the arguments' types and values, of the right shape or not; they
// travel over a real D-Bus connection (two ends of a peer-to-peer connection in this process, no
// bus daemon) so that the readers get them demarshalled as from the portal.
#include "FuzzInput.h"

#include "base/Log.h"
#include "platform/linux/PortalScreenCast.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMap>
#include <QDBusVirtualObject>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

using namespace quorix::platform;

namespace {

// Shapes a portal might send in place of the ones expected.
struct NodeOnly { // (u)
    uint node = 0;
};
struct NamedStream { // (sa{sv})
    QString name;
    QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& a, const NodeOnly& v) { a.beginStructure(); a << v.node; a.endStructure(); return a; }
const QDBusArgument& operator>>(const QDBusArgument& a, NodeOnly& v) { a.beginStructure(); a >> v.node; a.endStructure(); return a; }
QDBusArgument& operator<<(QDBusArgument& a, const NamedStream& v) { a.beginStructure(); a << v.name << v.properties; a.endStructure(); return a; }
const QDBusArgument& operator>>(const QDBusArgument& a, NamedStream& v) { a.beginStructure(); a >> v.name >> v.properties; a.endStructure(); return a; }

} // namespace

Q_DECLARE_METATYPE(NodeOnly)
Q_DECLARE_METATYPE(NamedStream)

namespace {

const char* const kKeys[] = {"streams", "restore_token", "session_handle", "size", "position", "source_type", "id", "x"};
const char* const kPaths[] = {"/", "/org/freedesktop/portal/desktop/session/1_23/quorix1", "/a/b_c"};

// Up to `most` bytes of the input as text.
QString text(quorix::fuzz::Input& in, size_t most)
{
    const std::string_view bytes = in.take(most);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// One value of a type the input chooses; `depth` bounds the nesting.
QVariant value(quorix::fuzz::Input& in, int depth);

QVariantMap map(quorix::fuzz::Input& in, int depth)
{
    QVariantMap m;
    for (int n = in.byte() % 4; n > 0; --n) {
        const uint8_t k = in.byte();
        const QString key = k < 240 ? QString::fromLatin1(kKeys[k % 8]) : text(in, k % 8);
        m.insert(key, value(in, depth + 1));
    }
    return m;
}

// A structure of up to four basic fields the input chooses ((ii), (iii), (s), (ud) ...).
QDBusArgument structure(quorix::fuzz::Input& in)
{
    QDBusArgument arg;
    arg.beginStructure();
    for (int n = 1 + in.byte() % 4; n > 0; --n) {
        switch (in.byte() % 4) {
        case 0: arg << int(in.u32()); break;
        case 1: arg << uint(in.u32()); break;
        case 2: arg << text(in, in.byte() % 12); break;
        default: arg << double(int(in.u16())); break;
        }
    }
    arg.endStructure();
    return arg;
}

QVariant value(quorix::fuzz::Input& in, int depth)
{
    const uint8_t kind = in.byte() % (depth >= 3 ? 7 : 14);
    switch (kind) {
    case 0: return QVariant::fromValue(uint(in.u32()));
    case 1: return QVariant::fromValue(int(in.u32()));
    case 2: return text(in, in.byte() % 24);
    case 3: return in.byte() & 1;
    case 4: return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kPaths[in.byte() % 3])));
    case 5: return double(int(in.u16()));
    case 6: return QVariant::fromValue(structure(in));
    case 7: return map(in, depth);
    case 8: {
        QVariantList list;
        for (int n = in.byte() % 3; n > 0; --n)
            list << value(in, depth + 1);
        return list;
    }
    case 9: {
        QList<PortalStream> streams;
        for (int n = in.byte() % 3; n > 0; --n)
            streams << PortalStream {in.u32(), map(in, depth)};
        return QVariant::fromValue(streams);
    }
    case 10: {
        QList<NodeOnly> nodes;
        for (int n = in.byte() % 3; n > 0; --n)
            nodes << NodeOnly {in.u32()};
        return QVariant::fromValue(nodes);
    }
    case 11: {
        QList<NamedStream> streams;
        for (int n = in.byte() % 3; n > 0; --n)
            streams << NamedStream {QStringLiteral("s"), map(in, depth)};
        return QVariant::fromValue(streams);
    }
    case 12: {
        QMap<QString, QString> texts;
        for (int n = in.byte() % 3; n > 0; --n)
            texts.insert(QString::fromLatin1(kKeys[in.byte() % 8]), QStringLiteral("t"));
        return QVariant::fromValue(texts);
    }
    default: return QVariant::fromValue(QDBusVariant(value(in, depth + 1)));
    }
}

// The receiving end: takes every call to its path (the readers run on the fuzzing thread).
class Receiver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        std::lock_guard lock(mutex);
        got = message;
        return true;
    }
    std::optional<QDBusMessage> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(got, std::nullopt);
    }

private:
    std::mutex mutex;
    std::optional<QDBusMessage> got;
};

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop/request/1_23/t");

// Both ends of a peer-to-peer connection.
struct Peers {
    Peers()
    {
        static int argc = 1;
        static char name[] = "portal_reply_fuzz";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
        qDBusRegisterMetaType<NodeOnly>();
        qDBusRegisterMetaType<QList<NodeOnly>>();
        qDBusRegisterMetaType<NamedStream>();
        qDBusRegisterMetaType<QList<NamedStream>>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        server = new QDBusServer(QStringLiteral("unix:tmpdir=/tmp"));
        QObject::connect(server, &QDBusServer::newConnection, [this](const QDBusConnection& c) {
            receiverEnd = c;
            receiverEnd->registerVirtualObject(kPath, &receiver);
        });
        sender = QDBusConnection::connectToPeer(server->address(), QStringLiteral("portal-fuzz"));
        const QDeadlineTimer deadline(10000);
        while (!receiverEnd && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!sender.isConnected() || !receiverEnd || !receiverEnd->isConnected())
            std::abort();
    }
    QCoreApplication* app = nullptr;
    QDBusServer* server = nullptr;
    Receiver receiver;
    QDBusConnection sender {QString()};
    std::optional<QDBusConnection> receiverEnd;
};

Peers& peers()
{
    static Peers* p = new Peers; // lives for the run; Qt's D-Bus thread goes with the process
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quorix::log::setLevelMask(int(quorix::log::Level::Error));
    peers();
    return 0;
}

// The input: a byte for the number of arguments (0 to 3), then each argument's type and value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Peers& p = peers();
    quorix::fuzz::Input in(data, size);
    QList<QVariant> arguments;
    for (int n = in.byte() % 4; n > 0; --n)
        arguments << value(in, 0);
    QDBusMessage message = QDBusMessage::createMethodCall(QString(), kPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                          QStringLiteral("Response"));
    message.setArguments(arguments);
    message.setAutoStartService(false);
    if (!p.sender.send(message))
        return 0; // nothing Qt can send
    std::optional<QDBusMessage> got;
    const QDeadlineTimer deadline(10000);
    while (!(got = p.receiver.take()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!got)
        std::abort(); // the connection lost a message

    // As the Response of a step, then as the Get reply of the cursor modes.
    const QList<QVariant> received = got->arguments();
    const PortalResponse response = readPortalResponse(received);
    const QString handle = readSessionHandle(response.results);
    if (!handle.isEmpty() && !handle.startsWith(QLatin1Char('/')))
        std::abort();
    for (const PortalStream& stream : readPortalStreams(response.results)) {
        const QSize size = portalStreamSize(stream);
        if (!size.isEmpty() && (size.width() > 16384 || size.height() > 16384))
            std::abort();
        (void)portalStreamBounds(stream);
    }
    (void)response.results.value(QStringLiteral("restore_token")).toString();
    (void)chooseCursorMode(readCursorModes(received));
    (void)(readSourceTypes(received) & kSourceVirtual);
    return 0;
}
