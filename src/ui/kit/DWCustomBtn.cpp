/*
 * Paints a button from optional pairs of normal and pressed attributes and turns mouse or key
 * input into the clicked signal. Setters compare before they store, and a real change goes through
 * requestRedraw, which schedules a repaint; paintEvent then picks the value for the present mouse
 * state. The press handler sets the mouse state, and the release handler clears it before it
 * decides whether to emit.
 */
#include "ui/kit/DWCustomBtn.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace quorix {
namespace {

template <class T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Pixmaps have no equality operator, so the cache key stands in: copies of one pixmap compare
// equal, while two separately loaded pixmaps with the same pixels do not and cause a repaint.
bool sameValue(const std::optional<QPixmap>& a, const std::optional<QPixmap>& b)
{
    return a.has_value() == b.has_value() && (!a || a->cacheKey() == b->cacheKey());
}

// A pressed value that was never set falls back to the normal one, so a button given only default
// attributes looks the same when pressed. The result is null when neither is set, and it points
// into the caller's optional, so it must not outlive a change to that field.
template <class T>
const T* pick(bool pressed, const std::optional<T>& selected, const std::optional<T>& normal)
{
    if (pressed && selected)
        return &*selected;
    return normal ? &*normal : nullptr;
}

} // namespace

DWCustomBtn::DWCustomBtn(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover, true);
}

// Setters wrap their argument in an optional first, so setting an empty string counts as a value
// and differs from never having set one.
template <class T>
void DWCustomBtn::store(T& field, const T& value)
{
    if (sameValue(field, value))
        return;
    field = value;
    requestRedraw();
}

void DWCustomBtn::requestRedraw()
{
    // The new value is already stored by now, so the first paint after the button gets a parent
    // shows it; only the repaint and its count are skipped.
    if (!parentWidget())
        return; // not in a window yet: nothing to redraw
    ++redrawRequests_;
    update();
}

void DWCustomBtn::setMouseDown(bool down)
{
    if (mouseDown_ == down)
        return;
    mouseDown_ = down;
    requestRedraw();
}

void DWCustomBtn::setRadius(double radius)
{
    if (radius_ == radius)
        return;
    radius_ = radius;
    requestRedraw();
}

void DWCustomBtn::setRectCorners(quint64 corners)
{
    if (corners_ == corners)
        return;
    corners_ = corners;
    requestRedraw();
}

void DWCustomBtn::setTextAlignment(int alignment)
{
    if (alignment_ == alignment)
        return;
    alignment_ = alignment;
    requestRedraw();
}

void DWCustomBtn::setTextUnderLineStyle(int style)
{
    if (underline_ == style)
        return;
    underline_ = style;
    requestRedraw();
}

void DWCustomBtn::setDefaultTitle(const QString& t) { store(defaultTitle_, std::optional<QString>(t)); setAccessibleName(t); }
void DWCustomBtn::setSelectedTitle(const QString& t) { store(selectedTitle_, std::optional<QString>(t)); }
void DWCustomBtn::setDefaultTitleColor(const QColor& c) { store(defaultTitleColor_, std::optional<QColor>(c)); }
void DWCustomBtn::setSelectedTitleColor(const QColor& c) { store(selectedTitleColor_, std::optional<QColor>(c)); }
void DWCustomBtn::setDefaultFont(const QFont& f) { store(defaultFont_, std::optional<QFont>(f)); }
void DWCustomBtn::setSelectedFont(const QFont& f) { store(selectedFont_, std::optional<QFont>(f)); }
void DWCustomBtn::setDefaultBackgroundImage(const QPixmap& i) { store(defaultImage_, std::optional<QPixmap>(i)); }
void DWCustomBtn::setSelectedBackgroundImage(const QPixmap& i) { store(selectedImage_, std::optional<QPixmap>(i)); }
void DWCustomBtn::setDefaultBackgroundColor(const QColor& c) { store(defaultBackground_, std::optional<QColor>(c)); }
void DWCustomBtn::setSelectedBackgroundColor(const QColor& c) { store(selectedBackground_, std::optional<QColor>(c)); }

QString DWCustomBtn::currentTitle() const
{
    const QString* t = pick(mouseDown_, selectedTitle_, defaultTitle_);
    return t ? *t : QString();
}

