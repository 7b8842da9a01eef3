/*
 * Shows a receiver's screen in a window and turns what the user does there into calls on one
 * controller. Pictures arrive through showPicture or showSnapshot, are kept in image_ and painted
 * by the content view; mouse, keys, typed text, toolbar clicks and pen strokes leave through
 * controller_. setUp builds the parts in a fixed order: the controller first, because the toolbar
 * and the handlers use it, and windowDidLoad last, when the widgets it may call back on exist.
 * closing_ makes the controller hear of the end once, whether the window is closed or just
 * deleted.
 */
#include "ui/preview/HostPreviewWindowController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "platform/api/ScreenWorkArea.h"
#include "ui/kit/NamedImages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolBar>

#include <algorithm>

namespace quorix {

namespace {

// One presenter serves all preview windows. It is built on first use, so it may be installed
// before any window exists, and it stays empty until setWarningPresenter fills it.
HostPreviewWindowController::WarningPresenter& warningPresenter()
{
    static HostPreviewWindowController::WarningPresenter presenter;
    return presenter;
}

} // namespace

// ---- the content view: the picture, stretched to the view, and the mouse ------------------------

class PreviewContentView : public QWidget {
public:
    // The reference stays valid because the view is a child of the window and goes with it. The
    // white background fills the area until the first picture is there.
    explicit PreviewContentView(HostPreviewWindowController& window)
        : QWidget(&window)
        , window_(window)
    {
        setObjectName(QStringLiteral("contentView"));
        setAccessibleName(QXLocalized("Preview_ContentView"));
        setFocusPolicy(Qt::NoFocus);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A null image has nothing to draw, so the white background stays.
        if (window_.image_.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture fills the whole view and its aspect ratio is not kept: 1280 x 720 in a 960 x
        // 600 view is scaled by 0.75 across and 0.83 down. The mouse handlers therefore pass the
        // view's current width and height with each position.
        painter.drawImage(rect(), window_.image_);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            window_.stopWhenMouseOut();
            window_.controller().mouseDown(event->position(), width(), height());
        }
        // Accepting every button keeps the press from going on to the parent window. A right press
        // does nothing else here, as the right button counts on its release.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The pointer may have left the window while the button was held, so tracking is checked
        // again before the release is forwarded.
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
            window_.stopWhenMouseOut();
        if (event->button() == Qt::LeftButton)
            window_.controller().mouseUp(event->position(), width(), height());
        else if (event->button() == Qt::RightButton)
            window_.controller().rightMouseUp(event->position(), width(), height());
        event->accept();
    }
    // Moves without a button come only while the pointer is over the picture.
    void enterEvent(QEnterEvent* event) override
    {
        setMouseTracking(true);
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        setMouseTracking(false);
        QWidget::leaveEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Moves with and without a held button both go this way; the controller gets no button
        // state and has to know from mouseDown and mouseUp whether a drag is on.
        window_.controller().mouseMoved(event->position(), width(), height());
        event->accept();
    }

private:
    HostPreviewWindowController& window_;
};

// ---- key equivalents during a drag --------------------------------------------------------------

// While the receiver's screen is being dragged on, keys with Ctrl, Alt or Meta aimed at this window
// are consumed, the press with a beep: no shortcut fires and nothing reaches the keyboard field.
class KeyEquivalentGuard : public QObject {
public:
    explicit KeyEquivalentGuard(HostPreviewWindowController& window)
        : QObject(&window)
        , window_(window)
    {
        // The filter sits on the application, so it sees a key before the focused widget does. Qt
        // drops it by itself when the guard is deleted with its window.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Qt sends ShortcutOverride ahead of the key press to ask whether a widget wants the key.
        // Accepting it stops the shortcut; the press that follows then comes through here too and
        // is swallowed.
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        // The filter also sees events for other windows and for objects that are not widgets;
        // those pass untouched, as do all keys while no drag is on.
        if (!widget || widget->window() != &window_ || !window_.controller().isBeingManipulated())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Plain keys and Shift combinations still reach the keyboard field during a drag.
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        event->accept();
        // Only the press beeps; the override before it and the release after it are swallowed
        // silently.
        if (type == QEvent::KeyPress)
            QApplication::beep();
        return true;
    }

private:
    HostPreviewWindowController& window_;
};

// ---- the hidden keyboard field ------------------------------------------------------------------

TextFieldInput::TextFieldInput(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("input_touch_textField"));
    setAccessibleName(QXLocalized("Preview_KeyboardInput"));
    setFrame(false);
}

