/*
 * Turns typing, clicks and key presses in the address or PIN field into connection attempts, with
 * a drop-down of stored addresses below it. A click loads the history into fiveConnectedIP_; a
 * user edit is either accepted into tmpEditVal_, and narrows the list, or is undone from it. The
 * connect button, the Return key and a picked suggestion hand over to flow_, and start nothing
 * while it is null. The page methods at the end forward to entry_, which must be set before they
 * are called.
 */
#include "ui/discovery/AddressEntry.h"

#include "base/Localization.h"
#include "discovery/HistoryStore.h"
#include "protocol/EntryChecks.h"
#include "ui/discovery/ConnectFlow.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/ViewIdentifier.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quorix {

// The list is a top-level window without a parent, shown without taking activation or focus, so
// typing goes on in the field while it is open.
AddressSuggestions::AddressSuggestions(QWidget* anchor)
    : QListWidget(nullptr), anchor_(anchor)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QXLocalized("SearchDevice_Suggestions"));
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = this->row(item);
        if (row >= 0 && row < int(items_.size())) {
            // A copy, because a slot of didSelectItem may refill items_ while the signal is being
            // delivered. The row works as an index since setSuggestedItems() adds the titles in
            // the order of items_.
            const DeviceInformation chosen = items_[size_t(row)];
            closeWindow();
            Q_EMIT didSelectItem(chosen);
        }
    });
}

QString AddressSuggestions::titleForItem(const DeviceInformation& item)
{
    if (item.deviceName.isEmpty() || item.deviceName == QLatin1String(" "))
        return item.deviceIP;
    // Both values go into one arg() call, so a name that itself contains %1 is shown as it is. The
    // name Room 4 gives the address, two spaces and (Room 4).
    return QStringLiteral("%1  (%2)").arg(item.deviceIP, item.deviceName);
}

void AddressSuggestions::setSuggestedItems(const std::vector<DeviceInformation>& items)
{
    items_ = items;
    clear();
    for (const DeviceInformation& item : items_)
        addItem(titleForItem(item));
}

void AddressSuggestions::showWindow()
{
    if (items_.empty()) {
        hide();
        return;
    }
    if (anchor_) {
        const QPoint below = anchor_->mapToGlobal(QPoint(0, anchor_->height()));
        // 24 pixels a row for at most six rows, plus 4: three items give 76, nine give 148.
        setGeometry(below.x(), below.y(), anchor_->width(), std::min(6, int(items_.size())) * 24 + 4);
    }
    show();
}

void AddressSuggestions::closeWindow()
{
    hide();
}