// Bits are tested one by one, so any mix of corners works. A corner whose bit is clear gets radius
// 0, its arc rectangle is then null, arcTo adds nothing, and the straight lines meet in a sharp
// corner.
QPainterPath DWCustomBtn::backgroundPath(const QRectF& r, quint64 corners, double radius)
{
    QPainterPath path;
    if (corners == 0) {
        path.addRect(r);
        return path;
    }
    // Only the all-ones mask takes this shortcut; a mask of 15, the four corner bits together, is
    // built from arcs below.
    if (corners == quint64(AllCorners)) {
        path.addRoundedRect(r, radius, radius);
        return path;
    }
    const double tl = (corners & TopLeft) ? radius : 0;
    const double tr = (corners & TopRight) ? radius : 0;
    const double bl = (corners & BottomLeft) ? radius : 0;
    const double br = (corners & BottomRight) ? radius : 0;
    // Four quarter arcs joined by straight lines, clockwise on screen from the top-right corner.
    path.moveTo(r.right() - tr, r.top());
    // Qt measures angles counter-clockwise from three o'clock, so a negative sweep runs clockwise.
    // In a rectangle 100 wide at the origin with radius 10, the path starts at (90, 0) and this
    // arc ends at (100, 10), where the right edge begins.
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

// Only the default title and font count, so a press never changes the size asked for. The title is
// measured as one line, with 8 pixels to spare at each side and 4 above and below.
QSize DWCustomBtn::sizeHint() const
{
    const QFont f = defaultFont_.value_or(QFont(font().family(), 17));
    const QFontMetricsF fm(f);
    return QSize(int(fm.horizontalAdvance(defaultTitle())) + 16, int(fm.height()) + 8);
}

void DWCustomBtn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool pressed = mouseDown_;
    const QString title = currentTitle();
    QFont f = font();
    f.setPointSizeF(17);
    if (const QFont* chosen = pick(pressed, selectedFont_, defaultFont_))
        f = *chosen;
    const QColor* titleColorPtr = pick(pressed, selectedTitleColor_, defaultTitleColor_);
    const QColor titleColor = titleColorPtr ? *titleColorPtr : QColor(Qt::black);

    QBrush fill(Qt::transparent);
    // An image wins over a colour, but a null pixmap is passed over and the background colour is
    // used. With neither, the fill stays transparent and the parent shows through.
    if (const QPixmap* image = pick(pressed, selectedImage_, defaultImage_); image && !image->isNull())
        fill = QBrush(*image);
    else if (const QColor* bg = pick(pressed, selectedBackground_, defaultBackground_))
        fill = QBrush(*bg);
    p.fillPath(backgroundPath(QRectF(rect()), corners_, radius_), fill);

    if (title.isEmpty())
        return;
    if (underline_ == 1 || underline_ == 2)
        f.setUnderline(true);
    if (underline_ == 3 || underline_ == 4)
        f.setStrikeOut(true);
    const QFontMetricsF fm(f);
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    // The nearly unlimited height lets the title wrap at the button's width and still be measured
    // whole, which the vertical centring below needs.
    const QRectF measured = fm.boundingRect(QRectF(0, 0, width(), 1e6), flags, title);
    const double w = measured.width(), h = measured.height();
    // For a button 200 wide and a title 80 wide, x is 0, 60 or 120 for left, centred and right.
    const double x = alignment_ == 0 ? 0 : alignment_ == 1 ? (width() - w) / 2 : width() - w;
    const double y = (height() - h) / 2;
    const QRectF textRect(x, y, w, h);
    p.setFont(f);
    p.setPen(titleColor);
    p.drawText(textRect, flags, title);
    if (underline_ == 2 || underline_ == 4) {
        // The second line of a double underline or strike-through.
        const double gap = std::max(2.0, fm.lineWidth() * 2);
        // The underline position counts down from the baseline and the strike-out position counts
        // up, hence the opposite signs. With y 10, ascent 16, underline position 1 and gap 2, the
        // second underline lies at 29.
        const double lineY = underline_ == 2 ? y + fm.ascent() + fm.underlinePos() + gap
                                             : y + fm.ascent() - fm.strikeOutPos() + gap;
        p.setPen(QPen(titleColor, fm.lineWidth()));
        // The advance treats the title as a single line, so for wrapped text it is capped at the
        // measured width.
        p.drawLine(QPointF(x, lineY), QPointF(x + std::min(w, fm.horizontalAdvance(title)), lineY));
    }
}

void DWCustomBtn::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (rect().contains(event->position().toPoint()))
        setMouseDown(true);
}

void DWCustomBtn::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!mouseDown_)
        return;
    // The pressed look is dropped before the signal goes out, so a slot already sees mouseDown()
    // as false. A release outside the button ends the press without a click.
    setMouseDown(false);
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked(this);
}

void DWCustomBtn::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Keys emit at once on key press and never enter the pressed state.
        Q_EMIT clicked(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DWCustomBtn::enterEvent(QEnterEvent* event)
{
    // The flag is read only on enter and leave, so changing it under the pointer has no effect
    // until the next crossing.
    if (handCursor_)
        setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(event);
}

void DWCustomBtn::leaveEvent(QEvent* event)
{
    if (handCursor_)
        setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}

} // namespace quorix
