#pragma once
// The session view's and the casting panel's outlets are made the same way: named after the outlet,
// placed at its frame in the view. Picture buttons carry what they do as accessible name and tooltip.
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace quorix {

class FlatButton;

namespace outlet {

// The size of the session view's and the casting panel's resource.
inline constexpr QSize kViewSize{860, 480};

// The canvas the outlets are placed on: `size` large, centred in `view` whatever size the window
// gives it (the view asks for at least that size).
QWidget* canvas(QWidget* view, QSize size = kViewSize);

// A one-line label (an ElidedLabel: a longer text ends in an ellipsis, whole in its tooltip).
QLabel* label(QWidget* parent, const char* name, QRect frame);
// A text button; its text (and with it its accessible name) is set by the view's set-up.
QPushButton* textButton(QWidget* parent, const char* name, QRect frame);
// `image`: a picture of NamedImages, or none yet.
QPushButton* imageButton(QWidget* parent, const char* name, const QString& does, QRect frame, const char* image = nullptr);
FlatButton* flatButton(QWidget* parent, const char* name, QRect frame);

} // namespace outlet
} // namespace quorix
