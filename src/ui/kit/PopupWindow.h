#pragma once
// The pattern every pop-up window of the client follows: one instance per class made on first use
// and kept for the process, shown centred over the window it belongs to, raised to the floating
// level by its caller, and hidden (never destroyed) when closed.
#include <QPointer>
#include <QPoint>
#include <QWidget>

namespace quorix {

// Moves `window` so that its centre lies on the centre of `other` (sizes unchanged, not clamped to
// the screen), then shows it in front. Nothing happens when either window is missing.
void showRelativeToWindow(QWidget* window, QWidget* other);

// The floating window level (level 3): the window stays above ordinary windows.
void setFloatingLevel(QWidget* window);
bool isFloatingLevel(const QWidget* window);

// Esc closes `window` while it or one of its controls has the keyboard, as the title bar's Close
// does. Every pop-up window of the client takes it (PopupWindow's by themselves).
void closeOnEscape(QWidget* window);

class PopupWindow : public QWidget {
    Q_OBJECT
public:
    void showRelativeToWindow(QWidget* other) { quorix::showRelativeToWindow(this, other); }

    // Makes the window as tall as its wrapping texts need at its width (it never shrinks it). Runs
    // by itself whenever the window's layout is redone, so a text set after showing is never cut.
    void fitHeightToWrappedTexts();

protected:
    explicit PopupWindow(QWidget* parent = nullptr);

    // The tip windows' look: a white content background, movable by dragging the background.
    void useTipLook();

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool movableByBackground_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// The one instance of a pop-up class, made on first call. Classes keep their constructor private and
// befriend this function, so no second instance can be made.
template <class T>
T* sharedInstance()
{
    static QPointer<T> instance;
    if (!instance)
        instance = new T();
    return instance.data();
}

} // namespace quorix
