/*
 * Builds the widgets that the entry windows have in common and lays out their bottom row. The
 * window passed in becomes the Qt parent of each widget, so EntryButtons carries plain pointers
 * that are valid only while that window keeps them. The caller connects the buttons' clicks and
 * places the tip in its own layout.
 */
#include "ui/discovery/EntryWindowParts.h"

#include "base/Localization.h"
#include "ui/kit/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

QLabel* makeEmptyEntryTip(QWidget* window, const QString& objectName)
{
    auto* tip = new QLabel(QXLocalized("InputEmptyTipContext"), window);
    tip->setObjectName(objectName);
    tip->setStyleSheet(QStringLiteral("color: rgb(159, 37, 41);"));
    tip->hide();
    return tip;
}

EntryButtons makeEntryButtons(QWidget* window, const QString& prefix)
{
    EntryButtons buttons{};
    buttons.cancel = new FlatButton(QXLocalized("CancelButton"), window);
    buttons.cancel->setObjectName(prefix + QStringLiteral("_cancelButton"));
    buttons.cancel->setAccessibleName(buttons.cancel->title());
    buttons.confirm = new FlatButton(QXLocalized("ConfirmButton"), window);
    buttons.confirm->setObjectName(prefix + QStringLiteral("_confirmButton"));
    buttons.confirm->setAccessibleName(buttons.confirm->title());
    for (FlatButton* b : {buttons.cancel, buttons.confirm})
        b->setMinimumSize(110, 32);
    return buttons;
}

// Call it last: the stretch pushes whatever is added after it to the bottom too.
void addEntryButtonRow(QVBoxLayout* layout, const EntryButtons& buttons)
{
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(buttons.cancel);
    row->addStretch();
    row->addWidget(buttons.confirm);
    layout->addLayout(row);
}

} // namespace quorix
