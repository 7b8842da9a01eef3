/*
 * Probes the local network with a listener and a browser and turns the browser's events, or the
 * time-out, into one process-wide flag. startLocalNetworkCheck starts both probes and the timer;
 * the listener's handlers never touch the flag, so the outcome comes from the browser or from
 * onTimeout. Whichever decides first calls cleanupLocalNetworkCheck, which makes isRunning false
 * and turns later events into no-ops. passLocalNetworkGate reads the flag for connect actions and
 * asks for the shared tip window while it is false.
 */
#include "ui/kit/LocalNetworkCheck.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/BuildInfo.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PlatformAccess.h"
#include "ui/kit/TipLayout.h"

#include <QLabel>
#include <QPointer>
#include <QUuid>

namespace quorix {
namespace {

// Starts false on each run. Being a plain bool without a lock, it must be read and written on one
// thread.
bool g_localNetworkGranted = false;

using platform::LocalNetworkPrivacy;

} // namespace

bool isLocalNetworkGranted() { return g_localNetworkGranted; }
void setLocalNetworkGranted(bool granted) { g_localNetworkGranted = granted; }

LocalNetworkCheck::LocalNetworkCheck(std::shared_ptr<LocalNetworkPrivacy> backend, QObject* parent, const Timing& timing)
    : QObject(parent)
    , backend_(backend ? std::move(backend) : LocalNetworkPrivacy::platform())
    , timeout_(timing)
{
}

LocalNetworkCheck::~LocalNetworkCheck()
{
    cleanupLocalNetworkCheck();
}

void LocalNetworkCheck::triggerLocalNetworkPrivacyAlert()
{
    if (!ui::macosAtLeast(15)) {
        setLocalNetworkGranted(true);
        return;
    }
    startLocalNetworkCheck();
}

void LocalNetworkCheck::startLocalNetworkCheck()
{
    if (!ui::macosAtLeast(15))
        return;
    // Ends the earlier probes but leaves the flag alone, so a repeated check keeps the last answer
    // until a new one arrives.
    cleanupLocalNetworkCheck();

    // Handlers hold the check weakly: events after its end find nothing to act on.
    QPointer<LocalNetworkCheck> self(this);
    LocalNetworkPrivacy::ListenerHandlers listenerHandlers;
    listenerHandlers.state = [](LocalNetworkPrivacy::ListenerState state) {
        if (state == LocalNetworkPrivacy::ListenerState::Ready)
            QX_LOGD("Local Network Listener: Ready, advertising service.");
        else if (state == LocalNetworkPrivacy::ListenerState::Failed)
            QX_LOGD("Local Network Listener: Failed.");
    };
    // Nothing is served on the listener: an incoming connection is closed at once.
    listenerHandlers.newConnection = [](platform::IncomingConnection& connection) { connection.cancel(); };
    listener_ = backend_->startListener(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                        QStringLiteral("_check._tcp"), std::move(listenerHandlers));

    LocalNetworkPrivacy::BrowserHandlers browserHandlers;
    browserHandlers.results = [self] {
        if (!self || !self->isRunning())
            return;
        QX_LOGD("Local Network Access: Granted (service discovered).");
        setLocalNetworkGranted(true);
        self->cleanupLocalNetworkCheck();
    };
    browserHandlers.state = [self](LocalNetworkPrivacy::BrowserState state, bool hasError) {
        if (!self || !self->isRunning())
            return;
        // Only Waiting with an error counts as a denial. Waiting without one means the user has
        // yet to answer, and Failed is no verdict either: the check keeps running and the timer
        // can settle it.
        switch (state) {
        case LocalNetworkPrivacy::BrowserState::Waiting:
            if (hasError) {
                QX_LOGD("Local Network Access: Denied.");
                setLocalNetworkGranted(false);
                self->cleanupLocalNetworkCheck();
            } else {
                QX_LOGD("Local Network Browser: Waiting for user decision...");
            }
            break;
        case LocalNetworkPrivacy::BrowserState::Failed:
            QX_LOGD("Local Network Browser: Failed (transient), deferring to timeout.");
            break;
        case LocalNetworkPrivacy::BrowserState::Ready:
            QX_LOGD("Local Network Browser: Ready, waiting for service discovery...");
            break;
        case LocalNetworkPrivacy::BrowserState::Other:
            break;
        }
    };
    browser_ = backend_->startBrowser(QStringLiteral("_qxlnp._tcp"), std::move(browserHandlers));

    timeout_.start(std::chrono::milliseconds(kTimeoutMs), [this] { onTimeout(); });
}

// Silence counts as permission. With no verdict by 5000 ms the flag becomes true; after a denial
// at 1000 ms the probes are gone, so the isRunning guard returns and the flag stays false.
void LocalNetworkCheck::onTimeout()
{
    if (!isRunning())
        return; // the check has ended already
    if (!isLocalNetworkGranted()) {
        QX_LOGD("Local Network Check: Timeout without denial, defaulting to granted.");
        setLocalNetworkGranted(true);
    }
    cleanupLocalNetworkCheck();
}

// Does not stop timeout_; a time-out that fires afterwards is caught by the isRunning test in
// onTimeout.
void LocalNetworkCheck::cleanupLocalNetworkCheck()
{
    if (browser_) {
        browser_->cancel();
        browser_.reset();
    }
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
}

LocalNetworkPermissionWin* LocalNetworkPermissionWin::sharedTipWindow()
{
    return sharedInstance<LocalNetworkPermissionWin>();
}

LocalNetworkPermissionWin::LocalNetworkPermissionWin()
{
    setObjectName(QStringLiteral("LocalNetworkPermissionWin"));
    setWindowTitle(QXLocalized("LocalNetwork_WindowTitle"));
    useTipLook();
    const SettingsTip tip = buildSettingsTip(this, QStringLiteral("tvLocalNetworkTips"),
                                             QStringLiteral("btnLocalNetworkCancel"), QStringLiteral("btnLocalNetworkGo"));
    tips_ = tip.text;
    cancel_ = tip.cancel;
    go_ = tip.settings;
    connect(cancel_, &QPushButton::clicked, this, [this] { localNetworkCancelClick(); });
    connect(go_, &QPushButton::clicked, this, [this] { localNetworkGoClick(); });
    const QString format = QXLocalized(
        "To connect with the display device, please access macOS Settings -> Privacy & Security -> Local Network -> allow Quorix to access network");
    // replace edits in place, so it works on a copy of the const format; a text without %@ stays
    // as it is.
    tips_->setText(QString(format).replace(QStringLiteral("%@"), QStringLiteral(QUORIX_BUNDLE_NAME)));
}

void LocalNetworkPermissionWin::localNetworkGoClick()
{
    ui::openSettingsPane(QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork"));
    close();
}

void LocalNetworkPermissionWin::localNetworkCancelClick()
{
    close();
}

void showLocalNetworkPermissionAlert(QWidget* window)
{
    if (!window)
        return;
    LocalNetworkPermissionWin::sharedTipWindow()->showRelativeToWindow(window);
}

// The flag is raised even when window is null and no tip appears. A running check can lower it
// again: if an attempt at 2 s sets it and a denial comes at 3 s, the next attempt is refused and
// asks for the tip once more.
bool passLocalNetworkGate(QWidget* window)
{
    if (isLocalNetworkGranted())
        return true;
    setLocalNetworkGranted(true);
    showLocalNetworkPermissionAlert(window);
    return false;
}

} // namespace quorix
