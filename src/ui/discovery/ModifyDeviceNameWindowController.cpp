/*
 * Lets the user set the client name kept in UserDefaults, from a shared window with two ways in.
 * showForFirstLaunch marks the Confirm button with an identifier, and Cancel reads that mark to
 * decide whether to save the login name; confirming a name or cancelling clears it. Text is cut to
 * the maximum while it is typed and trimmed when it is confirmed. Both ways out first end the
 * first-install state, and a confirmed name is followed by a notification if a receiver is
 * connected.
 */
#include "ui/discovery/ModifyDeviceNameWindowController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "ui/discovery/CurrentReceiver.h"
#include "ui/discovery/EntryWindowParts.h"
#include "ui/discovery/WindowWillClose.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/ViewIdentifier.h"

#include <QLabel>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace quorix {

namespace {
const QString kClientNameKey = QStringLiteral("QuorixMacClientName");
const QString kFirstInstallKey = QStringLiteral("QuorixClientFirstTimeInstall");
const QString kFirstNoDeviceName = QStringLiteral("firstNoDeviceName");
} // namespace

ModifyDeviceNameWindowController* ModifyDeviceNameWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<ModifyDeviceNameWindowController>();
}

// The password database comes first, and USER serves only when that gives no name. The result is
// empty if both fail.
QString ModifyDeviceNameWindowController::loginName()
{
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

ModifyDeviceNameWindowController::ModifyDeviceNameWindowController()
{
    setObjectName(QStringLiteral("ModifyDeviceNameWindowController"));
    setWindowTitle(QXLocalized("ModifyDeviceName_TipTittle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(400, 250);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("modifyDeviceName_imageView"));
    title_ = new QLabel(QXLocalized("ModifyDeviceName_TipTittle"), this);
    title_->setObjectName(QStringLiteral("modifyDeviceName_tipTittle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    content_ = new QLabel(QXLocalized("ModifyDeviceName_TipContent"), this);
    content_->setObjectName(QStringLiteral("modifyDeviceName_tipContent"));
    content_->setWordWrap(true);
    content_->setAlignment(Qt::AlignCenter);

    field_ = new TextFieldExpand(this);
    field_->setObjectName(QStringLiteral("modifyDeviceName_editBox"));
    field_->setAccessibleName(QXLocalized("ModifyDeviceName_TipTittle"));
    const QString stored = UserDefaults::standard().string(kClientNameKey);
    // An empty stored name counts as none, so the field then starts with the login name.
    field_->setText(stored.isEmpty() ? loginName() : stored);
    field_->setTextFieldExpandDelegate(this);
    setViewIdentifier(field_, QStringLiteral("modifyDeviceNameEdit"));
    connect(field_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    emptyTip_ = makeEmptyEntryTip(this, QStringLiteral("modifyDeviceName_InputEmptyTip"));
    const EntryButtons buttons = makeEntryButtons(this, QStringLiteral("modifyDeviceName"));
    cancel_ = buttons.cancel;
    confirm_ = buttons.confirm;
    connect(cancel_, &QPushButton::clicked, this, [this] { modifyDeviceName_cancelButtonClickAction(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { modifyDeviceName_confirmButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 20);
    layout->setSpacing(10);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    layout->addWidget(title_);
    layout->addWidget(content_);
    layout->addWidget(field_);
    layout->addWidget(emptyTip_);
    addEntryButtonRow(layout, buttons);

    installWindowWillCloseWatcher();
    // The block does not look at which window is closing: any such notification hides the tip, so
    // it is not left showing when this window opens again.
    NotificationCenter::defaultCenter().addObserver(notification::windowWillClose, this,
                                                    [this](const Notification&) { emptyTip_->hide(); });
}

ModifyDeviceNameWindowController::~ModifyDeviceNameWindowController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void ModifyDeviceNameWindowController::showForFirstLaunch(QWidget* mainWindow)
{
    showRelativeToWindow(mainWindow);
    setFloatingLevel(this);
    setViewIdentifier(confirm_, kFirstNoDeviceName);
    field_->setFocus();
}

void ModifyDeviceNameWindowController::showFromMenu(QWidget* window)
{
    showRelativeToWindow(window);
    // Drops text left from an earlier cancelled edit. Unlike the constructor this has no fallback:
    // without a stored name the field is empty.
    field_->setText(UserDefaults::standard().string(kClientNameKey));
    field_->setFocus();
}

void ModifyDeviceNameWindowController::controlTextDidChange()
{
    emptyTip_->hide();
    const QString text = field_->text();
    if (text.size() > kMaxNameLength) {
        // The caret is read before setText, which moves it to the end. setText does not emit
        // textEdited, so this handler is not called again.
        const int caret = std::min<int>(field_->cursorPosition(), kMaxNameLength);
        field_->setText(text.left(kMaxNameLength));
        field_->setCursorPosition(caret);
    }
}

void ModifyDeviceNameWindowController::modifyDeviceName_EnterKeyIsUpOperator(qint16)
{
    modifyDeviceName_inputEnterKeyAction();
}

// Changes only the exact value isFirstTimeInstall; a missing or different value is left alone.
void ModifyDeviceNameWindowController::leaveFirstInstall()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.string(kFirstInstallKey) == QLatin1String("isFirstTimeInstall"))
        defaults.setValue(kFirstInstallKey, QStringLiteral("notFirstTimeInstall"));
}

void ModifyDeviceNameWindowController::modifyDeviceName_inputEnterKeyAction()
{
    // Runs before the empty check, so even a refused empty name ends the first-install state.
    leaveFirstInstall();
    const QString name = field_->text().trimmed();
    if (name.isEmpty()) {
        emptyTip_->show();
        log::console("the enter modify device name is empty!~~");
        return;
    }
    // Without this, a later Cancel would still see the first-launch mark and replace the chosen
    // name with the login name.
    setViewIdentifier(confirm_, QString());
    // Stored before the post, so that an observer reading the setting finds the new name.
    UserDefaults::standard().setValue(kClientNameKey, name);
    if (currentReceiverIsConnected())
        NotificationCenter::defaultCenter().post(notification::sendClientInformation);
    close();
}

void ModifyDeviceNameWindowController::modifyDeviceName_cancelButtonClickAction()
{
    leaveFirstInstall();
    // After a first launch the login name is stored in place of a choice. Otherwise the stored
    // name stays as it was and the typed text is not saved.
    if (viewIdentifier(confirm_) == kFirstNoDeviceName) {
        setViewIdentifier(confirm_, QString());
        UserDefaults::standard().setValue(kClientNameKey, loginName());
    }
    close();
}

} // namespace quorix
