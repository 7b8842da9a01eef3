/*
 * Polls the platform's location authorization on a timer, maps it to three values and posts a
 * notification when the mapped value changes. pollOnce writes two process-wide atomics, so callers
 * read the latest status without holding the poller. The tip window is separate: checkLocationTips
 * looks at the last polled status and shows the window, whose confirm button opens the settings
 * pane for the running macOS.
 */
#include "ui/kit/LocationServer.h"

#include "base/Dispatch.h"
#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PlatformAccess.h"
#include "ui/kit/TipLayout.h"

#include <QLabel>

#include <atomic>

namespace quorix {
namespace {

// g_status is the last polled value, g_announced the last one posted about; as both start at -1, a
// first poll that finds -1 posts nothing.
std::atomic<qint64> g_status{-1};
std::atomic<qint64> g_announced{-1};

} // namespace

QXLocationServer* QXLocationServer::getInstance()
{
    static QXLocationServer* instance = new QXLocationServer(platform::LocationAuthorization::platform());
    return instance;
}

qint64 QXLocationServer::getLocationServerStatus()
{
    return g_status.load();
}

void QXLocationServer::resetStatusForTesting()
{
    g_status = -1;
    g_announced = -1;
}

// For example, mapStatus(2, 1) gives 0, whereas mapStatus(4, 1) matches no case and keeps 1.
qint64 QXLocationServer::mapStatus(int platformStatus, qint64 current)
{
    switch (platformStatus) {
    case 0:
        return -1;
    case 1:
    case 2:
        return 0;
    case 3:
        return 1;
    default:
        return current;
    }
}

QXLocationServer::QXLocationServer(std::shared_ptr<platform::LocationAuthorization> source, int intervalMs,
                                   const Timing& timing)
    : source_(std::move(source))
    , intervalMs_(intervalMs)
    , timer_(timing)
{
    // The one-shot callback polls by itself instead of waiting for the first repeat: with the
    // default interval, polls fall due at about 0, 1000 and 2000 ms.
    timer_.start(std::chrono::milliseconds(0), [this] {
        timer_.startRepeating(std::chrono::milliseconds(intervalMs_), [this] { pollOnce(); });
        pollOnce();
    });
}

// timer_ is declared last and so destroyed first, while source_, which its callback uses, still
// exists.
QXLocationServer::~QXLocationServer() = default;

void QXLocationServer::pollOnce()
{
    const int platformStatus = source_->authorizationStatus();
    if (platformStatus >= 4)
        QX_LOGI("--default--{}", platformStatus);
    const qint64 status = mapStatus(platformStatus, g_status.load());
    // Stored before the post, so an observer that reads the status finds the new value.
    g_status = status;
    // The status was read above, so an answer to this request shows up in a later poll at the
    // earliest.
    if (ui::macosAtLeast(10, 14))
        source_->requestLocation();
    const qint64 previous = g_announced.load();
    if (status != previous) {
        dispatchMain([] { NotificationCenter::defaultCenter().post(notification::locationAuthorizeChanged); });
        QX_LOGI("Location Server Status {} -- > {}", previous, status);
        g_announced = status;
    }
}

LocationTipsWinController* LocationTipsWinController::sharedLocationTipWindow()
{
    return sharedInstance<LocationTipsWinController>();
}

LocationTipsWinController::LocationTipsWinController()
{
    setObjectName(QStringLiteral("LocationTipsWinController"));
    setWindowTitle(QXLocalized("Location_WindowTitle"));
    useTipLook();
    const SettingsTip tip = buildSettingsTip(this, QStringLiteral("tipsLabel"), QStringLiteral("cancelBtn"),
                                             QStringLiteral("confirmBtn"));
    tips_ = tip.text;
    cancel_ = tip.cancel;
    confirm_ = tip.settings;
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { confirmBtnClickAction(); });
    tips_->setText(QXLocalized("GetPermission_Title_LocationInfo"));
}

void LocationTipsWinController::cancelBtnClickAction()
{
    close();
}

void LocationTipsWinController::confirmBtnClickAction()
{
    ui::openSettingsPane(ui::macosAtLeast(15)
            ? QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocationServices")
            : QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"));
    close();
}

void checkLocationTips(QWidget* mainWindow)
{
    const qint64 status = QXLocationServer::getLocationServerStatus();
    // Status 1 needs no tip. The value is -1 until the first poll, so a call made before it shows
    // the tip too.
    if (status != -1 && status != 0)
        return;
    LocationTipsWinController* tip = LocationTipsWinController::sharedLocationTipWindow();
    tip->showRelativeToWindow(mainWindow);
    setFloatingLevel(tip);
}

} // namespace quorix
