/*
 * A see-through child widget laid over a content view accepts the clicks and wheel turns meant for
 * the widgets below it. An event filter on the covered view keeps the shield at full size and on
 * top. setIgnoreWindowMouseEvent finds the shield by object name, so the same one is hidden and
 * shown again as the setting changes.
 */
#include "ui/kit/IgnoreMouseView.h"

#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

namespace quorix {

IgnoreMouseView::IgnoreMouseView(QWidget* covered)
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("ignoreMouseView"));
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAccessibleName(QStringLiteral("Input shield"));
    if (covered)
        cover(covered);
}

void IgnoreMouseView::cover(QWidget* view)
{
    if (covered_ == view)
        return;
    if (covered_)
        covered_->removeEventFilter(this);
    covered_ = view;
    if (!view)
        return;
    // setParent hides a widget, so whoever moves the shield has to show it again. The geometry is
    // in the new parent's coordinates, hence rect().
    setParent(view);
    setGeometry(view->rect());
    view->installEventFilter(this);
}

bool IgnoreMouseView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == covered_) {
        if (event->type() == QEvent::Resize)
            setGeometry(covered_->rect());
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise(); // a child added later must not end up above the shield
    }
    return QWidget::eventFilter(watched, event);
}

void IgnoreMouseView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(event->rect(), Qt::transparent);
}

// An accepted event stops here; an ignored one would go on to the parent, which is the covered
// view.
void IgnoreMouseView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void IgnoreMouseView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void IgnoreMouseView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void IgnoreMouseView::wheelEvent(QWheelEvent* event) { event->accept(); }

IgnoreMouseView* ignoreMouseShield(QWidget* window)
{
    return window ? window->findChild<IgnoreMouseView*>(QStringLiteral("ignoreMouseView")) : nullptr;
}

void setIgnoreWindowMouseEvent(QWidget* window, bool ignore)
{
    if (!window)
        return;
    auto* main = qobject_cast<QMainWindow*>(window);
    QWidget* content = main && main->centralWidget() ? main->centralWidget() : window;
    IgnoreMouseView* shield = ignoreMouseShield(window);
    if (!ignore) {
        if (shield)
            shield->hide();
        return;
    }
    // A window without a central widget is covered itself; once it gets one, the recursive search
    // still finds the shield and cover moves it.
    if (!shield)
        shield = new IgnoreMouseView(content);
    else
        shield->cover(content); // the content view may have been replaced since
    shield->setGeometry(content->rect());
    shield->show();
    shield->raise();
}

} // namespace quorix
