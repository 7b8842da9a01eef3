#pragma once
// The remote-control link of one cast: a TCP connection to the receiver's port 52020 on which the
// receiver sends input records (16 bytes each: type, value and a time stamp, four big-endian 32-bit
// fields). This computer never writes on it. The link reads and frames the records and has each
// posted as input on this computer, but only while the user has granted remote control
// (accessibility) and the cast is not paused; otherwise records are read and dropped. Without the
// grant the permission window is shown once per link (not on the very first occasion).
//
// Where the desktop lets input in only through a session of its own (a Wayland desktop's portal),
// that session is opened when the first record arrives with the grant given, and the desktop asks
// the user in its own dialog; records that arrive before it is open are dropped. A refusal there
// (or a desktop that offers no way in) shows the permission window and is not asked again on this
// link. The session closes with the link.
#include "platform/api/AsyncSocket.h"
#include "protocol/RemoteEvent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorix {

class Device;
class RemoteEventPoster;

namespace platform {
class InputInjector;
}

class RemoteController : public net::AsyncSocketDelegate {
public:
    static constexpr quint16 kRemoteControlPort = 52020;
    static constexpr double kConnectTimeoutSeconds = 6.0;

    // Shows the shared permission window: title, text and the open button's identifier.
    using PermissionPrompt = std::function<void(const QString&, const QString&, const QString&)>;

    // Without an injector the controller opens the desktop's (X11 or the portal's) when it starts.
    // `timing`: what the event poster reads the time from.
    RemoteController(std::shared_ptr<Device> device, QString hostIp, Timing timing,
                     std::shared_ptr<platform::InputInjector> injector = nullptr);
    ~RemoteController() override;
    RemoteController(const RemoteController&) = delete;
    RemoteController& operator=(const RemoteController&) = delete;

    void startController();
    void stopController();

    // Sees every record in arrival order, on the main thread, before it is posted or dropped.
    void setEventHandler(std::function<void(const RemoteEvent&)> handler) { handler_ = std::move(handler); }
    // Tests connect elsewhere than 52020.
    void setPort(quint16 port) { port_ = port; }
    bool isConnected() const { return remoteSocket_ && remoteSocket_->isConnected(); }
    std::uint64_t recordsRead() const { return recordsRead_; }
    // Who shows the permission window (by default the application's slot for it).
    void setPermissionPrompt(PermissionPrompt prompt) { prompt_ = std::move(prompt); }
    bool hasAskedPermission() const { return hasAskedPermission_; }
    RemoteEventPoster* poster() const;

private:
    void socketDidReadData(net::AsyncSocket& sock, const QByteArray& data, long tag) override;
    void socketDidDisconnect(net::AsyncSocket& sock, const net::SocketError& error) override;
    void checkAccessibility(bool granted);
    void openInjector();
    void endInput();
    void showPermissionPrompt();

    std::shared_ptr<Device> mDevice_;
    QString hostIp_;
    Timing timing_;
    quint16 port_ = kRemoteControlPort;
    std::shared_ptr<net::AsyncSocket> remoteSocket_;
    QByteArray mReceiveData_;
    std::function<void(const RemoteEvent&)> handler_;
    std::uint64_t recordsRead_ = 0;
    std::shared_ptr<platform::InputInjector> injector_;
    std::unique_ptr<RemoteEventPoster> poster_;
    PermissionPrompt prompt_;
    bool isFirstTime_;
    bool hasAskedPermission_ = false;
    bool isCastSourceExtendDisplay_;
    // Opening the injector: not yet asked, under way, open, or refused (not asked again).
    enum class Opening { NotAsked, Asking, Done, Refused } opening_ = Opening::NotAsked;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorix
