/*
 * Builds a small tip window with a text, a checkbox and two buttons, whose clicks go to openSys
 * and closeWin. The constructor creates the widgets and the layout, then initView fills in the
 * localized texts. Only openSys stores the checkbox; closeWin and the title bar's close button
 * leave the stored setting as it was.
 */
#include "ui/kit/KeyboardReqWindow.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/PermissionUtils.h"
#include "ui/kit/PopupWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

KeyboardReqWindow::KeyboardReqWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("KeyboardReqWindow"));
    // Keeps Qt from ending the program when this tip is the last window closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    closeOnEscape(this);
    setWindowTitle(QXLocalized("KdbTipWindowTitle"));
    setAutoFillBackground(true); // the platform's control background
    resize(420, 190);

    content_ = new QLabel(this);
    content_->setObjectName(QStringLiteral("tvContent"));
    content_->setWordWrap(true);
    show_ = new QCheckBox(this);
    show_->setObjectName(QStringLiteral("cbShow"));
    open_ = new FlatButton(this);
    open_->setObjectName(QStringLiteral("btnOpen"));
    open_->setMinimumSize(110, 32);
    close_ = new FlatButton(this);
    close_->setObjectName(QStringLiteral("btnClose"));
    close_->setMinimumSize(110, 32);
    connect(open_, &QPushButton::clicked, this, [this] { openSys(); });
    connect(close_, &QPushButton::clicked, this, [this] { closeWin(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(show_);
    buttons->addStretch();
    buttons->addWidget(close_);
    buttons->addWidget(open_);
    auto* layout = new QVBoxLayout(this);
    // The side margins leave the text 420 - 22 - 22 = 376 pixels at the opening width; its stretch
    // of 1 takes the spare height, so the button row stays at the bottom.
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(16);
    layout->addWidget(content_, 1);
    layout->addLayout(buttons);
    // Runs last because it writes to the widgets made above.
    initView();
}

void KeyboardReqWindow::initView()
{
    content_->setText(QXLocalized("KdbTipContent"));
    show_->setText(QXLocalized("KdbTipNeverShow"));
    open_->setTitle(QXLocalized("ConfirmButton"));
    open_->setAccessibleName(open_->title());
    close_->setTitle(QXLocalized("CancelButton"));
    close_->setAccessibleName(close_->title());
    open_->setFocus(); // the initial first responder
}

void KeyboardReqWindow::closeWin()
{
    close();
}

void KeyboardReqWindow::openSys()
{
    const int state = show_->isChecked() ? 1 : 0;
    QX_LOGI("cbshow state={}", state);
    // Stores 1 for a ticked never-show box and 0 for an empty one, despite the key's name.
    UserDefaults::standard().setValue(QStringLiteral("qxShowKbodTip"), state);
    PermissionUtils::openKeyBoardSetting();
    close();
}

} // namespace quorix
