/*
 * A push button that draws its own background, image, title and border, with colours that fade
 * between a normal and a highlighted set. Image and title rectangles are computed ahead by the two
 * layer methods and only read in paintEvent, so a change to their inputs has to call those methods
 * again. Mouse handlers flip the state, the state selects a colour set, and each colour role runs
 * its own animation, whose current value paintEvent asks for. Presses depend on a hover flag
 * shared by all flat buttons and maintained by enter and leave.
 */
#include "ui/kit/FlatButton.h"

#include "ui/kit/ViewIdentifier.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorix {
namespace {

bool g_hover = false; // one value for every flat button (main thread only)

const QColor kConnectBorderInside(153, 152, 152);
const QColor kConnectBorderOutside(209, 209, 210);

} // namespace

bool FlatButton::hoverFlag() { return g_hover; }
void FlatButton::setHoverFlag(bool inside) { g_hover = inside; }

// Places the image for one button, image and title size. With hug, the pair is centred as a group:
// for width 200, image 20, title 60 and spacing 4, ImageLeft gives 56 here and 84 from
// titleOrigin, leaving 56 free at both ends and a gap of 8, twice the spacing. Without hug they go
// to opposite edges, at 4 and 136.
QPointF FlatButton::imageOrigin(int position, QSizeF b, QSizeF i, QSizeF t, double s, bool hug)
{
    const double W = b.width(), H = b.height(), iw = i.width(), ih = i.height(), tw = t.width(), th = t.height();
    switch (position) {
    case ImageOnly:
    case ImageOverlaps:
        return {(W - iw) / 2, (H - ih) / 2};
    case ImageLeft:
    case ImageLeading:
        return {hug ? (W - iw - tw) / 2 - s : s, (H - ih) / 2};
    case ImageRight:
    case ImageTrailing:
        return {hug ? (W - iw + tw) / 2 + s : W - iw - s, (H - ih) / 2};
    case ImageBelow:
        return {(W - iw) / 2, hug ? (H - ih + th) / 2 + s : H - ih - s};
    case ImageAbove:
        return {(W - iw) / 2, hug ? (H - ih - th) / 2 - s : s};
    default:
        return {0, 0};
    }
}

// Mirrors imageOrigin, and the two formulas must change together or the pair drifts off centre.
// ImageOnly falls to the default, which setupTitleLayer avoids by clearing the rectangle first.
QPointF FlatButton::titleOrigin(int position, QSizeF b, QSizeF i, QSizeF t, double s, bool hug)
{
    const double W = b.width(), H = b.height(), iw = i.width(), ih = i.height(), tw = t.width(), th = t.height();
    switch (position) {
    case NoImage:
    case ImageOverlaps:
        return {(W - tw) / 2, (H - th) / 2};
    case ImageLeft:
    case ImageLeading:
        return {hug ? (W + iw - tw) / 2 + s : W - tw - s, (H - th) / 2};
    case ImageRight:
    case ImageTrailing:
        return {hug ? (W - iw - tw) / 2 - s : s, (H - th) / 2};
    case ImageBelow:
        return {(W - tw) / 2, hug ? (H - ih - th) / 2 - s : s};
    case ImageAbove:
        return {(W - tw) / 2, hug ? (H + ih - th) / 2 + s : H - th - s};
    default:
        return {0, 0};
    }
}

FlatButton::FlatButton(QWidget* parent)
    : FlatButton(QString(), parent)
{
}

FlatButton::FlatButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
    normal_ = {QColor(209, 209, 210), QColor(Qt::white), QColor(60, 60, 67), QColor(40, 40, 45)};
    highlight_ = {QColor(21, 101, 192), QColor(30, 136, 229), QColor(Qt::white), QColor(Qt::white)};
    // Starting at the normal colours means that selecting the normal state at first finds nothing
    // to animate.
    target_ = normal_;
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover, true);
    setup();
    setupImageLayer();
    setupTitleLayer();
}

// Makes one animation per colour role, owned by the button through its parent. It has to run
// before any state or colour setter, because removeAllAnimations uses the pointers without a null
// test.
void FlatButton::setup()
{
    for (int role = 0; role < 4; ++role) {
        auto* anim = new QVariantAnimation(this);
        connect(anim, &QVariantAnimation::valueChanged, this, [this] { update(); });
        animations_[role] = anim;
    }
    alpha_ = isEnabled() ? 1.0 : 0.5;
}

void FlatButton::showEvent(QShowEvent* event)
{
    // A window's controls get their enabled state after they are made; the first showing stands for
    // the end of set-up, which fixes the button's alpha for good.
    if (!setUpShown_) {
        setUpShown_ = true;
        alpha_ = isEnabled() ? 1.0 : 0.5;
    }
    QPushButton::showEvent(event);
}

