/*
 * Builds the page that offers manual entry of an address or PIN, and switches its title and
 * network labels between a connected and a disconnected look. Typed input goes from the entry's
 * field to the connect flow, which asks this page whether it is on screen and hands back a device
 * that passed its checks. The page opens no session itself: it posts the device in a notification,
 * and the device list reads the login type from this page's flow when that arrives. The observer
 * added in the constructor captures the page, so the destructor removes it.
 */
#include "ui/discovery/SearchDeviceViewController.h"

#include "base/AppPaths.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "platform/api/RevealFolder.h"
#include "ui/discovery/AddressEntry.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/WidgetColors.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

// The red part is 5/9 of full scale, about 142 of 255, against 125 for green and blue, so the grey
// is slightly warm.
QColor searchTitleGrey()
{
    return QColor::fromRgbF(5.0f / 9.0f, 125.0f / 255.0f, 125.0f / 255.0f);
}

SearchDeviceViewController::SearchDeviceViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SearchDeviceViewController"));
    setAccessibleName(QXLocalized("SearchDevice_NetTipTitle"));
    fillBackground(this, Qt::white);

    netTipTitle_ = new QLabel(this);
    netTipTitle_->setObjectName(QStringLiteral("searchDev_netTipTitle"));
    netTipTitle_->setAlignment(Qt::AlignCenter);
    netTipTitle_->setWordWrap(true); // a long title (another language) takes a second line
    QFont big = netTipTitle_->font();
    big.setPointSize(big.pointSize() + 6);
    netTipTitle_->setFont(big);
    currentNetTip_ = new ElidedLabel(this);
    currentNetTip_->setObjectName(QStringLiteral("searchDev_currentNetTip"));
    currentNetTip_->setAlignment(Qt::AlignCenter);
    currentNet_ = new ElidedLabel(this);
    currentNet_->setObjectName(QStringLiteral("searchDev_currentNet"));
    guideButton_ = new QPushButton(QXLocalized("SearchDevice_CastGuideButton"), this);
    guideButton_->setObjectName(QStringLiteral("searchDev_castGuideButton"));
    guideButton_->setAccessibleName(guideButton_->text());
    guideButton_->setFlat(true);

    auto* field = new TextFieldExpand(this);
    field->setObjectName(QStringLiteral("searchDev_ipOrPinEdit"));
    line_ = new QFrame(this);
    line_->setObjectName(QStringLiteral("searchDev_ipOrPinLine"));
    line_->setFrameShape(QFrame::HLine);
    button_ = new ButtonExpand(QStringLiteral("→"), this);
    button_->setObjectName(QStringLiteral("searchDev_ipOrPinButton"));
    emptyTip_ = new QLabel(this);
    emptyTip_->setObjectName(QStringLiteral("searchDev_InputEmptyTip"));
    setTextColor(emptyTip_, QColor(159, 37, 41));
    setButton_ = DeviceGearMenu::makeGearButton(this, this, QStringLiteral("searchDev_setButton"),
                                                QStringLiteral("searchViewSetButton"));

    // The entry works on widgets made above, so they must exist first. Entry and flow each take
    // the page as their callback target, and the flow can be attached to the entry only once both
    // are built.
    entry_ = new AddressEntry(field, line_, button_, emptyTip_, QStringLiteral("searchDeviceIpOrPinEdit"), this);
    flow_ = new ConnectFlow(ConnectPageKind::Search, this, this);
    entry_->setConnectFlow(flow_);
    gear_ = new DeviceGearMenu(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 24, 40, 24);
    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(setButton_);
    layout->addLayout(top);
    layout->addStretch();
    layout->addWidget(netTipTitle_);
    auto* netRow = new QHBoxLayout;
    netRow->addStretch();
    netRow->addWidget(currentNetTip_);
    netRow->addWidget(currentNet_);
    netRow->addStretch();
    layout->addLayout(netRow);
    layout->addSpacing(24);
    entry_->addTo(layout);
    layout->addStretch();
    layout->addWidget(guideButton_, 0, Qt::AlignHCenter);

    // Picks the first look from the network state at this moment; later changes reach the page
    // through the device list's calls.
    if (QuorixGlobal::isConnectWIFI())
        applyNetworkLook();
    else
        applyNoNetworkLook();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The network name is read again here because a changed location permission can change what
    // the system reveals about it. While the labels are hidden this merely updates text that isn't
    // seen.
    center.addObserver(notification::locationAuthorizeChanged, this,
                       [this](const Notification&) { currentNetTip_->setText(QXLocalized("SearchDevice_CurrentNetTip") + QuorixGlobal::getCurrentSSID()); });
}

SearchDeviceViewController::~SearchDeviceViewController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

TextFieldExpand* SearchDeviceViewController::searchDev_ipOrPinEdit() const
{
    return entry_->field();
}

// Undoes everything applyNoNetworkLook changes: title text, colour and the hidden labels. The name
// is read on each call, so moving to another network refreshes it.
void SearchDeviceViewController::applyNetworkLook()
{
    netTipTitle_->setText(QXLocalized("SearchDevice_NetTipTitle"));
    setTextColor(netTipTitle_, searchTitleGrey());
    currentNetTip_->show();
    currentNet_->show();
    currentNetTip_->setText(QXLocalized("SearchDevice_CurrentNetTip") + QuorixGlobal::getCurrentSSID());
}

void SearchDeviceViewController::applyNoNetworkLook()
{
    currentNetTip_->hide();
    currentNet_->hide();
    netTipTitle_->setText(QXLocalized("NoWifi"));
    setTextColor(netTipTitle_, Qt::red);
}

void SearchDeviceViewController::setEntryControlsVisible(bool visible)
{
    entry_->setControlsVisible(visible);
}

// The cast gives null for a missing window or one of another type, and both count as not showing.
bool SearchDeviceViewController::connectPageIsShowing() const
{
    auto* window = qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow());
    return window && window->contentView() == this;
}

// The field is emptied before the post, so the page is already clean if an observer replaces it.
// The shared pointer travels inside the variant, so the receiver works on this same device object.
void SearchDeviceViewController::connectionPassedChecks(std::shared_ptr<Device> device, qint64)
{
    clearIpTextField();
    NotificationCenter::defaultCenter().post(notification::searchConnectActionForConfirm, {},
                                             {{QStringLiteral("device"), QVariant::fromValue(device)}});
}

void SearchDeviceViewController::searchView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    gear_->popUp();
}

// A press on the bare page also ends text editing by taking the focus from whichever widget in the
// window holds it.
void SearchDeviceViewController::mousePressEvent(QMouseEvent* event)
{
    if (clicks_.click(QDateTime::currentMSecsSinceEpoch()))
        platform::revealFolder(paths::cacheDir());
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

} // namespace quorix
