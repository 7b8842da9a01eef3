#pragma once
// A transparent view that swallows mouse clicks. Laid over a window's content it makes the window
// ignore clicks; it follows the size of the view it covers, so a resized window stays covered.
#include <QPointer>
#include <QWidget>

namespace quorix {

class IgnoreMouseView : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreMouseView(QWidget* covered = nullptr);

    // Covers `view` (made its child, kept at its full size and on top of its other children).
    void cover(QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<QWidget> covered_;
};

// The window's click shield: YES lays one shield over the window's central view (made once and
// reused), NO removes it; repeated calls never stack shields.
void setIgnoreWindowMouseEvent(QWidget* window, bool ignore);
IgnoreMouseView* ignoreMouseShield(QWidget* window);

} // namespace quorix
