#include "ui/kit/TextCells.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>

#include <cmath>

namespace quorix {
namespace {

// Hides the platform's caret so the field can draw its own in the caret colour.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent)
    : QLineEdit(parent)
{
    auto* style = new NoCaretStyle;
    style->setParent(this);
    setStyle(style);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setViewBackgroundColor(viewBackgroundColor_);
}

QRectF CustomTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame, double ascender, double descender)
{
    const double d = std::floor(frame.height() / 2 - (ascender + descender));
    return frame.adjusted(0, d, 0, -d);
}

void CustomTextFieldCell::setInsertionPointColor(const QColor& color)
{
    insertionPointColor_ = color;
    update();
}

void CustomTextFieldCell::setViewBackgroundColor(const QColor& color)
{
    viewBackgroundColor_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

void CustomTextFieldCell::updateMargins()
{
    // The line edit centres its line itself; the margins make its text rectangle the adjusted one.
    const QFontMetricsF fm(font());
    const QRectF adjusted = adjustedFrameToVerticallyCenterText(QRectF(rect()), fm.ascent(), -fm.descent());
    const int d = int(adjusted.top());
    if (d > 0 && adjusted.height() >= fm.height())
        setTextMargins(6, d, 6, d);
    else
        setTextMargins(6, 0, 6, 0);
}

void CustomTextFieldCell::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    updateMargins();
}

void CustomTextFieldCell::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMargins();
}

void CustomTextFieldCell::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus() || hasSelectedText() || isReadOnly())
        return;
    QPainter p(this);
    const QRect caret = cursorRect();
    p.fillRect(QRect(caret.center().x(), caret.top(), 2, caret.height()), insertionPointColor_);
}

QRectF VerticalTextFieldCell::titleRectForBounds(const QRectF& bounds, const QRectF& titleRect, double h)
{
    QRectF r = titleRect;
    if (r.height() > h) {
        r.moveTop(bounds.y() + (bounds.height() - h) / 2);
        r.setHeight(h);
    }
    return r;
}

QColor VerticalTextFieldCell::textColor(const QColor& own, bool selected, bool emphasized)
{
    return selected && emphasized ? QColor(Qt::white) : own;
}

void VerticalTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRectF bounds = opt.rect;
    const QRectF titleRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QFontMetricsF fm(opt.font);
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    const double h = text.isEmpty() ? 0 : fm.boundingRect(titleRect, flags, text).height();
    const QRectF r = titleRectForBounds(bounds, titleRect, h);

    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const bool emphasized = opt.state.testFlag(QStyle::State_Active);
    const QColor own = index.data(Qt::ForegroundRole).canConvert<QBrush>()
        ? index.data(Qt::ForegroundRole).value<QBrush>().color()
        : opt.palette.color(QPalette::Text);
    painter->save();
    painter->setClipRect(r);
    painter->setFont(opt.font);
    painter->setPen(textColor(own, selected, emphasized));
    // Lines that do not fit are cut at the bottom edge; the last visible one ends in an ellipsis.
    const QString shown = fm.boundingRect(r, flags, text).height() > r.height() + 0.5
        ? fm.elidedText(text, Qt::ElideRight, r.width() * std::max(1.0, std::floor(r.height() / fm.lineSpacing())))
        : text;
    painter->drawText(r, flags, shown);
    painter->restore();
}

} // namespace quorix
