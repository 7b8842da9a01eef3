#pragma once
// The windows that show the connected receiver's screen: HostPreviewWindowController for a receiver
// whose screen is upright (rotation 0 or 180), VerticalHostPreviewWindowController for one rotated
// 90 or 270, sized 9:16 to the primary screen. They show the decoded pictures (or snapshots) in
// their content view and forward clicks, drags, long presses (right button), keys, typed text, the
// toolbar (Back, Home, Pen, Clear) and pen strokes to their HostPreviewController, which speaks to
// the receiver. A window deletes itself once closed.
#include "media/DecodedPicture.h"
#include "preview/HostPreviewController.h"
#include "ui/preview/DrawView.h"

#include <QImage>
#include <QLineEdit>
#include <QMainWindow>

class QScreen;

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QToolBar;

namespace quorix {

class PreviewContentView;

// The hidden field that collects the keyboard: its key releases go to the delegate as Mac key codes.
class TextFieldInput : public QLineEdit {
    Q_OBJECT
public:
    explicit TextFieldInput(QWidget* parent = nullptr);
    std::function<void(uint16_t macKeyCode)> textFieldInputDelegate;
    // The Mac virtual key code of a Qt key (Return 36, Backspace as Delete 51, Delete as Forward
    // Delete 117), or 0 for keys that are not sent as key events.
    static uint16_t macKeyCode(int qtKey);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
};

class HostPreviewWindowController : public QMainWindow, public HostPreviewView, public MouseDelegate {
    Q_OBJECT
public:
    using WarningPresenter = std::function<void(QWidget* over, const QString& textKey, const QString& buttonKey,
                                                const QString& identifier)>;
    // Who shows the shared one-button warning (the application installs it).
    static void setWarningPresenter(WarningPresenter presenter);

    static constexpr int kContentWidth = 960;
    static constexpr int kContentHeight = 540;

    // `context`: the session around the preview (ProcessPreviewContext in the app).
    explicit HostPreviewWindowController(std::shared_ptr<PreviewContext> context, Timing timing = Timing::main());
    ~HostPreviewWindowController() override;

    void startPreview(const QString& ip, int64_t type) { controller_->startPreview(ip, type); }
    HostPreviewController& controller() { return *controller_; }

    // Outlets.
    QAction* btnTVBack() const { return btnTVBack_; }
    QAction* btnTVHome() const { return btnTVHome_; }
    QAction* btnTVPen() const { return btnTVPen_; }
    QAction* btnTVDelete() const { return btnTVDelete_; }
    QToolBar* toolbar() const { return toolbar_; }
    QWidget* contentView() const;
    drawView* annotationView() const { return annotationView_; }
    TextFieldInput* input_touch_textField() const { return input_; }
    QLabel* loadingTipTextField() const { return loadingTip_; }
    // What the content view shows now (null before the first picture).
    const QImage& shownImage() const { return image_; }
    // Turns the content view's moves without a button off when the pointer is over another window
    // (or none), logging "mouse outside".
    void stopWhenMouseOut();
    int picturesShown() const { return picturesShown_; }

    // HostPreviewView
    void showPicture(const DecodedPicture& picture) override;
    void showSnapshot(const QByteArray& jpeg) override;
    void setLoadingTipVisible(bool visible) override;
    void setAnnotationShown(bool shown) override;
    void showWarning(const QString& textKey, const QString& buttonKey, const QString& identifier) override;
    void closeWindow() override;

    // MouseDelegate (the annotation view's strokes)
    void mouseDidTouchDown(QWidget* sender, QPointF point, int32_t color, int32_t size) override;
    void mouseDidMoved(QWidget* sender, QPointF point) override;
    void mouseDidTouchUp(QWidget* sender, QPointF point) override;

protected:
    HostPreviewWindowController(bool portrait, std::shared_ptr<PreviewContext> context, Timing timing);
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class PreviewContentView;
    void setUp(bool portrait, std::shared_ptr<PreviewContext> context, Timing timing);
    void updateToolbarForServerType();

    std::unique_ptr<HostPreviewController> controller_;
    PreviewContentView* content_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* btnTVBack_ = nullptr;
    QAction* btnTVHome_ = nullptr;
    QAction* btnTVPen_ = nullptr;
    QAction* btnTVDelete_ = nullptr;
    drawView* annotationView_ = nullptr;
    TextFieldInput* input_ = nullptr;
    QLabel* loadingTip_ = nullptr;
    BgraConverter converter_;
    QImage image_;
    int picturesShown_ = 0;
    bool closing_ = false;
};

class VerticalHostPreviewWindowController : public HostPreviewWindowController {
    Q_OBJECT
public:
    explicit VerticalHostPreviewWindowController(std::shared_ptr<PreviewContext> context,
                                                 Timing timing = Timing::main());

    // The 9:16 size on a primary screen `screenHeight` high with a menu bar `menuBar` high:
    // h = trunc(trunc(S / 16) * 16 - M), w = h * 9 / 16.
    static QSize portraitSize(int screenHeight, int menuBar);
    // The height the top panels keep on `screen` (the window manager's work area on X11).
    static int topPanelHeight(const QScreen* screen);
};

} // namespace quorix