QSizeF FlatButton::titleSize() const
{
    // A null title takes no room at all, whereas an empty but non-null one still counts a full
    // line height.
    if (text().isNull())
        return {0, 0};
    const QFontMetricsF fm(font());
    return {fm.horizontalAdvance(text()), fm.height()};
}

void FlatButton::setupImageLayer()
{
    if (image_.isNull() || imagePosition_ == NoImage) {
        imageRect_ = QRectF();
        update();
        return;
    }
    // Layout uses logical pixels: a 40 by 40 pixmap with device pixel ratio 2 is placed as 20 by
    // 20.
    const QSizeF is = image_.deviceIndependentSize();
    const QPointF o = imageOrigin(imagePosition_, size(), is, titleSize(), spacing_, hug_);
    imageRect_ = QRectF(std::round(o.x()), std::round(o.y()), is.width(), is.height());
    update();
}

void FlatButton::setupTitleLayer()
{
    if (text().isNull() || imagePosition_ == ImageOnly) {
        titleRect_ = QRectF();
        update();
        return;
    }
    const QSizeF ts = titleSize();
    const QSizeF is = image_.isNull() ? QSizeF(0, 0) : image_.deviceIndependentSize();
    const QPointF o = titleOrigin(imagePosition_, size(), is, ts, spacing_, hug_);
    // The origin is rounded to whole pixels, and the size is rounded up so that a fractional text
    // width is not cut short.
    titleRect_ = QRectF(std::round(o.x()), std::round(o.y()), std::ceil(ts.width()), std::ceil(ts.height()));
    update();
}

void FlatButton::setTitle(const QString& title)
{
    setText(title);
    setupTitleLayer();
}

void FlatButton::setImage(const QPixmap& image)
{
    image_ = image;
    setupImageLayer();
}

void FlatButton::setImagePosition(int position)
{
    imagePosition_ = position;
    setupImageLayer();
    setupTitleLayer();
}

void FlatButton::setImageHugsTitle(bool hug)
{
    hug_ = hug;
    setupImageLayer();
    setupTitleLayer();
}

void FlatButton::setSpacing(double spacing)
{
    spacing_ = spacing;
    setupImageLayer();
    setupTitleLayer();
}

void FlatButton::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    update();
}

void FlatButton::setBorderWidth(double width)
{
    borderWidth_ = width;
    update();
}

void FlatButton::setMomentary(bool momentary)
{
    // No colour depends on this flag; it matters at release, where it decides whether the state
    // flips back.
    momentary_ = momentary;
    animateColorWithState(state_);
}

void FlatButton::setNormalColor(ColorRole role, const QColor& color)
{
    normal_[role] = color;
    animateColorWithState(state_);
}

void FlatButton::setHighlightColor(ColorRole role, const QColor& color)
{
    highlight_[role] = color;
    animateColorWithState(state_);
}

void FlatButton::setState(int state)
{
    state_ = state;
    animateColorWithState(state_);
}

void FlatButton::removeAllAnimations()
{
    for (auto* anim : animations_)
        anim->stop();
    update();
}

// Only state 1 selects the highlight colours; any other value counts as normal. Since running
// fades are stopped first, a repeated call for the same state ends a fade at its target colour at
// once.
void FlatButton::animateColorWithState(int state)
{
    removeAllAnimations();
    const bool on = state == 1;
    const auto& colors = on ? highlight_ : normal_;
    const double seconds = on ? onDuration_ : offDuration_;
    for (int role = 0; role < 4; ++role)
        animateRole(ColorRole(role), colors[role], seconds);
}

void FlatButton::animateRole(ColorRole role, const QColor& color, double seconds)
{
    if (target_[role] == color)
        return; // already there: no second animation
    QVariantAnimation* anim = animations_[role];
    // When called through animateColorWithState the animation has already been stopped, so this
    // yields the previous target, not a colour halfway. It must be read before target_ is
    // overwritten.
    const QColor from = presentedColor(role);
    target_[role] = color;
    // With a duration of zero or less the new target simply shows at the next paint. Otherwise
    // seconds become whole milliseconds, so 0.25 runs for 250.
    if (seconds > 0) {
        anim->setStartValue(from);
        anim->setEndValue(color);
        anim->setDuration(int(std::lround(seconds * 1000)));
        anim->start();
        ++animationsStarted_;
    }
    update();
}

