/*
 * Cuts the text to the current width at paint time and leaves the stored text alone, so every
 * resize starts from the whole string. A single test, elides(), decides between this drawing and
 * plain QLabel behaviour. The tooltip is brought up to date after resize, paint and font events,
 * and a flag records whether the label set it itself.
 */
#include "ui/kit/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace quorix {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // Ignored makes a layout disregard the width of the text; plain text is needed because the
    // elided string is drawn literally, without markup.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(parent)
{
    setText(text);
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    mode_ = mode;
    updateToolTip();
    update();
}

bool ElidedLabel::elides() const
{
    return !wordWrap() && pixmap().isNull() && !text().isEmpty();
}

// Text that fits comes back unchanged, and isElided() relies on that by comparing the result with
// text().
QString ElidedLabel::shownText() const
{
    const QString whole = text();
    if (!elides())
        return whole;
    return fontMetrics().elidedText(whole, mode_, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (!elides())
        return QLabel::minimumSizeHint();
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("M…")) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    if (!elides()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QString shown = shownText();
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

bool ElidedLabel::event(QEvent* event)
{
    const bool handled = QLabel::event(event);
    // A new text or font can change whether the text fits; the label is repainted then anyway.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)
        updateToolTip();
    return handled;
}

// The flag is set only when the label writes the tooltip, so one set by the caller survives while
// the text fits. It is replaced once the text is cut.
void ElidedLabel::updateToolTip()
{
    if (isElided()) {
        if (toolTip() != text()) {
            setToolTip(text());
            ownToolTip_ = true;
        }
    } else if (ownToolTip_) {
        setToolTip(QString());
        ownToolTip_ = false;
    }
}

} // namespace quorix
