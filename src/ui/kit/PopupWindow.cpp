#include "ui/kit/PopupWindow.h"

#include "ui/kit/WidgetColors.h"

#include <QLayout>
#include <QMouseEvent>
#include <QKeyEvent>

namespace quorix {

void showRelativeToWindow(QWidget* window, QWidget* other)
{
    if (!window || !other)
        return;
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    const QRect otherFrame = other->frameGeometry();
    const QSize own = window->frameGeometry().size();
    window->move(otherFrame.x() + (otherFrame.width() - own.width()) / 2,
                 otherFrame.y() + (otherFrame.height() - own.height()) / 2);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

// Sees the key presses that reach the window itself: its own, and those its focused control lets
// pass (buttons and text fields leave Esc to their window).
class EscapeCloser : public QObject {
public:
    explicit EscapeCloser(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
};

} // namespace

void closeOnEscape(QWidget* window)
{
    if (window)
        new EscapeCloser(window);
}

void setFloatingLevel(QWidget* window)
{
    if (!window || isFloatingLevel(window))
        return;
    const bool wasVisible = window->isVisible();
    const QPoint pos = window->pos();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true); // hides a shown window
    if (wasVisible) {
        window->move(pos);
        window->show();
        window->raise();
    }
}

bool isFloatingLevel(const QWidget* window)
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

PopupWindow::PopupWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // Closing only hides the window: the instance and its texts stay for the next caller.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    closeOnEscape(this);
}

bool PopupWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The window's layout has just been redone (a text changed, the window was shown): a text that
    // wraps onto more lines than the window has room for makes the window taller, never cut.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fitHeightToWrappedTexts();
    return handled;
}

void PopupWindow::fitHeightToWrappedTexts()
{
    QLayout* layout = this->layout();
    if (!layout || !layout->hasHeightForWidth())
        return;
    const int needed = layout->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void PopupWindow::useTipLook()
{
    fillBackground(this, Qt::white);
    movableByBackground_ = true;
}

void PopupWindow::mousePressEvent(QMouseEvent* event)
{
    if (movableByBackground_ && event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PopupWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PopupWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_) {
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace quorix
