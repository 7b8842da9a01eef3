/*
 * Asks for a PIN and hands it to pincodeCB_. Every user edit passes through controlTextDidChange,
 * which keeps the last accepted text in tmpEditVal_; confirmCheckPinPack reads that kept text and
 * not the field. The two must therefore be cleared together, or a confirm could send a PIN that is
 * no longer visible.
 */
#include "EnterPinWindowController.h"

#include "EntryChecks.h"
#include "FlatButton.h"
#include "Localization.h"
#include "Notifications.h"
#include "ViewIdentifier.h"
#include "WindowWillClose.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

EnterPinWindowController* EnterPinWindowController::sharedInteractionTipWindow()
{
    return sharedInstance<EnterPinWindowController>();
}

EnterPinWindowController::EnterPinWindowController()
{
    setObjectName(QStringLiteral("EnterPinWindowController"));
    setWindowTitle(QXLocalized("EnterPin_WindowTitle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(380, 220);

    tipTitle_ = new QLabel(this);
    tipTitle_->setObjectName(QStringLiteral("enterPin_tipTittle"));
    tipTitle_->setWordWrap(true);
    tipTitle_->setAlignment(Qt::AlignCenter);

    field_ = new TextFieldExpand(this);
    field_->setObjectName(QStringLiteral("enterPin_pinTextField"));
    field_->setAccessibleName(QXLocalized("EnterPin_FieldName"));
    field_->setFrame(true);
    field_->setTextFieldExpandDelegate(this);
    setViewIdentifier(field_, QStringLiteral("enterIpNameEdit"));
    auto formatter = std::make_shared<PinFormatter>();
    formatter->setInputMaxLength(8);
    field_->setFormatter(formatter);
    field_->setEchoMode(QLineEdit::Normal);
    // textEdited fires for user input only, so the setText in controlTextDidChange and the clear
    // in clearEntry do not call the handler again.
    connect(field_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    emptyTip_ = new QLabel(QXLocalized("InputEmptyTipContext"), this);
    emptyTip_->setObjectName(QStringLiteral("enterPin_inputEmptyTip"));
    emptyTip_->setStyleSheet(QStringLiteral("color: rgb(159, 37, 41);"));
    emptyTip_->hide();

    cancel_ = new FlatButton(QXLocalized("CancelButton"), this);
    cancel_->setObjectName(QStringLiteral("enterPin_cancelButton"));
    cancel_->setAccessibleName(cancel_->title());
    confirm_ = new FlatButton(QXLocalized("ConfirmButton"), this);
    confirm_->setObjectName(QStringLiteral("enterPin_confirmButton"));
    confirm_->setAccessibleName(confirm_->title());
    for (FlatButton* b : {cancel_, confirm_})
        b->setMinimumSize(110, 32);
    connect(cancel_, &QPushButton::clicked, this, [this] { enterPin_cancelButtonClickAction(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { enterPin_confirmButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(12);
    layout->addWidget(tipTitle_);
    layout->addWidget(field_);
    layout->addWidget(emptyTip_);
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(cancel_);
    row->addStretch();
    row->addWidget(confirm_);
    layout->addLayout(row);
    field_->setFocus();

    // Any window that closes takes what was typed with it: the field and the kept text both go.
    installWindowWillCloseWatcher();
    NotificationCenter::defaultCenter().addObserver(kWindowWillClose, this, [this](const Notification&) {
        emptyTip_->hide();
        clearEntry();
    });
}

EnterPinWindowController::~EnterPinWindowController()
{
    // The close observer captures this and would otherwise be called on a destroyed window.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void EnterPinWindowController::clearEntry()
{
    field_->clear();
    tmpEditVal_.clear();
}

void EnterPinWindowController::controlTextDidChange()
{
    emptyTip_->hide();
    const QString text = field_->value();
    // Text that fails the check is replaced by the last accepted one: with "12" kept, an edit that
    // adds a refused character puts "12" back in the field.
    if (EntryChecks::removeChinese(text))
        tmpEditVal_ = text;
    else
        field_->setText(tmpEditVal_);
}

void EnterPinWindowController::enterPin_EnterKeyIsUpOperator(qint16)
{
    inputEnterKeyAction();
}

void EnterPinWindowController::confirmCheckPinPack()
{
    // An empty entry keeps the window open and does not call the callback; the tip goes away at
    // the next edit.
    if (tmpEditVal_.isEmpty()) {
        emptyTip_->show();
        return;
    }
    // The copy keeps the PIN intact while the callback runs: if the callback closes a window, the
    // close observer clears tmpEditVal_.
    const QString password = tmpEditVal_;
    if (pincodeCB_)
        pincodeCB_(password);
    close();
    clearEntry();
}

void EnterPinWindowController::enterPin_cancelButtonClickAction()
{
    // Both notifications are posted only when the user cancels, and before the window closes; the
    // confirm path posts neither. The field is left to the close observer, which empties it
    // through clearEntry.
    NotificationCenter::defaultCenter().post(QStringLiteral("showDev_enterPinWindowIsClose"));
    NotificationCenter::defaultCenter().post(QStringLiteral("searchDev_enterPinWindowIsClose"));
    tmpEditVal_.clear();
    emptyTip_->hide();
    close();
}

} // namespace quorix
