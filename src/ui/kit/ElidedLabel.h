#pragma once
// A one-line label that never asks for more width than a few characters: when its text does not fit,
// it is drawn cut with an ellipsis ("…") and the whole text becomes the label's tooltip. text() is
// always the whole text. A label showing a picture, or set to wrap, behaves as a plain label. Used for texts of unknown length (receiver names, addresses, captions) so a
// long one never pushes the controls beside it out of the window.
#include <QLabel>

namespace quorix {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return mode_; }

    // What is drawn at the present width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool elides() const;
    void updateToolTip();

    Qt::TextElideMode mode_ = Qt::ElideRight;
    bool ownToolTip_ = false;
};

} // namespace quorix
