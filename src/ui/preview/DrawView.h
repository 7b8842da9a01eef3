#pragma once
// The pen overlay of a preview window: while annotation mode is on the user draws with the left
// button; the strokes show here in red for a moment (all of them go 3.0 s after a mouse-up) and each
// point is reported to the delegate in the receiver's 1280 x 720 space (origin top left, not
// clamped: a drag that leaves the view reports points outside it). The pen keeps its colour
// 0xFFFF0000 and size 3.
#include "base/TaskRunner.h"

#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace quorix {

class MouseDelegate {
public:
    virtual ~MouseDelegate() = default;
    virtual void mouseDidTouchDown(QWidget* sender, QPointF point, int32_t color, int32_t size) = 0;
    virtual void mouseDidMoved(QWidget* sender, QPointF point) = 0;
    virtual void mouseDidTouchUp(QWidget* sender, QPointF point) = 0;
};
// The portrait window's twin of the protocol.
using VerticalMouseDelegate = MouseDelegate;

class drawView : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t kReceiveColor = int32_t(0xFFFF0000);
    static constexpr int32_t kReceiveLineSize = 3;
    static constexpr std::chrono::milliseconds kLocalStrokeLifetime{3000};

    explicit drawView(QWidget* parent = nullptr, Timing timing = Timing::main());

    void setMDelegate(MouseDelegate* delegate) { mDelegate_ = delegate; }
    MouseDelegate* mDelegate() const { return mDelegate_; }
    int32_t receiveColor() const { return kReceiveColor; }
    int32_t receiveLineSize() const { return kReceiveLineSize; }
    // The strokes drawn since the last clearing, in view coordinates.
    const std::vector<std::vector<QPointF>>& lines() const { return lines_; }
    void removeLocalAnnotation();
    // The receiver point of a view point.
    QPointF receiverPoint(QPointF viewPoint) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addPoint(QPointF point);

    Timing timing_;
    std::vector<std::vector<QPointF>> lines_;
    int nowLine_ = -1; // index into lines_, -1 none
    MouseDelegate* mDelegate_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The portrait window's overlay: the same view.
class verticalDrawView : public drawView {
    Q_OBJECT
public:
    using drawView::drawView;
};

} // namespace quorix
