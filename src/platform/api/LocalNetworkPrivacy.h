#pragma once
// The service advertisement and browse whose outcome tells the client whether the system lets it
// reach devices on the local network. All events arrive on the main thread.
#include <QString>

#include <functional>
#include <memory>

namespace quorix::platform {

// An incoming connection to the advertised listener.
class IncomingConnection {
public:
    virtual ~IncomingConnection() = default;
    virtual void cancel() = 0;
};

class ProbeHandle {
public:
    virtual ~ProbeHandle() = default;
    virtual void cancel() = 0;
    // The local port of a listener (0 for a browser or where none is known).
    virtual quint16 port() const { return 0; }
};

class LocalNetworkPrivacy {
public:
    enum class ListenerState { Ready, Failed, Other };
    enum class BrowserState { Ready, Waiting, Failed, Other };

    struct ListenerHandlers {
        std::function<void(ListenerState)> state;
        std::function<void(IncomingConnection&)> newConnection;
    };
    struct BrowserHandlers {
        std::function<void()> results;                         // any change of the browse results
        std::function<void(BrowserState, bool hasError)> state;
    };

    virtual ~LocalNetworkPrivacy() = default;
    // A plain-TCP listener on a system-chosen port, advertised as `serviceName`.`serviceType`.
    virtual std::unique_ptr<ProbeHandle> startListener(const QString& serviceName, const QString& serviceType,
                                                       ListenerHandlers handlers) = 0;
    // A browse for `serviceType` in the default domain (peer-to-peer links allowed).
    virtual std::unique_ptr<ProbeHandle> startBrowser(const QString& serviceType, BrowserHandlers handlers) = 0;

    // The platform's: a loopback TCP listener; Linux has no local-network gate and no advertisement
    // is published, so the browse reports ready and finds nothing.
    static std::shared_ptr<LocalNetworkPrivacy> platform();
};

} // namespace quorix::platform
