#pragma once
// The address and PIN entry that the device list and the search page both carry: the field with
// its formatter and text rules, its line, its connect button, the empty-entry tip and the
// suggestions of typed addresses from the store. The page owns the widgets (with its own outlet
// names); the entry drives them and reports a typed start to the page's connect flow.
#include "ui/discovery/ConnectFlow.h"
#include "ui/discovery/DeviceCells.h"
#include "ui/discovery/TextFieldExpand.h"

#include <QListWidget>
#include <QObject>

#include <vector>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace quorix {

class ButtonExpand;

// The suggestion pop-up: one row per item, titled by the address and, when known, the name.
class AddressSuggestions : public QListWidget {
    Q_OBJECT
public:
    explicit AddressSuggestions(QWidget* anchor);

    void setSuggestedItems(const std::vector<DeviceInformation>& items);
    const std::vector<DeviceInformation>& suggestedItems() const { return items_; }
    void showWindow();
    void closeWindow();

    // "address" alone for an empty or blank name, else "address  (name)".
    static QString titleForItem(const DeviceInformation& item);

Q_SIGNALS:
    void didSelectItem(const quorix::DeviceInformation& item);

private:
    QWidget* anchor_;
    std::vector<DeviceInformation> items_;
};

class AddressEntry : public QObject, public TextFieldExpandOperator {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 15;
    // The entry field's width range: it grows with the page up to the most.
    static constexpr int kFieldMinimumWidth = 200;
    static constexpr int kFieldMaximumWidth = 420;

    // `identifier` is "showDeviceIpOrPinEdit" or "searchDeviceIpOrPinEdit".
    AddressEntry(TextFieldExpand* field, QFrame* line, ButtonExpand* button, QLabel* emptyTip, const QString& identifier,
                 QObject* parent = nullptr);

    void setConnectFlow(ConnectFlow* flow) { flow_ = flow; }

    TextFieldExpand* field() const { return field_; }
    AddressSuggestions* autoComplete() const { return suggestions_; }
    const std::vector<DeviceInformation>& fiveConnectedIP() const { return fiveConnectedIP_; }
    QString tmpEditVal() const { return tmpEditVal_; }

    // Lays the entry out at the end of `layout`: the field and its button centred, the line and the
    // empty-entry tip under them.
    void addTo(QVBoxLayout* layout);

    void clear();
    void setEmptyTipVisible(bool visible);
    void setControlsVisible(bool visible);

    // The autocompletion delegate's refresh: the stored addresses that begin with `text`.
    void refreshSuggestedItemsForString(const QString& text);

    // TextFieldExpandOperator, for both identifiers.
    void show_becomeFirstResponderOperator() override { isEditFirstResponser_ = true; }
    void show_TextFieldMouseDownOperator(const QMouseEvent&) override { mouseDown(); }
    void show_EnterKeyIsUpOperator(qint16 keyCode) override { enterKeyUp(keyCode); }
    void show_resignFirstResponderOperator() override { resign(); }
    void search_becomeFirstResponderOperator() override { isEditFirstResponser_ = true; }
    void search_TextFieldMouseDownOperator(const QMouseEvent&) override { mouseDown(); }
    void search_EnterKeyIsUpOperator(qint16 keyCode) override { enterKeyUp(keyCode); }
    void search_resignFirstResponderOperator() override { resign(); }

private:
    void controlTextDidChange();
    void mouseDown();
    void enterKeyUp(qint16 keyCode);
    void resign();
    void loadStoredAddresses();

    TextFieldExpand* field_;
    QFrame* line_;
    ButtonExpand* button_;
    QLabel* emptyTip_;
    AddressSuggestions* suggestions_;
    ConnectFlow* flow_ = nullptr;
    QString tmpEditVal_;
    std::vector<DeviceInformation> fiveConnectedIP_;
    bool isEditFirstResponser_ = false;
};

// A page whose connect flow reads and clears an address entry: the entry answers for the page.
class AddressEntryPage : public ConnectFlowPage {
public:
    QString entryText() const override;
    void setEntryText(const QString& text) override;
    void clearIpTextField() override;
    void setEmptyTipVisible(bool visible) override;
    void closeSuggestions() override;

protected:
    AddressEntry* entry_ = nullptr;
};

} // namespace quorix
