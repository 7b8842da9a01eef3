/*
 * Records left-button strokes as lists of points in widget coordinates, draws them locally and
 * reports each press, move and release to the delegate in 1280 x 720 coordinates. A press opens a
 * line, moves and the release extend it through addPoint(), and the release schedules the removal
 * of the local drawing. That removal clears all lines at once, not just the finished one.
 */
#include "ui/preview/DrawView.h"

#include "base/Localization.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorix {

drawView::drawView(QWidget* parent, Timing timing)
    : QWidget(parent)
    , timing_(timing)
{
    setObjectName(QStringLiteral("annotationView"));
    setAccessibleName(QXLocalized("Preview_AnnotationView"));
    setAttribute(Qt::WA_TranslucentBackground);
}

QPointF drawView::receiverPoint(QPointF p) const
{
    const double w = width() > 0 ? width() : 1;
    const double h = height() > 0 ? height() : 1;
    // In a view of 640 x 360 the point (320, 90) becomes (640, 180). The fallback to 1 above
    // avoids a division by zero in a view without size.
    return {p.x() * 1280.0 / w, p.y() * 720.0 / h};
}

void drawView::addPoint(QPointF point)
{
    // An earlier stroke's removal can come while a new one is being drawn and sets nowLine_ to -1;
    // the next point then opens a new line instead of indexing the cleared list.
    if (nowLine_ < 0 || nowLine_ >= int(lines_.size())) {
        lines_.emplace_back();
        nowLine_ = int(lines_.size()) - 1;
    }
    lines_[size_t(nowLine_)].push_back(point);
}

void drawView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->accept();
    const QPointF p = event->position();
    lines_.push_back({p});
    nowLine_ = int(lines_.size()) - 1;
    if (mDelegate_)
        mDelegate_->mouseDidTouchDown(this, receiverPoint(p), kReceiveColor, kReceiveLineSize);
    event->accept();
}

void drawView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return event->accept();
    const QPointF p = event->position();
    addPoint(p);
    update();
    if (mDelegate_)
        mDelegate_->mouseDidMoved(this, receiverPoint(p));
    event->accept();
}

void drawView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return event->accept();
    const QPointF p = event->position();
    addPoint(p);
    // The delayed task can outlive the view, so it holds a weak reference and uses this only while
    // alive_ exists.
    std::weak_ptr<int> alive = alive_;
    timing_.runner().postDelayed(kLocalStrokeLifetime, [this, alive] {
        if (!alive.expired())
            removeLocalAnnotation();
    });
    if (mDelegate_)
        mDelegate_->mouseDidTouchUp(this, receiverPoint(p));
    event->accept();
}

void drawView::removeLocalAnnotation()
{
    lines_.clear();
    nowLine_ = -1;
    update();
}

void drawView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool fullScreen = window() && window()->isFullScreen();
    QPen pen(QColor(255, 0, 0));
    pen.setWidthF(kReceiveLineSize + (fullScreen ? -0.4 : -1.4));
    painter.setPen(pen);
    for (const auto& line : lines_) {
        // A single point has no segment to draw.
        if (line.size() < 2)
            continue;
        QPainterPath path(line.front());
        for (size_t i = 1; i < line.size(); ++i)
            path.lineTo(line[i]);
        painter.drawPath(path);
    }
}

} // namespace quorix