AddressEntry::AddressEntry(TextFieldExpand* field, QFrame* line, ButtonExpand* button, QLabel* emptyTip,
                           const QString& identifier, QObject* parent)
    : QObject(parent), field_(field), line_(line), button_(button), emptyTip_(emptyTip)
{
    field_->setPlaceholderText(QXLocalized("SearchDevice_IPOrPinEdit"));
    field_->setAccessibleName(QXLocalized("SearchDevice_IPOrPinEdit"));
    field_->setFrame(false);
    field_->setTextFieldExpandDelegate(this);
    setViewIdentifier(field_, identifier);
    auto formatter = std::make_shared<PinOrIpFormatter>();
    formatter->setInputMaxLength(kMaxLength);
    field_->setFormatter(formatter);
    // textEdited comes from the user's edits and not from setText(), so the corrections made in
    // controlTextDidChange() do not call it again.
    connect(field_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    emptyTip_->setText(QXLocalized("InputEmptyTipContext"));
    emptyTip_->hide();
    // The entry's connect button is an ordinary button: a press starts the typed entry.
    describeIconControl(button_, QXLocalized("SearchDevice_ConnectButton"));
    connect(button_, &QPushButton::clicked, this, [this] {
        if (flow_)
            flow_->packIpOrPinConnect();
    });
    suggestions_ = new AddressSuggestions(field_);
    suggestions_->setObjectName(identifier == QLatin1String("showDeviceIpOrPinEdit")
                                    ? QStringLiteral("showDevice_autoComplete")
                                    : QStringLiteral("searchDevice_autoComplete"));
    // The list has no parent to delete it, so its life is tied to the field's.
    connect(field_, &QObject::destroyed, suggestions_, &QObject::deleteLater);
    connect(suggestions_, &AddressSuggestions::didSelectItem, this, [this](const DeviceInformation& item) {
        if (flow_)
            flow_->suggestionConnect(item.deviceIP);
    });
}

void AddressEntry::addTo(QVBoxLayout* layout)
{
    // The field takes what the page gives it between a least and a most width, its button beside it
    // and its line under both; the block stays centred.
    auto* block = new QGridLayout;
    block->setHorizontalSpacing(4);
    block->setVerticalSpacing(0);
    field_->setMinimumWidth(kFieldMinimumWidth);
    field_->setMaximumWidth(kFieldMaximumWidth);
    field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    block->addWidget(field_, 0, 0);
    block->addWidget(button_, 0, 1);
    line_->setMinimumWidth(kFieldMinimumWidth);
    line_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    block->addWidget(line_, 1, 0, 1, 2);
    block->setColumnStretch(0, 1);
    auto* row = new QHBoxLayout;
    // Stretches of 1, 4 and 1 offer the block about two thirds of the row, within the field's
    // limits: roughly 400 of 600 pixels.
    row->addStretch(1);
    row->addLayout(block, 4);
    row->addStretch(1);
    layout->addLayout(row);
    emptyTip_->setWordWrap(true);
    emptyTip_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(emptyTip_);
}

void AddressEntry::clear()
{
    field_->clear();
    // Clearing the field sends no textEdited, so the remembered text is emptied by hand; otherwise
    // the next rejected edit would bring the old entry back.
    tmpEditVal_.clear();
}

void AddressEntry::setEmptyTipVisible(bool visible)
{
    emptyTip_->setVisible(visible);
}

void AddressEntry::setControlsVisible(bool visible)
{
    field_->setVisible(visible);
    line_->setVisible(visible);
    button_->setVisible(visible);
}

void AddressEntry::controlTextDidChange()
{
    // No editing while an attempt runs.
    if (ConnectTipWindowController::sharedConnectTipWindow()->isVisible()) {
        field_->setText(tmpEditVal_);
        return;
    }
    emptyTip_->hide();
    const QString text = field_->value();
    if (text.isEmpty()) {
        suggestions_->setSuggestedItems(fiveConnectedIP_);
        suggestions_->showWindow();
    }
    // The result is used as a test: true accepts the text, false restores the last accepted one.
    // With 12 accepted, a rejected third character puts the field back to 12.
    if (EntryChecks::removeChinese(text)) {
        if (text.size() > kMaxLength)
            field_->setText(text.left(kMaxLength));
        // Read again from the field, since the text may just have been cut to kMaxLength.
        tmpEditVal_ = field_->value();
        if (!text.isEmpty())
            refreshSuggestedItemsForString(tmpEditVal_);
    } else {
        field_->setText(tmpEditVal_);
    }
}

// Matches from the start only: 12 finds addresses that begin with 12, not those with 12 further
// on. Without a match the list is empty and showWindow() hides it.
void AddressEntry::refreshSuggestedItemsForString(const QString& text)
{
    // An empty text matches every stored address.
    std::vector<DeviceInformation> items;
    for (const DeviceInformation& item : fiveConnectedIP_)
        if (item.deviceIP.startsWith(text))
            items.push_back(item);
    suggestions_->setSuggestedItems(items);
    suggestions_->showWindow();
}

void AddressEntry::loadStoredAddresses()
{
    std::vector<ConnectByIpDeviceList> records = HistoryStore().history_selectAll_connectByIp();
    // Largest timeInterval first; entries with the same value have no fixed order among
    // themselves.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.timeInterval > b.timeInterval; });
    fiveConnectedIP_.clear();
    for (const ConnectByIpDeviceList& r : records)
        fiveConnectedIP_.push_back({r.deviceIp, r.deviceName});
    suggestions_->setSuggestedItems(fiveConnectedIP_);
}

void AddressEntry::mouseDown()
{
    if (!isEditFirstResponser_)
        return;
    loadStoredAddresses();
    suggestions_->showWindow();
    // Cleared so that further clicks do not read the history again until the flag is set once
    // more.
    isEditFirstResponser_ = false;
}

void AddressEntry::enterKeyUp(qint16 keyCode)
{
    if (keyCode == TextFieldExpand::kReturnKeyCode && flow_)
        flow_->packIpOrPinConnect();
}

void AddressEntry::resign()
{
    isEditFirstResponser_ = false;
    // With an empty field the tip stays as it is.
    if (!field_->text().isEmpty())
        emptyTip_->hide();
}

QString AddressEntryPage::entryText() const
{
    return entry_->field()->value();
}

void AddressEntryPage::setEntryText(const QString& text)
{
    // setText() sends no textEdited, so text set here opens no suggestions.
    entry_->field()->setText(text);
}

void AddressEntryPage::clearIpTextField()
{
    entry_->clear();
}

void AddressEntryPage::setEmptyTipVisible(bool visible)
{
    entry_->setEmptyTipVisible(visible);
}

void AddressEntryPage::closeSuggestions()
{
    entry_->autoComplete()->closeWindow();
}

} // namespace quorix
