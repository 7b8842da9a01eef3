#include "ui/session/OutletMaking.h"

#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/NamedImages.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace quorix::outlet {

namespace {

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
    b->setAccessibleName(does);
    b->setToolTip(does);
    if (image)
        setNamedImage(b, QString::fromLatin1(image));
    return b;
}

FlatButton* flatButton(QWidget* parent, const char* name, QRect frame) { return placed(new FlatButton(parent), name, frame); }

} // namespace quorix::outlet
