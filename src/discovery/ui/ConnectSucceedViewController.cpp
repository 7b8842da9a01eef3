/*
 * Shows the connected receiver and runs its session from construction to disconnect. The button,
 * the DeviceOffline and stopBeforeAppWillExit notifications and outside callers all end in
 * runDisconnect, which does its work once per view. It resets the shared session state and tells
 * the delegate at once, while the links themselves close a little later.
 */
#include "ConnectSucceedViewController.h"

#include "ConnectManage.h"
#include "DataManage.h"
#include "Device.h"
#include "Dispatch.h"
#include "Localization.h"
#include "Log.h"
#include "Notifications.h"
#include "QXDeviceCommand.h"
#include "QXDeviceDiscovery.h"
#include "QXGlobalSocket.h"
#include "QuorixGlobal.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

ConnectSucceedViewController::ConnectSucceedViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnectSucceedViewController"));
    setAccessibleName(QXLocalized("ConnectSucceed_Title"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("connectSucceed_deviceName"));
    name_->setAlignment(Qt::AlignCenter);
    QFont big = name_->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    name_->setFont(big);
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("connectSucceed_deviceIp"));
    address_->setAlignment(Qt::AlignCenter);
    disconnect_ = new QPushButton(QXLocalized("ConnectSucceed_DisconnectButton"), this);
    disconnect_->setObjectName(QStringLiteral("connectSucceed_disconnectButton"));
    disconnect_->setAccessibleName(disconnect_->text());
    connect(disconnect_, &QPushButton::clicked, this, [this] { disconnectButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(name_);
    layout->addWidget(address_);
    layout->addSpacing(24);
    layout->addWidget(disconnect_, 0, Qt::AlignHCenter);
    layout->addStretch();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(QStringLiteral("sendClientInformation"), this,
                       [](const Notification&) { ConnectManage::sharedConnectManage().sendSenderInfo(); });
    // An offline receiver is passed as not initiative, so runDisconnect skips sayWillDisconnect
    // for it.
    center.addObserver(QStringLiteral("DeviceOffline"), this, [this](const Notification&) { runDisconnect(false); });
    center.addObserver(QStringLiteral("stopBeforeAppWillExit"), this, [this](const Notification&) { cast_disConnectOperator(); });
    startSession();
}

ConnectSucceedViewController::~ConnectSucceedViewController()
{
    // The observers capture this, so they must be gone before the view is.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void ConnectSucceedViewController::startSession()
{
    const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
    // With no current receiver the labels stay empty and no master-control channel is opened.
    if (!device)
        return;
    name_->setText(device->mDevicename());
    address_->setText(device->mHostIp());
    isSupportMasterControl_ = QuorixGlobal::isSupportMasterCon(device->mServer_features());
    QuorixGlobal::setIsSupportMasterCon(isSupportMasterControl_);
    if (isSupportMasterControl_) {
        ConnectManage& master = ConnectManage::sharedConnectManage();
        // Undoes the true that runDisconnect of an earlier session leaves behind; it is set before
        // the new socket is created.
        master.setRemoveReConnect(false);
        master.CreateSocket(device->mHostIp(), device->heart_beatPort());
        master.startChectACK();
    }
    device->setWaitStaus(0);
}

void ConnectSucceedViewController::disconnectButtonClickAction()
{
    runDisconnect(true);
}

void ConnectSucceedViewController::cast_disConnectOperator()
{
    runDisconnect(true);
}

void ConnectSucceedViewController::runDisconnect(bool initiative)
{
    // Several triggers can arrive for one session, for example a button click followed by
    // DeviceOffline. The flag is set before any other call, so a trigger raised during the
    // sequence also returns here.
    if (ended_)
        return;
    ended_ = true;
    deviceAckTimeout_ = true;
    QXDeviceDiscovery::sharedQXDeviceCommand().stopGetDeviceList();
    if (const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice())
        device->setIsConnect(false);
    // Without master control the receiver gets sayByeBye whatever the trigger; with it,
    // sayWillDisconnect goes out only for an initiative disconnect. The choice reads
    // isSupportMasterControl_, so it must stay ahead of the reset below.
    if (!isSupportMasterControl_)
        QXDeviceCommand::sayByeBye();
    else if (initiative)
        ConnectManage::sayWillDisconnect();
    isSupportMasterControl_ = false;
    QuorixGlobal::setIsSupportMasterCon(false);
    ConnectManage::sharedConnectManage().stopChectACK();
    ConnectManage::sharedConnectManage().setRemoveReConnect(true);
    if (delegate_)
        delegate_->disConnectOperator();
    // Both links stay up for another 250 ms after the sequence. The lambda captures nothing of the
    // view, so it can still run when the delegate has already destroyed it.
    dispatchMainAfter(kLinkCloseDelayMs, [] {
        QXGlobalSocket::sharedInstance().disconnectTcp();
        ConnectManage::sharedConnectManage().disconnectTcp();
    });
}

} // namespace quorix
