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

// What the session view and the casting panel both show at their top, each outlet named with the
// view's prefix ("connectSucceed", "cast"): the box behind everything, "Connected to", the
// receiver's name and address, and the link's signal.
// The view's own outlets, which makeReceiverLine fills.
struct ReceiverLine {
    QWidget*& box;
    QLabel*& connectTo;
    QLabel*& deviceName;
    QLabel*& deviceIp;
    QLabel*& signal;
};
void makeReceiverLine(QWidget* canvas, const QString& prefix, const ReceiverLine& line);
// The places of the line's texts in the Japanese layout.
void placeReceiverLineForJapanese(const ReceiverLine& line);

} // namespace outlet
} // namespace quorix
