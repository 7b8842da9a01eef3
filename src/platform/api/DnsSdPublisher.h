#pragma once
// Publishing a service on the local network with DNS-SD (multicast DNS). On Linux the Avahi daemon
// does the publishing; where none runs, nothing is published and a line says so. The registration
// lasts as long as the object.
#include <QString>

#include <memory>

namespace quorix::net {

class DnsSdRegistration {
public:
    virtual ~DnsSdRegistration() = default;

    // Publishes `port` as a service of `type` (e.g. "_http._tcp.") in `domain` ("local." or "" for
    // the default) under `name` ("" for the computer's name). Null, with a log line, when there is
    // no daemon to publish through; the daemon's later verdict (a name conflict, a failure) is logged.
    static std::unique_ptr<DnsSdRegistration> publish(const QString& type, const QString& domain, const QString& name,
                                                      quint16 port);

    // The service is known to the network under its final name.
    virtual bool isEstablished() const = 0;
    virtual QString serviceName() const = 0;
};

} // namespace quorix::net
