/*
 * Centres text vertically in two widgets, an editable line field and a label, by computing a
 * rectangle from the font's metrics. The field turns that rectangle into text margins on a resize
 * or font change, then paints its own caret over the base class's drawing, whose caret a proxy
 * style hides. The label breaks its text into the lines that fit, measures their height, centres
 * that block and paints it line by line. Its geometry and colour steps are static functions, so
 * painting and the queries for the shown state use the same calculation.
 */
#include "ui/kit/TextCells.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorix {
namespace {

// Hides the platform's caret so the field can draw its own in the caret colour.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // A width of zero leaves the line edit without a visible caret; the other metrics pass
        // through to the base style.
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
    // setStyle() does not take ownership, so the style is parented to the field and deleted with
    // it.
    style->setParent(this);
    setStyle(style);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The member initialisers have already run, so this puts the default white into the palette.
    setViewBackgroundColor(viewBackgroundColor_);
}

QRectF CustomTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame, double ascender, double descender)
{
    // With a height of 40, an ascender of 12 and a descender of -3, d is floor(20 - 9) = 11, which
    // leaves a rectangle 18 high. Rounding down keeps d whole, so updateMargins() can turn it into
    // integer margins without loss.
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
    // Base is the role a line edit paints its own background with, Window the one the automatic
    // fill uses; setting both keeps the two from differing.
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

QRect CustomTextFieldCell::textRect() const
{
    return rect().marginsRemoved(textMargins());
}

QSize CustomTextFieldCell::sizeHint() const
{
    // The vertical margins follow the height: they must not ask for more of it.
    const QMargins m = textMargins();
    return QLineEdit::sizeHint() - QSize(0, m.top() + m.bottom());
}

QSize CustomTextFieldCell::minimumSizeHint() const
{
    const QMargins m = textMargins();
    return QLineEdit::minimumSizeHint() - QSize(0, m.top() + m.bottom());
}

void CustomTextFieldCell::updateMargins()
{
    // The line edit centres its line itself; the margins make its text rectangle the adjusted one.
    const QFontMetricsF fm(font());
    // descent() is positive while the function expects a negative descender, hence the sign
    // change.
    const QRectF adjusted = adjustedFrameToVerticallyCenterText(QRectF(rect()), fm.ascent(), -fm.descent());
    const int d = int(adjusted.top());
    // Vertical margins apply only when they are positive and leave room for a full line. In a
    // height of 40, ascent 12 and descent 3 give d = 11 and leave 18 for a line of 15, so they are
    // used; descent 5 gives d = 13 and leaves 14 for a line of 17, so they drop to 0.
    const QMargins margins = d > 0 && adjusted.height() >= fm.height() ? QMargins(6, d, 6, d) : QMargins(6, 0, 6, 0);
    // Setting margins asks for a new layout and a repaint, so unchanged ones are skipped.
    if (margins != textMargins())
        setTextMargins(margins);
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
    // cursorRect() is wider than the caret, so its centre gives the x position of the bar.
    p.fillRect(QRect(caret.center().x(), caret.top(), 2, caret.height()), insertionPointColor_);
}

QRectF VerticalTextFieldCell::titleRectForBounds(const QRectF& bounds, const QRectF& titleRect, double h)
{
    QRectF r = titleRect;
    // In bounds 40 high starting at 0, a title 40 high with text 16 high moves to y = 12 and
    // shrinks to 16, keeping its x and width. Text that is as high as the title or higher starts
    // at the title's own top.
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

VerticalTextFieldCell::VerticalTextFieldCell(QWidget* parent) : ElidedLabel(parent)
{
    // For text only the horizontal part counts, since paintEvent() works out the vertical position
    // itself.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

VerticalTextFieldCell::VerticalTextFieldCell(const QString& text, QWidget* parent) : VerticalTextFieldCell(parent)
{
    setText(text);
}

QStringList VerticalTextFieldCell::visibleLines(const QString& text, const QFont& font, int width, int height, bool wrap,
                                                Qt::TextElideMode mode)
{
    if (text.isEmpty())
        return {};
    const QFontMetrics fm(font);
    // The first line needs fm.height() and each further one lineSpacing(). With a height of 50, a
    // line of 16 and a spacing of 18, 34 / 18 + 1 gives 2 lines; a third would need 52. The outer
    // max keeps one line even in a rectangle that is too low.
    const int fit = std::max(1, (height - fm.height()) / std::max(1, fm.lineSpacing()) + 1);

    // Every line of the whole text, with where it starts in the text.
    struct Line {
        qsizetype start;
        QString text;
    };
    std::vector<Line> lines;
    qsizetype paragraphStart = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        // An empty paragraph keeps its blank line without going through the layout.
        if (!wrap || paragraph.isEmpty()) {
            lines.push_back({paragraphStart, paragraph});
        } else {
            QTextLayout layout(paragraph, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(std::max(1, width));
                // The space at a wrap point belongs to the line before it; trimming keeps it from
                // shifting centred or right-aligned text.
                lines.push_back({paragraphStart + line.textStart(), paragraph.mid(line.textStart(), line.textLength()).trimmed()});
            }
            layout.endLayout();
        }
        // The extra 1 stands for the newline that split() removed, so the starts still index the
        // whole text: after a first paragraph "ab", the second starts at 3.
        paragraphStart += paragraph.size() + 1;
        // One line more than fits already proves that text is left over, so later paragraphs need
        // no layout.
        if (qsizetype(lines.size()) > fit)
            break;
    }

    QStringList shown;
    for (const Line& line : lines) {
        if (shown.size() + 1 == fit && qsizetype(lines.size()) > fit) {
            // The last line that fits takes the rest of the text and ends in an ellipsis.
            QString rest = text.mid(line.start).replace(QLatin1Char('\n'), QLatin1Char(' '));
            // ElideNone would let the joined rest run past the width, so it becomes ElideRight
            // here. A rest that fits comes back whole: "a" and "b" on two lines show as "a b" in a
            // one-line cell.
            const QString cut = fm.elidedText(rest, mode == Qt::ElideNone ? Qt::ElideRight : mode, width);
            shown << cut;
            break;
        }
        shown << (mode == Qt::ElideNone ? line.text : fm.elidedText(line.text, mode, width));
    }
    return shown;
}

double VerticalTextFieldCell::linesHeight(const QFont& font, int lines)
{
    if (lines <= 0)
        return 0;
    const QFontMetrics fm(font);
    // The same measure as the fit count in visibleLines(): 3 lines of 16 with a spacing of 18 take
    // 2 * 18 + 16 = 52.
    return (lines - 1) * fm.lineSpacing() + fm.height();
}

void VerticalTextFieldCell::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    update();
}

void VerticalTextFieldCell::setBackgroundStyle(BackgroundStyle style)
{
    if (backgroundStyle_ == style)
        return;
    backgroundStyle_ = style;
    update();
}

QColor VerticalTextFieldCell::shownColor() const
{
    // The Active group is used even in an inactive window, so the label's own colour does not
    // change with activation; emphasis comes from backgroundStyle_ alone.
    return textColor(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()), highlighted_,
                     backgroundStyle_ == BackgroundStyle::Emphasized);
}

