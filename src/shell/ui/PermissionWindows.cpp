/*
 * Builds two shared prompt windows from one common layout, each with an Open and a Close button.
 * The first is filled from outside: its title, text and the Open button's identifier are set
 * before it is shown, and a press on Open reads that identifier to choose the settings pane and
 * whether remote control is granted. The second has fixed texts and a fixed pane. Both copy the
 * widget pointers from buildPrompt() into their fields and close after either button.
 */
#include "PermissionWindows.h"

#include "FlatButton.h"
#include "Localization.h"
#include "PlatformAccess.h"
#include "ViewIdentifier.h"
#include "quorix_build.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {
namespace {

// Plain pointers that own nothing: the widgets are children of the window given to buildPrompt(),
// which deletes them.
struct PromptParts {
    QLabel* image;
    QLabel* title;
    QLabel* text;
    FlatButton* open;
    FlatButton* close;
};

// The prompts' common layout: the application's picture on the left, title and explanation on the
// right, the two buttons below.
PromptParts buildPrompt(QWidget* window, const QString& prefix, const QString& titleName, const QString& textName,
                        const QString& openName, const QString& closeName)
{
    window->resize(460, 210);
    PromptParts parts{};
    parts.image = new QLabel(window);
    parts.image->setObjectName(prefix + QStringLiteral("_imageView"));
    // KeepAspectRatio fits the picture inside 64 by 64 without stretching it, so a 128 by 64
    // picture would become 64 by 32.
    parts.image->setPixmap(QPixmap(QStringLiteral(":/images/app_icon.png"))
                               .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    parts.image->setFixedSize(64, 64);
    parts.image->setAccessibleName(QStringLiteral(QUORIX_BUNDLE_NAME));
    parts.title = new QLabel(window);
    parts.title->setObjectName(titleName);
    // font() gives a copy here, so the changes take effect only through setFont().
    QFont bold = parts.title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    parts.title->setFont(bold);
    parts.title->setWordWrap(true);
    parts.text = new QLabel(window);
    parts.text->setObjectName(textName);
    parts.text->setWordWrap(true);
    parts.text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    parts.open = new FlatButton(window);
    parts.open->setObjectName(openName);
    parts.open->setMinimumSize(150, 32);
    parts.open->setHighlightColor(FlatButton::Background, QColor(21, 101, 192));
    parts.open->setNormalColor(FlatButton::Background, QColor(30, 136, 229));
    parts.open->setNormalColor(FlatButton::Title, Qt::white);
    parts.open->setNormalColor(FlatButton::Border, QColor(30, 136, 229));
    parts.close = new FlatButton(window);
    parts.close->setObjectName(closeName);
    parts.close->setMinimumSize(110, 32);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(parts.title);
    // The stretch of 1 gives spare height to the explanation, so the title keeps its own height
    // above it.
    texts->addWidget(parts.text, 1);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(parts.image, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    // The leading stretch pushes both buttons to the right edge, Close before Open.
    buttons->addStretch();
    buttons->addWidget(parts.close);
    buttons->addWidget(parts.open);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(16);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    return parts;
}

// Sets the accessible name with the title so that a screen reader announces the text the button
// shows.
void setButtonTitle(FlatButton* button, const QString& title)
{
    button->setTitle(title);
    button->setAccessibleName(title);
}

} // namespace

GetPermissionWindowController* GetPermissionWindowController::sharedGetPermissionWindow()
{
    return sharedInstance<GetPermissionWindowController>();
}

// Maps the Open button's identifier to a settings address. An unknown or empty identifier gives an
// empty string, which the click handler takes as nothing to open.
QString GetPermissionWindowController::paneForIdentifier(const QString& identifier)
{
    if (identifier == QLatin1String("getPermission_remoteControl"))
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    if (identifier == QLatin1String("getPermission_captureScreen"))
        return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    return {};
}

// title_ and text_ get no content here; the caller sets them, with the identifier, before showing
// the window.
GetPermissionWindowController::GetPermissionWindowController()
{
    setObjectName(QStringLiteral("GetPermissionWindowController"));
    setWindowTitle(QXLocalized("GetPermission_WindowTitle"));
    const PromptParts parts = buildPrompt(this, QStringLiteral("getPermission"), QStringLiteral("getPermission_title"),
                                          QStringLiteral("getPermission_text"), QStringLiteral("getPermission_openButton"),
                                          QStringLiteral("getPermission_closeButton"));
    image_ = parts.image;
    title_ = parts.title;
    text_ = parts.text;
    open_ = parts.open;
    close_ = parts.close;
    setButtonTitle(open_, QXLocalized("GetPermission_OpenButtonTitle"));
    setButtonTitle(close_, QXLocalized("CancelButton_Invitate"));
    connect(open_, &QPushButton::clicked, this, [this] { getPermission_openButtonClickAction(); });
    connect(close_, &QPushButton::clicked, this, [this] { getPermission_denyButtonClickAction(); });
}

void GetPermissionWindowController::getPermission_openButtonClickAction()
{
    // Read at the press, not at construction, because the shared window can be given another
    // identifier for the next permission. getPermission_captureScreen passes on a pane address and
    // grants nothing, getPermission_remoteControl does both, and with another value the window
    // just closes.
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

void GetPermissionWindowController::getPermission_denyButtonClickAction()
{
    close();
}

AlertWindowController* AlertWindowController::sharedAlertWindow()
{
    return sharedInstance<AlertWindowController>();
}

AlertWindowController::AlertWindowController()
{
    setObjectName(QStringLiteral("AlertWindowController"));
    setWindowTitle(QXLocalized("GetPermission_WindowTitle"));
    const PromptParts parts = buildPrompt(this, QStringLiteral("alert"), QStringLiteral("alert_tittle"),
                                          QStringLiteral("alert_tipText"), QStringLiteral("alert_openPreferenceButton"),
                                          QStringLiteral("alert_closeButton"));
    image_ = parts.image;
    title_ = parts.title;
    text_ = parts.text;
    open_ = parts.open;
    close_ = parts.close;
    // Unlike the permission prompt's, these texts do not depend on a request, so they are set once
    // here.
    title_->setText(QXLocalized("Alert_Tittle"));
    text_->setText(QXLocalized("Alert_TipText"));
    setButtonTitle(open_, QXLocalized("GetPermission_OpenButtonTitle"));
    setButtonTitle(close_, QXLocalized("CancelButton_Invitate"));
    connect(open_, &QPushButton::clicked, this, [this] { alert_openPreferenceButtonClick(); });
    connect(close_, &QPushButton::clicked, this, [this] { alert_closeButtonClick(); });
}

void AlertWindowController::alert_openPreferenceButtonClick()
{
    // The path is fixed, so this handler needs no identifier, and it grants nothing.
    ui::openSettingsPane(QStringLiteral("/System/Library/PreferencePanes/Security.prefPane"));
    close();
}

void AlertWindowController::alert_closeButtonClick()
{
    close();
}

} // namespace quorix
