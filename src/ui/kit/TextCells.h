#pragma once
// The client's editable text field (text centred vertically in a taller field, with a caret colour
// and a background colour of its own) and the label of the receiver tables' cells, which centres its
// text (one line, or several when it wraps) vertically and turns white in a selected row.
#include "ui/kit/ElidedLabel.h"

#include <QColor>
#include <QLineEdit>
#include <QStringList>

namespace quorix {

class CustomTextFieldCell : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomTextFieldCell(QWidget* parent = nullptr);

    // The rectangle inset vertically by d = floor(height / 2 - (ascender + descender)), where the
    // descender is negative: d is added to the top and taken twice from the height (a negative d
    // enlarges the rectangle).
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, double ascender, double descender);

    QColor insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(const QColor& color);
    QColor viewBackgroundColor() const { return viewBackgroundColor_; }
    void setViewBackgroundColor(const QColor& color);

    // Where the text is drawn and edited: the field's rectangle less the side margins, adjusted as
    // above for the field's font (the whole height when the font's line would not fit in it).
    QRect textRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargins();

    QColor insertionPointColor_ = QColor(30, 136, 229);
    QColor viewBackgroundColor_ = QColor(Qt::white);
};

class VerticalTextFieldCell : public ElidedLabel {
    Q_OBJECT
public:
    // How the row behind the cell is drawn: the emphasised look is the selection of a table in the
    // active window.
    enum class BackgroundStyle { Normal = 0, Emphasized = 1 };

    explicit VerticalTextFieldCell(QWidget* parent = nullptr);
    explicit VerticalTextFieldCell(const QString& text, QWidget* parent = nullptr);

    // The title rectangle: `titleRect` centred vertically in `bounds` when the text (h high) is
    // shorter than it, otherwise `titleRect` unchanged.
    static QRectF titleRectForBounds(const QRectF& bounds, const QRectF& titleRect, double textHeight);
    // The colour the text is drawn in: white in a selected row of an active view, else its own.
    static QColor textColor(const QColor& own, bool selected, bool emphasized);
    // The lines shown in a rectangle `width` wide and `height` high: the text's lines (wrapped at
    // words when `wrap`), as many as fit (at least one), each cut to the width with an ellipsis and
    // the last one ending in an ellipsis when text is left over.
    static QStringList visibleLines(const QString& text, const QFont& font, int width, int height, bool wrap,
                                    Qt::TextElideMode mode = Qt::ElideRight);
    // The height of those lines drawn one under the other.
    static double linesHeight(const QFont& font, int lines);

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    BackgroundStyle backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(BackgroundStyle style);

    // The colour the text is drawn in now.
    QColor shownColor() const;
    // The rectangle the lines are drawn in now.
    QRectF shownTitleRect() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
    BackgroundStyle backgroundStyle_ = BackgroundStyle::Normal;
};

} // namespace quorix