// Both Enter keys give the same code. The 0 for other keys means "send nothing"; printable
// characters travel as text through textChanged instead.
uint16_t TextFieldInput::macKeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return HostPreviewController::kMacReturn;
    case Qt::Key_Backspace:
        return HostPreviewController::kMacDelete;
    case Qt::Key_Delete:
        return HostPreviewController::kMacForwardDelete;
    default:
        return 0;
    }
}

void TextFieldInput::keyReleaseEvent(QKeyEvent* event)
{
    // A held key produces repeated releases; only the last, real one counts, so holding Backspace
    // sends one code.
    if (event->isAutoRepeat())
        return;
    if (const uint16_t code = macKeyCode(event->key()); code != 0 && textFieldInputDelegate)
        textFieldInputDelegate(code);
    event->accept();
}

// ---- the window ---------------------------------------------------------------------------------

void HostPreviewWindowController::setWarningPresenter(WarningPresenter presenter)
{
    // Replaces the presenter for windows already open too, since showWarning looks it up on each
    // call. An empty function turns warnings back into log lines.
    warningPresenter() = std::move(presenter);
}

HostPreviewWindowController::HostPreviewWindowController(std::shared_ptr<PreviewContext> context, Timing timing)
    : QMainWindow(nullptr)
{
    // The public constructor gives the upright layout; the protected one below lets the portrait
    // subclass choose the other.
    setUp(false, std::move(context), timing);
}

HostPreviewWindowController::HostPreviewWindowController(bool portrait, std::shared_ptr<PreviewContext> context,
                                                         Timing timing)
    : QMainWindow(nullptr)
{
    setUp(portrait, std::move(context), timing);
}

HostPreviewWindowController::~HostPreviewWindowController()
{
    // A window deleted without being closed still ends its preview.
    if (!closing_) {
        // Members are destroyed after this body, so the controller and the widgets it may call
        // back on are still there. After a normal close closing_ is already set and this is
        // skipped.
        closing_ = true;
        controller_->windowWillClose();
    }
}

// Defined here because the header only forward-declares PreviewContentView, and the conversion to
// QWidget* needs the full class.
QWidget* HostPreviewWindowController::contentView() const
{
    return content_;
}

