/*
 * Finds the Wi-Fi device and its current network by asking NetworkManager over D-Bus, and turns
 * property signals into a callback. Each query walks afresh from the device list to the device,
 * its active access point and that access point's name; nothing is cached. After startMonitoring()
 * the signals arrive in propertiesChanged(), which passes on the device name alone, so a listener
 * that wants the network name asks currentSsid() again.
 */
#include "platform/linux/WifiMonitor.h"

#include "base/Log.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace quorix::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
constexpr uint kDeviceTypeWifi = 2;
constexpr int kTimeoutMs = 1000;

// Blocks until the reply or the timeout. Any error gives an invalid QVariant, which the callers
// below turn into 0 or an empty value by converting it.
QVariant nmProperty(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& name)
{
    QDBusInterface props(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    props.setTimeout(kTimeoutMs);
    const QDBusReply<QVariant> reply = props.call(QStringLiteral("Get"), interface, name);
    return reply.isValid() ? reply.value() : QVariant();
}

// Asks the bus daemon who owns the name, so no call goes to NetworkManager when nobody does.
bool networkManagerRuns(const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(kService);
    return reply.isValid() && reply.value();
}

} // namespace

WifiMonitor::WifiMonitor(QObject* parent)
    : WifiMonitor(QDBusConnection::systemBus(), parent)
{
}

WifiMonitor::WifiMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
}

std::optional<WifiMonitor::Device> WifiMonitor::wifiDevice() const
{
    if (!networkManagerRuns(bus_))
        return std::nullopt;
    QDBusInterface nm(kService, QStringLiteral("/org/freedesktop/NetworkManager"), kService, bus_);
    nm.setTimeout(kTimeoutMs);
    const QDBusReply<QList<QDBusObjectPath>> devices = nm.call(QStringLiteral("GetDevices"));
    if (!devices.isValid())
        return std::nullopt;
    // The first match wins: with device types 1, 2, 2 the second device is returned and the third
    // is not asked. A type that cannot be read converts to 0 and is passed over.
    for (const QDBusObjectPath& d : devices.value()) {
        const QVariant type = nmProperty(bus_, d.path(), QStringLiteral("org.freedesktop.NetworkManager.Device"), QStringLiteral("DeviceType"));
        if (type.toUInt() != kDeviceTypeWifi)
            continue;
        const QString name = nmProperty(bus_, d.path(), QStringLiteral("org.freedesktop.NetworkManager.Device"), QStringLiteral("Interface")).toString();
        return Device{d.path(), name};
    }
    return std::nullopt;
}

QString WifiMonitor::wifiInterfaceName() const
{
    const auto device = wifiDevice();
    return device ? device->interface : QString();
}

std::optional<QString> WifiMonitor::currentSsid() const
{
    const auto device = wifiDevice();
    if (!device)
        return std::nullopt;
    const QVariant ap = nmProperty(bus_, device->path, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                                 QStringLiteral("ActiveAccessPoint"));
    const QString apPath = qvariant_cast<QDBusObjectPath>(ap).path();
    // "/" is how NetworkManager says there is no access point; an empty path means the property
    // could not be read.
    if (apPath.isEmpty() || apPath == QLatin1String("/"))
        return std::nullopt;
    const QVariant ssid = nmProperty(bus_, apPath, QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"), QStringLiteral("Ssid"));
    const QByteArray bytes = ssid.toByteArray();
    if (bytes.isEmpty())
        return std::nullopt;
    // An SSID is raw bytes, not text: bytes that are not valid UTF-8 become replacement
    // characters.
    return QString::fromUtf8(bytes);
}

QString WifiMonitor::startMonitoring(std::function<void(const QString&)> onChange)
{
    if (!bus_.isConnected())
        return QStringLiteral("no system bus");
    if (!networkManagerRuns(bus_))
        return QStringLiteral("NetworkManager is not running");
    // Stored before subscribing, so the first signal already finds it.
    onChange_ = std::move(onChange);
    // The empty path matches every object, so access points that appear later are heard too. The
    // slot is matched by this text and must agree with its declaration.
    const bool ok = bus_.connect(kService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), this,
                                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    return ok ? QString() : bus_.lastError().message();
}

void WifiMonitor::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // PrimaryConnection also changes when a wired link takes over, so the callback can come while
    // the SSID stays the same.
    const bool relevant = (interface == QLatin1String("org.freedesktop.NetworkManager.Device.Wireless") && changed.contains(QStringLiteral("ActiveAccessPoint")))
        || (interface == QLatin1String("org.freedesktop.NetworkManager.AccessPoint") && changed.contains(QStringLiteral("Ssid")))
        || (interface == QLatin1String("org.freedesktop.NetworkManager") && changed.contains(QStringLiteral("PrimaryConnection")));
    // Looks the device up again with blocking calls, so the name is empty if the device has just
    // gone.
    if (relevant && onChange_)
        onChange_(wifiInterfaceName());
}

} // namespace quorix::platform
