/*
 * Builds the parts of a tip window and arranges them, with the text label taking the spare height
 * above the buttons. Widgets are created as children of the window, which owns them, and
 * layOutTip() then places them. buildSettingsTip() runs the whole sequence for a two-button tip
 * and returns the pointers, leaving the text empty for its caller to fill.
 */
#include "ui/kit/TipLayout.h"

#include "base/Localization.h"
#include "ui/kit/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorix {

QLabel* makeTipText(QWidget* window, const QString& objectName, const QString& text)
{
    auto* label = new QLabel(text, window);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

FlatButton* makeTipButton(QWidget* window, const QString& objectName, const QString& title)
{
    auto* button = new FlatButton(window);
    button->setObjectName(objectName);
    button->setMinimumSize(120, 32);
    if (!title.isEmpty()) {
        button->setTitle(title);
        button->setAccessibleName(title);
    }
    return button;
}

void layOutTip(QWidget* window, QLabel* text, std::initializer_list<QWidget*> buttons)
{
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides keep the buttons centred at any window width.
    row->addStretch();
    for (QWidget* button : buttons)
        row->addWidget(button);
    row->addStretch();
    // This installs the layout on the window; Qt accepts one layout per widget, so a window goes
    // through here once.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(text, 1);
    layout->addLayout(row);
}

SettingsTip buildSettingsTip(QWidget* window, const QString& textName, const QString& cancelName,
                             const QString& settingsName)
{
    window->resize(420, 190);
    SettingsTip tip{};
    tip.text = makeTipText(window, textName);
    tip.cancel = makeTipButton(window, cancelName, QXLocalized("CancelButton_Invitate"));
    tip.settings = makeTipButton(window, settingsName, QXLocalized("GetPermission_Button_Setting"));
    tip.settings->setNormalColor(FlatButton::Background, QColor(30, 136, 229));
    tip.settings->setNormalColor(FlatButton::Border, QColor(30, 136, 229));
    tip.settings->setNormalColor(FlatButton::Title, Qt::white);
    layOutTip(window, tip.text, {tip.cancel, tip.settings});
    return tip;
}

} // namespace quorix