QColor FlatButton::presentedColor(ColorRole role) const
{
    const QVariantAnimation* anim = animations_[role];
    if (anim && anim->state() == QAbstractAnimation::Running)
        return anim->currentValue().value<QColor>();
    return target_[role];
}

bool FlatButton::isAnimating(ColorRole role) const
{
    return animations_[role] && animations_[role]->state() == QAbstractAnimation::Running;
}

void FlatButton::flipState()
{
    setState(state_ == 1 ? 0 : 1);
}

QSize FlatButton::sizeHint() const
{
    const QSizeF ts = titleSize();
    const QSizeF is = image_.isNull() ? QSizeF(0, 0) : image_.deviceIndependentSize();
    // A title of 60 by 16, an image of 20 by 20 and spacing 4 give 60 + 20 + 8 + 24 = 112 wide and
    // 20 + 12 = 32 high; small contents are raised to 64 by 28.
    const double w = ts.width() + is.width() + 2 * spacing_ + 24;
    const double h = std::max(ts.height(), is.height()) + 12;
    return QSize(int(std::ceil(std::max(w, 64.0))), int(std::ceil(std::max(h, 28.0))));
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha_);
    const QRectF bounds = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
    p.setClipPath(clip);
    p.fillRect(bounds, presentedColor(Background));

    if (!imageRect_.isNull() && !image_.isNull()) {
        // The image is a stencil: its shape filled with the image colour.
        QImage stencil(image_.size(), QImage::Format_ARGB32_Premultiplied);
        stencil.setDevicePixelRatio(image_.devicePixelRatio());
        stencil.fill(presentedColor(ImageTint));
        QPainter sp(&stencil);
        // DestinationIn keeps the fill only where the pixmap is opaque, so the pixmap's own
        // colours are lost and its alpha alone gives the shape.
        sp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        sp.drawPixmap(0, 0, image_);
        sp.end();
        p.drawImage(imageRect_, stencil);
    }
    if (!titleRect_.isNull()) {
        p.setPen(presentedColor(Title));
        p.setFont(font());
        p.drawText(titleRect_, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    }
    if (borderWidth_ > 0) {
        // The pen is centred on its path, so the outline is moved in by half its width; a border
        // of 2 is inset by 1 and stays inside the widget.
        p.setClipping(false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(presentedColor(Border), borderWidth_));
        const double inset = borderWidth_ / 2;
        p.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
    }
    if (hasFocus()) {
        p.setClipping(false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(highlight_[Border], 1, Qt::DotLine));
        p.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), cornerRadius_, cornerRadius_);
    }
}

void FlatButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    setupTitleLayer(); // the image keeps its place until the image, its position or the spacing change
}

void FlatButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button lets clicks through to what lies below it.
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
    } else if (event->type() == QEvent::FontChange) {
        setupTitleLayer();
    }
    QPushButton::changeEvent(event);
}

void FlatButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // The base class is not called, so this state is all that tracks the press. Without a prior
    // enter event the hover flag is false and the press is ignored.
    if (event->button() != Qt::LeftButton || !g_hover || !isEnabled())
        return;
    mouseDown_ = true;
    flipState();
}

void FlatButton::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // Leaving the button while pressed cancels the press, as the leave event does.
    if (mouseDown_ && !rect().contains(event->position().toPoint()))
        leaveEvent(nullptr);
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !mouseDown_)
        return; // the press was cancelled by leaving the button
    mouseDown_ = false;
    // From state 0 the press made it 1. A momentary button returns to 0 here and emits
    // clicked(false); otherwise it stays at 1 and emits clicked(true), and the next click emits
    // false.
    if (momentary_)
        flipState();
    Q_EMIT clicked(state_ == 1);
}

void FlatButton::enterEvent(QEnterEvent* event)
{
    g_hover = true;
    if (mouseDown_)
        flipState();
    if (viewIdentifier(this) == QLatin1String("connectButton")) {
        // Both colour sets get the same border, so hovering looks alike in either state;
        // leaveEvent puts the outside colour back in both.
        setNormalColor(Border, kConnectBorderInside);
        setHighlightColor(Border, kConnectBorderInside);
    }
    if (event)
        QPushButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event)
{
    g_hover = false;
    // Clearing the press here makes the later release do nothing, and the flip undoes the one made
    // on press, so a cancelled press leaves the state as it was.
    if (mouseDown_) {
        mouseDown_ = false;
        flipState();
    }
    if (viewIdentifier(this) == QLatin1String("connectButton")) {
        setNormalColor(Border, kConnectBorderOutside);
        setHighlightColor(Border, kConnectBorderOutside);
    }
    if (event)
        QPushButton::leaveEvent(event);
}

} // namespace quorix
