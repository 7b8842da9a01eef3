#pragma once
// The parts the entry windows (password, client name) share: the red tip shown when an empty entry
// is confirmed, and Cancel and Confirm at the two ends of the bottom row.
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quorix {

class FlatButton;

// The empty-entry tip, hidden until shown.
QLabel* makeEmptyEntryTip(QWidget* window, const QString& objectName);

struct EntryButtons {
    FlatButton* cancel;
    FlatButton* confirm;
};
// Cancel and Confirm, named `prefix` + "_cancelButton" and `prefix` + "_confirmButton".
EntryButtons makeEntryButtons(QWidget* window, const QString& prefix);
// Ends `layout` with a stretch and the row of `buttons`.
void addEntryButtonRow(QVBoxLayout* layout, const EntryButtons& buttons);

} // namespace quorix
