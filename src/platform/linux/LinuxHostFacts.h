#pragma once
// The real source of host facts on Linux: interface addresses from getifaddrs, each interface's
// kind from /sys/class/net (wireless/ → Wi-Fi, device → physical wired, bridge/ or tun_flags or a
// container/tunnel name → virtual), the Wi-Fi name from the network manager, the model from the
// firmware tables.
//
// Interfaces that tests create in network namespaces should not be named like container links
// ("veth…", "docker…"): those count as virtual and are never chosen as the client's own address.
#include "platform/api/NetInterfaces.h"

#include <QString>

#include <memory>

namespace quorix::platform {

class LinuxHostFacts : public HostFactsSource {
public:
    // `sysClassNet` is where the interface folders are looked up (tests point it elsewhere).
    explicit LinuxHostFacts(QString sysClassNet = QStringLiteral("/sys/class/net"));

    std::vector<NetInterface> interfaces() const override;
    std::optional<QString> wifiSsid() const override;
    QString hardwareModel() const override;

    // The kind of the named interface, from its folder below `sysClassNet`.
    NetInterfaceKind kindOf(const QString& name, bool loopback) const;

private:
    QString sysClassNet_;
};

} // namespace quorix::platform
