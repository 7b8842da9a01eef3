/*
 * Creates named Qt widgets at fixed frames. Each maker hands back a pointer to a new child that
 * the Qt parent owns, and canvas() gives a view the centred surface they are placed on.
 * makeReceiverLine builds the shared top part through references to the view's own pointers, and
 * placeReceiverLineForJapanese can only move its texts afterwards, since it uses those same
 * pointers.
 */
#include "ui/session/OutletMaking.h"

#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/NamedImages.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace quorix::outlet {

namespace {

// Hands the view back under its concrete type, so a maker can create, name, place and return a
// widget in one expression.
template <class View>
View* placed(View* view, const char* name, QRect frame)
{
    view->setObjectName(QString::fromLatin1(name));
    view->setGeometry(frame);
    return view;
}

} // namespace

QWidget* canvas(QWidget* view, QSize size)
{
    auto* canvas = new QWidget(view);
    // Taken from the view's name at this moment, so the view must be named before: "cast" gives
    // "cast_canvas".
    canvas->setObjectName(view->objectName() + QStringLiteral("_canvas"));
    canvas->setFixedSize(size);
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas, 0, 0, Qt::AlignCenter);
    view->resize(size);
    return canvas;
}

QLabel* label(QWidget* parent, const char* name, QRect frame)
{
    // One line at a fixed place: a text longer than the place is cut with an ellipsis.
    return placed(new ElidedLabel(parent), name, frame);
}

QPushButton* textButton(QWidget* parent, const char* name, QRect frame)
{
    return placed(new QPushButton(parent), name, frame);
}

QPushButton* imageButton(QWidget* parent, const char* name, const QString& does, QRect frame, const char* image)
{
    QPushButton* b = placed(new QPushButton(parent), name, frame);
    describeIconControl(b, does);
    if (image)
        setNamedImage(b, QString::fromLatin1(image));
    return b;
}

FlatButton* flatButton(QWidget* parent, const char* name, QRect frame) { return placed(new FlatButton(parent), name, frame); }

void makeReceiverLine(QWidget* canvas, const QString& prefix, const ReceiverLine& line)
{
    // The bytes returned are a temporary that lives until the end of the calling statement, long
    // enough for constData() there. Prefix "cast" and "boxView" give "cast_boxView".
    auto name = [&](const char* outlet) { return (prefix + QLatin1Char('_') + QLatin1String(outlet)).toLatin1(); };
    // Made before the labels: later siblings are stacked above earlier ones, so the filled box
    // stays behind the texts.
    line.box = placed(new QWidget(canvas), name("boxView").constData(), {20, 20, 820, 440});
    line.box->setAutoFillBackground(true);
    line.connectTo = label(canvas, name("connectToLable").constData(), {60, 40, 140, 19});
    line.deviceName = label(canvas, name("connectDeviceName").constData(), {209, 36, 426, 24});
    line.deviceIp = label(canvas, name("connectDeviceIp").constData(), {209, 62, 220, 17});
    line.signal = label(canvas, name("signalImage").constData(), {640, 36, 24, 24});
}

void placeReceiverLineForJapanese(const ReceiverLine& line)
{
    line.connectTo->setGeometry(3, 23, 198, 19);
    line.deviceName->setGeometry(209, 29, 426, 24);
    line.deviceIp->setGeometry(209, 13, 220, 17);
}

} // namespace quorix::outlet