// Called once, from a constructor. Most later methods use the members without null checks, so they
// rely on this having run to its end.
void HostPreviewWindowController::setUp(bool portrait, std::shared_ptr<PreviewContext> context, Timing timing)
{
    // The context is moved away here and must not be used below; timing is copied because the
    // overlay needs it as well.
    controller_ = std::make_unique<HostPreviewController>(*this, portrait, std::move(context), timing);
    setObjectName(portrait ? QStringLiteral("VerticalHostPreviewWindowController")
                           : QStringLiteral("HostPreviewWindowController"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QXLocalized("Preview_WindowTitle"));
    setAccessibleName(windowTitle());

    // The toolbar: Home, Pen, Back (receivers other than type 1), Clear.
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setAccessibleName(QXLocalized("Preview_Toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // The actions belong to the window, not to the toolbar, so Back can be taken off the toolbar
    // and put back without being destroyed.
    auto makeAction = [this](const char* outlet, const QString& text, const QString& tip, const QString& icon,
                             HostPreviewController::ToolbarAction action) {
        auto* item = new QAction(namedIcon(icon), text, this);
        item->setObjectName(QLatin1String(outlet));
        item->setToolTip(tip);
        connect(item, &QAction::triggered, this, [this, action] { controller_->toolbarAction(action); });
        return item;
    };
    btnTVBack_ = makeAction("btnTVBack", QXLocalized("Back"), QXLocalized("Preview_BackTip"), QStringLiteral("icon_back"),
                            HostPreviewController::ToolbarAction::Back);
    btnTVBack_->setProperty("identifier", QStringLiteral("backToolBar"));
    btnTVHome_ = makeAction("btnTVHome", QXLocalized("Home"), QXLocalized("Preview_HomeTip"), QStringLiteral("icon_home"),
                            HostPreviewController::ToolbarAction::Home);
    btnTVPen_ = makeAction("btnTVPen", QXLocalized("Preview_Pen"), QXLocalized("Preview_PenTip"),
                           QStringLiteral("icon_pen"), HostPreviewController::ToolbarAction::Pen);
    btnTVPen_->setCheckable(true);
    btnTVDelete_ = makeAction("btnTVDelete", QXLocalized("Preview_Clear"), QXLocalized("Preview_ClearTip"),
                              QStringLiteral("icon_delete"), HostPreviewController::ToolbarAction::Delete);
    toolbar_->addAction(btnTVHome_);
    toolbar_->addAction(btnTVPen_);
    toolbar_->addAction(btnTVDelete_);
    // Back is not on the toolbar yet, so widgetForAction gives null for it;
    // updateToolbarForServerType names its button when it inserts it.
    for (QAction* item : {btnTVBack_, btnTVHome_, btnTVPen_, btnTVDelete_}) {
        if (QWidget* button = toolbar_->widgetForAction(item))
            button->setAccessibleName(item->text());
    }
    updateToolbarForServerType();

    // The content: the picture, the loading tip, the pen overlay and the hidden keyboard field.
    content_ = new PreviewContentView(*this);
    setCentralWidget(content_);
    content_->setMinimumSize(1, 1);
    // The toolbar's height is added so that the content itself gets about 960 x 540.
    resize(kContentWidth, kContentHeight + toolbar_->sizeHint().height());

    // The overlay covers the content view and reports its strokes to this window, which hands them
    // on to the controller. It starts hidden, so until setAnnotationShown the mouse reaches the
    // content view below.
    annotationView_ = portrait ? new verticalDrawView(content_, timing) : new drawView(content_, timing);
    annotationView_->setMDelegate(this);
    annotationView_->setGeometry(content_->rect());
    annotationView_->hide();

    input_ = new TextFieldInput(content_);
    // Out of sight: one transparent pixel in the corner, so that key strokes reach it.
    input_->setGeometry(0, 0, 1, 1);
    input_->setStyleSheet(QStringLiteral("background: transparent; color: transparent; border: none;"));
    input_->textFieldInputDelegate = [this](uint16_t code) { controller_->normalInputKey(code); };
    // Each piece of text is forwarded and then wiped, so the next signal carries only new
    // characters. clear() fires textChanged again with an empty text, and the early return ends
    // that second round.
    connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            return;
        controller_->controlTextDidChange(text);
        input_->clear();
    });
    // Focus given to the window itself lands in the hidden field, where the keys are collected.
    setFocusProxy(input_);

    loadingTip_ = new QLabel(QXLocalized("LoadPreviewV2Tips"), content_);
    loadingTip_->setObjectName(QStringLiteral("loadingTipTextField"));
    loadingTip_->setAccessibleName(loadingTip_->text());
    loadingTip_->setAlignment(Qt::AlignCenter);
    QFont font = loadingTip_->font();
    font.setBold(true);
    font.setPointSize(40);
    loadingTip_->setFont(font);
    loadingTip_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    loadingTip_->setGeometry(portrait ? QRect(0, 330, 405, 100) : QRect(0, 200, 960, 100));
    loadingTip_->hide();

    new KeyEquivalentGuard(*this);

    // Must stay last: the controller may call any HostPreviewView method from here on, and those
    // use the widgets made above.
    controller_->windowDidLoad();
}

void HostPreviewWindowController::stopWhenMouseOut()
{
    // widgetAt gives null over another program's window or the bare desktop. The test compares
    // top-level windows, so the toolbar and the overlay count as inside. Tracking comes back with
    // the content view's next enterEvent.
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under && under->window() == this)
        return;
    QX_LOGI("mouse outside");
    content_->setMouseTracking(false);
}

// Compares what is there with what is wanted, so repeated calls neither add Back twice nor remove
// it twice.
void HostPreviewWindowController::updateToolbarForServerType()
{
    const bool present = toolbar_->actions().contains(btnTVBack_);
    const bool wanted = controller_->showsBackButton();
    if (present && !wanted) {
        toolbar_->removeAction(btnTVBack_);
    } else if (!present && wanted) {
        const QList<QAction*> items = toolbar_->actions();
        // With Home, Pen and Clear present the index is 2, so Back goes in before Clear. With two
        // actions or fewer the null position appends it.
        const int index = std::min<int>(int(items.size()), 2);
        toolbar_->insertAction(index < items.size() ? items[index] : nullptr, btnTVBack_);
        if (QWidget* button = toolbar_->widgetForAction(btnTVBack_))
            button->setAccessibleName(btnTVBack_->text());
    }
}

void HostPreviewWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Typing works as soon as the window appears, without a click first.
    input_->setFocus(Qt::OtherFocusReason);
}

void HostPreviewWindowController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The checks cover a resize that comes before setUp has made both widgets. The overlay is in
    // no layout, so its size has to be copied by hand.
    if (annotationView_ && content_)
        annotationView_->setGeometry(content_->rect());
}

void HostPreviewWindowController::showPicture(const DecodedPicture& picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return;
    // The buffer is reused while size and format stay the same, which spares an allocation per
    // picture. The picture is converted at its own size; scaling to the view happens in
    // paintEvent.
    if (image_.width() != picture.width() || image_.height() != picture.height()
        || image_.format() != QImage::Format_RGB32)
        image_ = QImage(picture.width(), picture.height(), QImage::Format_RGB32);
    // BGRA bytes with an opaque alpha are the RGB32 layout on this little-endian machine.
    if (!converter_.convert(picture, image_.bits(), int(image_.bytesPerLine()), image_.width(), image_.height()))
        return;
    // Reached only after a successful conversion, so the count leaves out failed pictures.
    // update() merely schedules a repaint, and several pictures before it give one painting of the
    // newest.
    ++picturesShown_;
    content_->update();
}

