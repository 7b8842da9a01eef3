#pragma once
// The body the tip windows share: a centred, wrapping text over a centred row of flat buttons.
#include <QString>

#include <initializer_list>

class QLabel;
class QWidget;

namespace quorix {

class FlatButton;

// The tip's text, centred and wrapping.
QLabel* makeTipText(QWidget* window, const QString& objectName, const QString& text = {});
// A tip button, at least 120 x 32; a title given is also its accessible name.
FlatButton* makeTipButton(QWidget* window, const QString& objectName, const QString& title = {});
// Lays `text` out over the centred row of `buttons`.
void layOutTip(QWidget* window, QLabel* text, std::initializer_list<QWidget*> buttons);

// The tips that send the user to a Settings pane: the text over Cancel and a blue Settings button.
struct SettingsTip {
    QLabel* text;
    FlatButton* cancel;
    FlatButton* settings;
};
SettingsTip buildSettingsTip(QWidget* window, const QString& textName, const QString& cancelName,
                             const QString& settingsName);

} // namespace quorix