// Must stay in step with the calculation in paintEvent(). Empty text yields no lines, so the
// rectangle then has height 0.
QRectF VerticalTextFieldCell::shownTitleRect() const
{
    const QRect title = contentsRect();
    const QStringList lines = visibleLines(text(), font(), title.width(), title.height(), wordWrap(), elideMode());
    return titleRectForBounds(QRectF(rect()), QRectF(title), linesHeight(font(), int(lines.size())));
}

QSize VerticalTextFieldCell::minimumSizeHint() const
{
    // Never more than a few characters wide and one line high, wrapping or not: the cell shows
    // what fits of its text.
    if (!pixmap().isNull())
        return ElidedLabel::minimumSizeHint();
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("M…")) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

void VerticalTextFieldCell::paintEvent(QPaintEvent* event)
{
    if (!pixmap().isNull()) {
        ElidedLabel::paintEvent(event);
        return;
    }
    const QRect title = contentsRect();
    const QStringList lines = visibleLines(text(), font(), title.width(), title.height(), wordWrap(), elideMode());
    if (lines.isEmpty())
        return;
    const QRectF r = titleRectForBounds(QRectF(rect()), QRectF(title), linesHeight(font(), int(lines.size())));
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(shownColor());
    const QFontMetrics fm(font());
    // visualAlignment() swaps left and right for a right-to-left layout and marks the result
    // absolute; the horizontal mask keeps that mark, so drawText() does not swap it again.
    const int horizontal = int(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
    double y = r.top();
    for (const QString& line : lines) {
        painter.drawText(QRectF(r.left(), y, r.width(), fm.height()), horizontal | Qt::AlignTop | Qt::TextSingleLine, line);
        // The same step as in linesHeight(), on which the centring of the block rests.
        y += fm.lineSpacing();
    }
}

} // namespace quorix
