#pragma once
// The client's editable text field (text centred vertically in a taller field, with a caret colour
// and a background colour of its own) and the label cell that centres its text vertically and turns
// white in a selected row.
#include <QColor>
#include <QLineEdit>
#include <QStyledItemDelegate>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargins();

    QColor insertionPointColor_ = QColor(30, 136, 229);
    QColor viewBackgroundColor_ = QColor(Qt::white);
};

class VerticalTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The title rectangle: `titleRect` centred vertically in `bounds` when the text (h high) is
    // shorter than it, otherwise `titleRect` unchanged.
    static QRectF titleRectForBounds(const QRectF& bounds, const QRectF& titleRect, double textHeight);
    // The colour the text is drawn in: white in a selected row of an active view, else its own.
    static QColor textColor(const QColor& own, bool selected, bool emphasized);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace quorix
