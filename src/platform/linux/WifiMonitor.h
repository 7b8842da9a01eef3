#pragma once
// The Wi-Fi network's name and its changes, from NetworkManager over the system bus. Where
// NetworkManager is not running there is no name, and monitoring reports why it cannot start.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quorix::platform {

class WifiMonitor : public QObject {
    Q_OBJECT
public:
    explicit WifiMonitor(QObject* parent = nullptr);
    WifiMonitor(QDBusConnection bus, QObject* parent = nullptr);

    // The active Wi-Fi network's name, when a Wi-Fi device has one.
    std::optional<QString> currentSsid() const;
    // The name of the first Wi-Fi device NetworkManager knows ("" when none).
    QString wifiInterfaceName() const;

    // Calls `onChange` (with the Wi-Fi device's name) whenever the network changes. Returns an
    // error text when monitoring cannot start, "" when it runs.
    QString startMonitoring(std::function<void(const QString& interfaceName)> onChange);

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    struct Device {
        QString path;
        QString interface;
    };
    std::optional<Device> wifiDevice() const;

    QDBusConnection bus_;
    std::function<void(const QString&)> onChange_;
};

} // namespace quorix::platform
