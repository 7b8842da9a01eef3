#pragma once
// A stand-in for the connected-session view until the session's own view exists: the small part of
// its contract the device list relies on. Made by the device list's confirm step, it starts the
// session with the current receiver when made (the master-control channel for a moderator
// receiver), shows the receiver and a Disconnect button, runs the disconnect sequence and hands
// the window back through ConnectSucceedOperator. No cast, preview, file share or moderator dialogue.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quorix {

class ConnectSucceedOperator {
public:
    virtual ~ConnectSucceedOperator() = default;
    virtual void disConnectOperator() = 0;
};

class ConnectSucceedViewController : public QWidget {
    Q_OBJECT
public:
    // How long after the disconnect sequence the command and master-control links close.
    static constexpr int kLinkCloseDelayMs = 250;

    explicit ConnectSucceedViewController(QWidget* parent = nullptr);
    ~ConnectSucceedViewController() override;

    void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) { delegate_ = delegate; }

    // Ends the session from outside (network loss, quit).
    void cast_disConnectOperator();
    // The Disconnect button: the user's own disconnect.
    void disconnectButtonClickAction();

    bool isSupportMasterControl() const { return isSupportMasterControl_; }
    bool deviceAckTimeout() const { return deviceAckTimeout_; }
    bool isMirroring() const { return false; }

    QPushButton* disconnectButton() const { return disconnect_; }

private:
    void startSession();
    void runDisconnect(bool initiative);

    ConnectSucceedOperator* delegate_ = nullptr;
    bool isSupportMasterControl_ = false;
    bool deviceAckTimeout_ = false;
    bool ended_ = false;
    QLabel* name_;
    QLabel* address_;
    QPushButton* disconnect_;
};

} // namespace quorix
