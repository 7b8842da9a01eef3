#pragma once
// The road from a chosen receiver to a session: command socket (TCP 8121) with the connect tip,
// the receiver's server information, the Windows-receiver check, the password (asked, or the PIN
// itself for PIN connections), and finally the page's own last step (the device list confirms;
// the search page hands the receiver over to the device list). One flow per page, one attempt at a
// time; everything runs on the main thread.
//
// A Cancel in the connect tip marks the attempt; any answer still outstanding then ends it quietly
// at its next check, whichever mark was set.
#include "base/Notifications.h"
#include "protocol/PinCode.h"
#include "ui/discovery/ConnectTipWindows.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace quorix {

class Device;
struct QXError;

enum class ConnectPageKind { List, Search };

// What a flow needs of the page that carries it.
class ConnectFlowPage {
public:
    virtual ~ConnectFlowPage() = default;
    // True while an answer of this page's attempt may be shown to the user.
    virtual bool connectPageIsShowing() const = 0;
    // The entry field's value (letters upper-cased) and its clearing.
    virtual QString entryText() const = 0;
    virtual void setEntryText(const QString& text) = 0;
    virtual void clearIpTextField() = 0;
    virtual void setEmptyTipVisible(bool visible) = 0;
    virtual void closeSuggestions() = 0;
    // The receiver passed every check.
    virtual void connectionPassedChecks(std::shared_ptr<Device> device, qint64 loginType) = 0;
};

class ConnectFlow : public QObject, public ConnectTipOperator {
    Q_OBJECT
public:
    enum LoginType : qint64 { kLoginList = 0, kLoginAddress = 1, kLoginPin = 2 };
    static constexpr quint16 kCommandPort = 8121;
    static constexpr double kSocketTimeout = 3.0;

    ConnectFlow(ConnectPageKind kind, ConnectFlowPage* page, QObject* parent = nullptr);
    ~ConnectFlow() override;

    // ---- starts ---------------------------------------------------------------------------------
    // The entry's connect button or Return.
    void packIpOrPinConnect();
    void packIpConnect(const QString& address);
    void packPinConnect();
    // A chosen typed-address suggestion (no permission gate).
    void suggestionConnect(const QString& address);
    // A row's connect button (list page): the permission gate, then the check step.
    void listPick(const Device& device);
    // A history pick or the automatic one-receiver connect: the check step, no gate.
    void directPick(const Device& device);

    // ---- state ------------------------------------------------------------------------------------
    std::shared_ptr<Device> device() const { return device_; }
    qint64 loginType() const { return loginType_; }
    void setLoginType(qint64 type) { loginType_ = type; }
    qint64 pwdStaus() const { return pwdStaus_; }
    bool isCancelConnectByIp() const { return isCancelConnectByIp_; }
    bool isCancelConnectByPin() const { return isCancelConnectByPin_; }
    bool isCancelled() const { return isCancelConnectByIp_ || isCancelConnectByPin_; }
    void clearCancelMarks() { isCancelConnectByIp_ = isCancelConnectByPin_ = false; }
    bool isRegisteredForSocket() const { return connectToken_ != 0; }

    // The connect tip's Cancel.
    void showDev_cancelButtonClickOperator(bool byAddress) override;
    void searchDev_cancelButtonClickOperator(bool byAddress) override;

    // The quiet end of a cancelled attempt.
    void cancelConnect_resetValue();
    static void disconnect_8121CommandSocket();
    static bool isLastSegmentOneInIPAddress(const QString& address);
    // The window the flow's windows show over: the main window, else the page's own.
    static QWidget* ownerWindow();

private:
    void adjustSockConfig(const QString& address, bool needCntTipWin);
    void addConnectNoti();
    void removeConnectNoti();
    void tcpConnectSuc();
    void tcpconnectFailWithError();
    void applyServerInfo(const QByteArray& reply);
    bool connectCheck();
    void getSevInfoSuc();
    void inputPswAndCheck();
    void checkPwd(const QString& password);
    void ipOrPinIsError();
    void showConnectTip();
    void closeConnectTip();
    void cancel(bool byAddress);
    void startAddress(const QString& address);
    QString tipIdentifier() const;

    const ConnectPageKind kind_;
    ConnectFlowPage* const page_;
    std::shared_ptr<Device> device_;
    qint64 loginType_ = kLoginList;
    qint64 pwdStaus_ = 0;
    bool isCancelConnectByIp_ = false;
    bool isCancelConnectByPin_ = false;
    std::unique_ptr<PinCode> pinCode_;
    NotificationCenter::Token connectToken_ = 0;
    NotificationCenter::Token disconnectToken_ = 0;
    QPointer<ConnectTipWindowController> tipShown_;
};

} // namespace quorix

// The hand-over notification carries the receiver record itself under "device".
Q_DECLARE_METATYPE(std::shared_ptr<quorix::Device>)
