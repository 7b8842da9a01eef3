/*
 * Builds the two shared permission prompts and carries out their buttons. PermissionPrompt lays
 * out the common body and labels the buttons, while each subclass supplies the object names and
 * connects the clicks to its own handlers. GetPermissionWindowController leaves title and text to
 * its caller and chooses the pane by the open button's identifier, which must be set before the
 * user clicks. AlertWindowController has fixed texts and one fixed pane. In both, every button
 * ends by closing the window, which only hides it, so the same instance serves the next caller.
 */
#include "ui/kit/PermissionWindows.h"

#include "base/Localization.h"
#include "base/BuildInfo.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PlatformAccess.h"
#include "ui/kit/ViewIdentifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

// The picture on the left, title and explanation on the right, the two buttons below.
PermissionPrompt::PermissionPrompt(const QString& prefix, const QString& titleName, const QString& textName,
                                   const QString& openName, const QString& closeName)
{
    setWindowTitle(QXLocalized("GetPermission_WindowTitle"));
    // An explicit size also keeps showRelativeToWindow from shrinking the window to its size hint,
    // as that adjusts only windows never resized.
    resize(460, 210);
    image_ = new QLabel(this);
    image_->setObjectName(prefix + QStringLiteral("_imageView"));
    image_->setPixmap(QPixmap(QStringLiteral(":/images/app_icon.png"))
                          .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image_->setFixedSize(64, 64);
    image_->setAccessibleName(QStringLiteral(QUORIX_BUNDLE_NAME));
    title_ = new QLabel(this);
    title_->setObjectName(titleName);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    title_->setFont(bold);
    // Word wrap makes the layout's height depend on its width, which fitHeightToWrappedTexts needs
    // in order to grow the window for long texts.
    title_->setWordWrap(true);
    text_ = new QLabel(this);
    text_->setObjectName(textName);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    open_ = new FlatButton(this);
    open_->setObjectName(openName);
    open_->setMinimumSize(150, 32);
    open_->setHighlightColor(FlatButton::Background, QColor(21, 101, 192));
    open_->setNormalColor(FlatButton::Background, QColor(30, 136, 229));
    open_->setNormalColor(FlatButton::Title, Qt::white);
    open_->setNormalColor(FlatButton::Border, QColor(30, 136, 229));
    close_ = new FlatButton(this);
    close_->setObjectName(closeName);
    close_->setMinimumSize(110, 32);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(title_);
    // The explanation takes the spare height, so the title stays at the top and the buttons at the
    // bottom.
    texts->addWidget(text_, 1);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(image_, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_);
    buttons->addWidget(open_);
    // Constructing this layout on the window installs it, and the nested layouts added below pass
    // into its ownership. The widgets already belong to the window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(16);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    open_->setTitle(QXLocalized("GetPermission_OpenButtonTitle"));
    // The accessible name is copied from the title once, so code that changes a button's title
    // later must set this name again.
    open_->setAccessibleName(open_->title());
    close_->setTitle(QXLocalized("CancelButton_Invitate"));
    close_->setAccessibleName(close_->title());
}

GetPermissionWindowController* GetPermissionWindowController::sharedGetPermissionWindow()
{
    return sharedInstance<GetPermissionWindowController>();
}

// Identifiers are matched exactly, and the empty result tells the click handler to open nothing.
QString GetPermissionWindowController::paneForIdentifier(const QString& identifier)
{
    if (identifier == QLatin1String("getPermission_remoteControl"))
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    if (identifier == QLatin1String("getPermission_captureScreen"))
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    return {};
}

GetPermissionWindowController::GetPermissionWindowController()
    : PermissionPrompt(QStringLiteral("getPermission"), QStringLiteral("getPermission_title"),
                       QStringLiteral("getPermission_text"), QStringLiteral("getPermission_openButton"),
                       QStringLiteral("getPermission_closeButton"))
{
    setObjectName(QStringLiteral("GetPermissionWindowController"));
    connect(open_, &QPushButton::clicked, this, [this] { getPermission_openButtonClickAction(); });
    connect(close_, &QPushButton::clicked, this, [this] { getPermission_denyButtonClickAction(); });
}

void GetPermissionWindowController::getPermission_openButtonClickAction()
{
    // Read at the click, not when the window is shown. The shared instance keeps the identifier of
    // its last caller, so each caller has to set its own. With "getPermission_captureScreen" the
    // pane opens and nothing is stored; an unknown identifier just closes the prompt.
    const QString identifier = viewIdentifier(open_);
    const QString pane = paneForIdentifier(identifier);
    if (!pane.isEmpty())
        ui::openSettingsPane(pane);
    // This system keeps no privacy store of its own for remote control: the user's press on Open
    // is the grant. Screen recording follows what the display allows and needs nothing stored.
    if (identifier == QLatin1String("getPermission_remoteControl"))
        ui::grantRemoteControl();
    close();
}

// Cancelling stores nothing, so an earlier grant stays as it was.
void GetPermissionWindowController::getPermission_denyButtonClickAction()
{
    close();
}

AlertWindowController* AlertWindowController::sharedAlertWindow()
{
    return sharedInstance<AlertWindowController>();
}

// The texts are looked up once, when the shared instance is made, and are not refreshed when the
// prompt is shown again.
AlertWindowController::AlertWindowController()
    : PermissionPrompt(QStringLiteral("alert"), QStringLiteral("alert_tittle"), QStringLiteral("alert_tipText"),
                       QStringLiteral("alert_openPreferenceButton"), QStringLiteral("alert_closeButton"))
{
    setObjectName(QStringLiteral("AlertWindowController"));
    title_->setText(QXLocalized("Alert_Tittle"));
    text_->setText(QXLocalized("Alert_TipText"));
    connect(open_, &QPushButton::clicked, this, [this] { alert_openPreferenceButtonClick(); });
    connect(close_, &QPushButton::clicked, this, [this] { alert_closeButtonClick(); });
}

void AlertWindowController::alert_openPreferenceButtonClick()
{
    // A preference-pane file path instead of a settings address; the opener takes both.
    ui::openSettingsPane(QStringLiteral("/System/Library/PreferencePanes/Security.prefPane"));
    close();
}

void AlertWindowController::alert_closeButtonClick()
{
    close();
}

} // namespace quorix
