/*
 * Runs the one window that takes a PIN and hands it to the callback in pincodeCB_. User edits go
 * through controlTextDidChange(), which keeps the last accepted text in tmpEditVal_;
 * confirmCheckPinPack() reads that copy, not the field. The two therefore have to be cleared
 * together, or a text no longer visible could still be submitted.
 */
#include "ui/discovery/EnterPinWindowController.h"

#include "base/Localization.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "protocol/EntryChecks.h"
#include "ui/discovery/EntryWindowParts.h"
#include "ui/discovery/WindowWillClose.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/ViewIdentifier.h"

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
    // textEdited fires for the user's edits but not for setText() or clear(). The handler can thus
    // restore the field without calling itself, and code that clears the field has to clear
    // tmpEditVal_ too.
    connect(field_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    emptyTip_ = makeEmptyEntryTip(this, QStringLiteral("enterPin_inputEmptyTip"));
    const EntryButtons buttons = makeEntryButtons(this, QStringLiteral("enterPin"));
    cancel_ = buttons.cancel;
    confirm_ = buttons.confirm;
    connect(cancel_, &QPushButton::clicked, this, [this] { enterPin_cancelButtonClickAction(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { enterPin_confirmButtonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(12);
    layout->addWidget(tipTitle_);
    layout->addWidget(field_);
    layout->addWidget(emptyTip_);
    addEntryButtonRow(layout, buttons);
    field_->setFocus();

    // Any window that closes takes what was typed with it: the field and the kept text both go.
    installWindowWillCloseWatcher();
    NotificationCenter::defaultCenter().addObserver(notification::windowWillClose, this, [this](const Notification&) {
        emptyTip_->hide();
        clearEntry();
    });
}

EnterPinWindowController::~EnterPinWindowController()
{
    // Ends the windowWillClose observation, whose callback uses this window's widgets.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void EnterPinWindowController::clearEntry()
{
    field_->clear();
    tmpEditVal_.clear();
}

// The result of removeChinese() serves as a yes or no: true accepts the text, false puts the last
// accepted one back. If "1234" was accepted and the next edit is refused, the field returns to
// "1234"; a refused first edit leaves it empty.
void EnterPinWindowController::controlTextDidChange()
{
    emptyTip_->hide();
    const QString text = field_->value();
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
    // An empty entry keeps the window open with the tip showing, and the callback is not run.
    if (tmpEditVal_.isEmpty()) {
        emptyTip_->show();
        return;
    }
    // The callback gets a local copy, because any window closing while it runs clears tmpEditVal_
    // through the windowWillClose observer.
    const QString password = tmpEditVal_;
    if (pincodeCB_)
        pincodeCB_(password);
    close();
    clearEntry();
}

// Tells both the device list and the search page, without checking which of them opened the
// window; confirming posts neither notification. Only the kept text is cleared here, as the field
// is emptied by the windowWillClose observer.
void EnterPinWindowController::enterPin_cancelButtonClickAction()
{
    NotificationCenter::defaultCenter().post(notification::showDev_enterPinWindowIsClose);
    NotificationCenter::defaultCenter().post(notification::searchDev_enterPinWindowIsClose);
    tmpEditVal_.clear();
    emptyTip_->hide();
    close();
}

} // namespace quorix