void HostPreviewWindowController::showSnapshot(const QByteArray& jpeg)
{
    QImage image = QImage::fromData(jpeg, "JPG");
    if (image.isNull())
        return; // the previous picture stays
    // The same format as showPicture uses, so a decoded picture of equal size can go straight into
    // this buffer.
    image_ = image.convertToFormat(QImage::Format_RGB32);
    ++picturesShown_;
    content_->update();
}

void HostPreviewWindowController::setLoadingTipVisible(bool visible)
{
    loadingTip_->setVisible(visible);
}

// Sets overlay, button and icon together from one value. setChecked does not emit triggered, so
// this never loops back into toolbarAction; it also corrects the check mark that a click on the
// pen has already flipped.
void HostPreviewWindowController::setAnnotationShown(bool shown)
{
    annotationView_->setGeometry(content_->rect());
    annotationView_->setVisible(shown);
    // Raised above the loading tip and the keyboard field so that the pen gets the mouse
    // everywhere in the view.
    if (shown)
        annotationView_->raise();
    btnTVPen_->setChecked(shown);
    btnTVPen_->setIcon(namedIcon(shown ? QStringLiteral("icon_penSelected") : QStringLiteral("icon_pen")));
    // Keys go on reaching the receiver after the mode changes.
    input_->setFocus(Qt::OtherFocusReason);
}

void HostPreviewWindowController::showWarning(const QString& textKey, const QString& buttonKey,
                                              const QString& identifier)
{
    if (warningPresenter())
        warningPresenter()(this, textKey, buttonKey, identifier);
    else
        QX_LOGW("preview warning {} ({}) has no window to show it", identifier, textKey);
}

void HostPreviewWindowController::closeWindow()
{
    // Goes through closeEvent, so the controller is told as with a close by the user. Qt deletes
    // the window later from the event loop, so the controller can call this and still return
    // normally.
    close();
}

void HostPreviewWindowController::closeEvent(QCloseEvent* event)
{
    // The flag is set before the call, so a close requested from inside windowWillClose does not
    // start the ending again.
    if (!closing_) {
        closing_ = true;
        controller_->windowWillClose();
    }
    QMainWindow::closeEvent(event);
}

// The sender is not needed, as the window has one overlay. The points are already in the
// receiver's 1280 x 720 space and pass through unchanged.
void HostPreviewWindowController::mouseDidTouchDown(QWidget*, QPointF point, int32_t color, int32_t size)
{
    controller_->mouseDidTouchDown(point, color, size);
}

void HostPreviewWindowController::mouseDidMoved(QWidget*, QPointF point)
{
    controller_->mouseDidMoved(point);
}

void HostPreviewWindowController::mouseDidTouchUp(QWidget*, QPointF point)
{
    controller_->mouseDidTouchUp(point);
}

// ---- the portrait window ------------------------------------------------------------------------

QSize VerticalHostPreviewWindowController::portraitSize(int screenHeight, int menuBar)
{
    // The height is rounded down to a multiple of 16 before the bar is taken off. For a 1080
    // screen and a 27 bar: 67 * 16 = 1072, h = 1045, w = 9405 / 16 = 587.
    const int h = (screenHeight / 16) * 16 - menuBar;
    return {h * 9 / 16, h};
}

int VerticalHostPreviewWindowController::topPanelHeight(const QScreen* screen)
{
    // The window manager's work area is an X11 thing: a Wayland client asks no X server (which
    // might start XWayland for nothing) and takes what Qt knows of the screen's free area.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return platform::menuBarHeight();
    // A free area starting at 27 on a screen starting at 0 gives 27. Without a screen, or with no
    // gap at the top, the result is 0.
    return screen ? std::max(0, screen->availableGeometry().top() - screen->geometry().top()) : 0;
}

VerticalHostPreviewWindowController::VerticalHostPreviewWindowController(std::shared_ptr<PreviewContext> context,
                                                                         Timing timing)
    : HostPreviewWindowController(true, std::move(context), timing)
{
    // The base constructor has already sized the window for 960 x 540 content; the size worked out
    // here replaces that. Without a primary screen a height of 1080 is assumed.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 1080;
    const QSize size = portraitSize(screenHeight, topPanelHeight(screen));
    QX_LOGI("height = {}, width = {}", size.height(), size.width());
    resize(size);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

} // namespace quorix
