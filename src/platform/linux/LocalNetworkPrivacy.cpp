/*
 * Serves the listener and browser probes with a loopback TCP server and a browser that does no
 * searching. Both post their state through a zero timer, so handlers run from the event loop after
 * the caller has received its handle. A connection travels from the server's signal to the handler
 * as a short-lived wrapper that can drop the socket. Timers and signals are tied to an object
 * inside each handle, so destroying the handle stops the callbacks.
 */
#include "platform/api/LocalNetworkPrivacy.h"

#include "base/Log.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quorix::platform {
namespace {

class SocketConnection : public IncomingConnection {
public:
    explicit SocketConnection(QTcpSocket* socket) : socket_(socket) {}
    void cancel() override
    {
        // The QPointer turns null once the socket is deleted, so a late or repeated cancel does
        // not touch freed memory.
        if (socket_) {
            socket_->abort();
            socket_->deleteLater();
        }
    }

private:
    QPointer<QTcpSocket> socket_;
};

class TcpListener : public ProbeHandle {
public:
    TcpListener(const QString& serviceName, LocalNetworkPrivacy::ListenerHandlers handlers)
        : handlers_(std::move(handlers))
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null. The wrapper lives for one pass of the loop, so a handler must not
            // keep its reference.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                SocketConnection connection(socket);
                if (handlers_.newConnection)
                    handlers_.newConnection(connection);
                else
                    connection.cancel();
            }
        });
        // Port 0 lets the system pick a free port, which port() then reports.
        const bool ok = server_.listen(QHostAddress::LocalHost, 0);
        QX_LOGD("local-network listener {} on port {}; no service advertisement on this platform", serviceName,
                ok ? server_.serverPort() : 0);
        QTimer::singleShot(0, &server_, [this, ok] {
            if (handlers_.state)
                handlers_.state(ok ? LocalNetworkPrivacy::ListenerState::Ready : LocalNetworkPrivacy::ListenerState::Failed);
        });
    }
    void cancel() override { server_.close(); }
    quint16 port() const override { return server_.serverPort(); }

private:
    // Declared before server_ and so destroyed after it: the lambdas bound to server_ use these
    // handlers.
    LocalNetworkPrivacy::ListenerHandlers handlers_;
    QTcpServer server_;
};

class IdleBrowser : public ProbeHandle {
public:
    explicit IdleBrowser(LocalNetworkPrivacy::BrowserHandlers handlers)
    {
        QTimer::singleShot(0, &guard_, [handlers] {
            if (handlers.state)
                handlers.state(LocalNetworkPrivacy::BrowserState::Ready, false);
        });
    }
    void cancel() override {}

private:
    QObject guard_;
};

class LinuxLocalNetworkPrivacy : public LocalNetworkPrivacy {
public:
    std::unique_ptr<ProbeHandle> startListener(const QString& serviceName, const QString&, ListenerHandlers handlers) override
    {
        return std::make_unique<TcpListener>(serviceName, std::move(handlers));
    }
    std::unique_ptr<ProbeHandle> startBrowser(const QString&, BrowserHandlers handlers) override
    {
        return std::make_unique<IdleBrowser>(std::move(handlers));
    }
};

} // namespace

std::shared_ptr<LocalNetworkPrivacy> LocalNetworkPrivacy::platform()
{
    return std::make_shared<LinuxLocalNetworkPrivacy>();
}

} // namespace quorix::platform
