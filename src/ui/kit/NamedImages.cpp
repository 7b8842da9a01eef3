/*
 * Draws the client's button and status pictures with QPainter and puts them on widgets. Each
 * picture is a function painting into a unit square, and pictures() maps the names to these
 * functions, with flags for the pressed and disabled variants. namedIcon wraps the entry it finds
 * in a LineIconEngine, which picks the ink and scales the unit square to the pixels asked for.
 * setNamedImage stores the names as properties on the widget, and the handlers it connects on a
 * button read them back at each press and release.
 */
#include "ui/kit/NamedImages.h"

#include <QAbstractButton>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <map>

namespace quorix {
namespace {

const QColor kInk(60, 64, 67);
const QColor kPressedInk(30, 136, 229);
const QColor kDisabledInk(176, 180, 184);
const QColor kRed(229, 57, 53);

// Paints one picture into the unit square (0..1 on both axes) in the given ink.
using Glyph = std::function<void(QPainter&, const QColor& ink)>;

// The width is in unit-square terms and grows with the picture: 0.08 painted at 24 pixels gives a
// stroke of 1.92 pixels. Round caps reach half a width past the end points, so shapes need that
// much room before the square's edge.
QPen line(const QColor& ink, qreal width = 0.08)
{
    QPen pen(ink, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void pauseBars(QPainter& p, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(0.26, 0.2, 0.16, 0.6), 0.04, 0.04);
    p.drawRoundedRect(QRectF(0.58, 0.2, 0.16, 0.6), 0.04, 0.04);
}

void playTriangle(QPainter& p, const QColor& ink)
{
    QPainterPath path;
    path.moveTo(0.3, 0.18);
    path.lineTo(0.8, 0.5);
    path.lineTo(0.3, 0.82);
    path.closeSubpath();
    // The thin outline in the same ink rounds the triangle's corners and makes it 0.02 larger on
    // each side.
    p.setPen(line(ink, 0.04));
    p.setBrush(ink);
    p.drawPath(path);
}

void stopSquare(QPainter& p, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(0.25, 0.25, 0.5, 0.5), 0.06, 0.06);
}

void fullScreenCorners(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink));
    p.setBrush(Qt::NoBrush);
    // Each corner is a polyline from arm end to vertex to arm end. The vertices lie at 0.18 and
    // 0.82, and the arms are 0.22 long, so the top left one runs from (0.18, 0.40) through (0.18,
    // 0.18) to (0.40, 0.18).
    const qreal a = 0.18, b = 0.82, l = 0.22;
    p.drawPolyline(QPolygonF({{a, a + l}, {a, a}, {a + l, a}}));
    p.drawPolyline(QPolygonF({{b - l, a}, {b, a}, {b, a + l}}));
    p.drawPolyline(QPolygonF({{b, b - l}, {b, b}, {b - l, b}}));
    p.drawPolyline(QPolygonF({{a + l, b}, {a, b}, {a, b - l}}));
}

// The corners turned inwards: leave full screen.
void fullScreenExitCorners(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink));
    p.setBrush(Qt::NoBrush);
    // Here the vertices sit near the middle and the arms point outwards. They end at 0.4 - 0.22 =
    // 0.18 and 0.6 + 0.22 = 0.82, the same extent as fullScreenCorners, so swapping the two
    // pictures doesn't change their size.
    const qreal a = 0.4, b = 0.6, l = 0.22;
    p.drawPolyline(QPolygonF({{a - l, a}, {a, a}, {a, a - l}}));
    p.drawPolyline(QPolygonF({{b, a - l}, {b, a}, {b + l, a}}));
    p.drawPolyline(QPolygonF({{b + l, b}, {b, b}, {b, b + l}}));
    p.drawPolyline(QPolygonF({{a, b + l}, {a, b}, {a - l, b}}));
}

void videoCamera(QPainter& p, const QColor& ink, bool crossed)
{
    p.setPen(line(ink, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.12, 0.3, 0.5, 0.4), 0.07, 0.07);
    p.drawPolygon(QPolygonF({{0.62, 0.45}, {0.86, 0.32}, {0.86, 0.68}, {0.62, 0.55}}));
    if (crossed)
        p.drawLine(QPointF(0.14, 0.16), QPointF(0.86, 0.84));
}

void fileUp(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({{0.24, 0.12}, {0.58, 0.12}, {0.76, 0.3}, {0.76, 0.88}, {0.24, 0.88}}));
    p.drawLine(QPointF(0.5, 0.74), QPointF(0.5, 0.42));
    p.drawPolyline(QPolygonF({{0.38, 0.54}, {0.5, 0.42}, {0.62, 0.54}}));
}

void powerSymbol(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink, 0.09));
    p.setBrush(Qt::NoBrush);
    // QPainter takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 120 degrees and running 300 ends at 60, which leaves a gap of 60 degrees around
    // the top for the upright stroke.
    p.drawArc(QRectF(0.2, 0.22, 0.6, 0.6), 120 * 16, 300 * 16);
    p.drawLine(QPointF(0.5, 0.14), QPointF(0.5, 0.48));
}

void gear(QPainter& p, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The teeth are drawn around the origin, so the centre is moved there first. The eight turns
    // of 45 degrees add up to a full circle, but the shift remains until restore(), and the ring
    // below uses unit-square coordinates again.
    p.save();
    p.translate(0.5, 0.5);
    for (int i = 0; i < 8; ++i) {
        // A tooth spans 0.2 to 0.4 from the centre. The ring's outer radius of 0.27 overlaps its
        // foot, so no gap shows, and the hole's radius of 0.11 stays clear of it.
        p.drawRoundedRect(QRectF(-0.07, -0.4, 0.14, 0.2), 0.03, 0.03);
        p.rotate(45);
    }
    p.restore();
    QPainterPath ring;
    ring.addEllipse(QPointF(0.5, 0.5), 0.27, 0.27);
    ring.addEllipse(QPointF(0.5, 0.5), 0.11, 0.11); // the hole (odd-even fill)
    p.drawPath(ring);
}

// Three rising bars, `lit` of them in the level's colour.
void signalBars(QPainter& p, int lit, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // The heights are 0.25, 0.5 and 0.75, all standing on the line y = 0.85. With `lit` at 2
        // the first two bars take the level's colour and the third the disabled grey.
        const qreal height = 0.25 + 0.25 * i;
        p.setBrush(i < lit ? colour : kDisabledInk);
        p.drawRoundedRect(QRectF(0.16 + 0.26 * i, 0.85 - height, 0.18, height), 0.03, 0.03);
    }
}

// A chevron pointing down (the history below the list opens) or up (it closes).
void chevron(QPainter& p, const QColor& ink, bool down)
{
    p.setPen(line(ink, 0.1));
    p.setBrush(Qt::NoBrush);
    const qreal tip = down ? 0.66 : 0.34, ends = down ? 0.38 : 0.62;
    p.drawPolyline(QPolygonF({{0.24, ends}, {0.5, tip}, {0.76, ends}}));
}

// A circular arrow: search again.
void refreshArrow(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink, 0.08));
    p.setBrush(Qt::NoBrush);
    // The arc runs counter-clockwise from 60 to 350 degrees, leaving the right-hand side open. The
    // filled triangle below sits on its 60 degree end, near (0.65, 0.24), as the arrow's head.
    p.drawArc(QRectF(0.2, 0.2, 0.6, 0.6), 60 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({{0.56, 0.08}, {0.78, 0.24}, {0.54, 0.34}}));
}

// One entry of the table. `pressed` and `disabled` only choose the ink handed to the glyph, so a
// glyph that ignores its ink keeps its own colours in every state.
struct Picture {
    Glyph glyph;
    bool pressed = false;  // the pressed variant: drawn in the highlight ink
    bool disabled = false; // drawn in the disabled ink whatever the button's state
};

const std::map<QString, Picture>& pictures()
{
    // Built once, on the first call, and constant afterwards. Entries that leave out the flags get
    // false for both. The disconnect and signal glyphs ignore the ink they are given, so they look
    // the same on a disabled button. A pressed name is an entry of its own, usually with the same
    // glyph and the flag set.
    static const std::map<QString, Picture> table = {
        {QStringLiteral("ic_share_pause_normal"), {pauseBars}},
        {QStringLiteral("ic_share_pause_pressed"), {pauseBars, true}},
        {QStringLiteral("ic_share_play_normal"), {playTriangle}},
        {QStringLiteral("ic_share_play_pressed"), {playTriangle, true}},
        {QStringLiteral("ic_share_stop"), {stopSquare}},
        {QStringLiteral("ic_share_file"), {fileUp}},
        {QStringLiteral("ic_main_control_screen_full_normal"), {fullScreenCorners}},
        {QStringLiteral("ic_main_control_screen_full_pressed"), {fullScreenCorners, true}},
        {QStringLiteral("connected_control_cancel_full_btn_normal"), {fullScreenExitCorners}},
        {QStringLiteral("connected_control_cancel_full_btn_pressed"), {fullScreenExitCorners, true}},
        {QStringLiteral("ic_camera_open"), {[](QPainter& p, const QColor& ink) { videoCamera(p, ink, false); }}},
        {QStringLiteral("ic_camera_close"), {[](QPainter& p, const QColor& ink) { videoCamera(p, ink, true); }}},
        {QStringLiteral("ic_camera_disable"), {[](QPainter& p, const QColor& ink) { videoCamera(p, ink, true); }, false, true}},
        {QStringLiteral("ic_setting"), {gear}},
        {QStringLiteral("ic_disconnect"), {[](QPainter& p, const QColor&) { powerSymbol(p, kRed); }}},
        {QStringLiteral("ic_signal_green"), {[](QPainter& p, const QColor&) { signalBars(p, 3, QColor(67, 160, 71)); }}},
        {QStringLiteral("ic_signal_yellow"), {[](QPainter& p, const QColor&) { signalBars(p, 2, QColor(251, 192, 45)); }}},
        {QStringLiteral("ic_signal_red"), {[](QPainter& p, const QColor&) { signalBars(p, 1, kRed); }}},
        {QStringLiteral("ic_historyDevice_down_normal"), {[](QPainter& p, const QColor& ink) { chevron(p, ink, true); }}},
        {QStringLiteral("ic_historyDevice_down_pressed"), {[](QPainter& p, const QColor& ink) { chevron(p, ink, true); }, true}},
        {QStringLiteral("ic_historyDevice_up_normal"), {[](QPainter& p, const QColor& ink) { chevron(p, ink, false); }}},
        {QStringLiteral("ic_historyDevice_up_pressed"), {[](QPainter& p, const QColor& ink) { chevron(p, ink, false); }, true}},
        {QStringLiteral("ic_list_refresh_normal"), {refreshArrow}},
        {QStringLiteral("ic_list_refresh_pressed"), {refreshArrow, true}},
    };
    return table;
}

// Paints a table entry afresh at whatever size QIcon asks for. It holds its own copy of the
// Picture, so it doesn't depend on the table.
class LineIconEngine : public QIconEngine {
public:
    explicit LineIconEngine(Picture picture) : picture_(std::move(picture)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Disabled wins over pressed, and pressed over the normal ink. The on/off state is
        // ignored, and the active and selected modes look like the normal one.
        const QColor ink = picture_.disabled || mode == QIcon::Disabled ? kDisabledInk
                           : picture_.pressed                           ? kPressedInk
                                                                        : kInk;
        // The largest centred square is used, so the picture is never stretched: a rectangle of 48
        // by 24 gives a side of 24 and a shift of 12 to the right.
        const qreal side = qMin(rect.width(), rect.height());
        // Glyphs change the pen and the brush without putting them back. This pair restores them,
        // along with the scale, for whoever owns the painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side, side);
        picture_.glyph(*painter, ink);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined, so it is cleared before the glyph paints over part
        // of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon calls this when a shared icon has to detach; the caller owns the new engine.
    QIconEngine* clone() const override { return new LineIconEngine(picture_); }

private:
    Picture picture_;
};

} // namespace

QIcon namedIcon(const QString& name)
{
    const auto& table = pictures();
    const auto it = table.find(name);
    // The QIcon takes ownership of the engine, so nothing else may delete or keep it.
    return it == table.end() ? QIcon() : QIcon(new LineIconEngine(it->second));
}

void setNamedImage(QWidget* view, const QString& image, const QString& pressed)
{
    if (!view)
        return;
    // The names are stored before the kind of widget is checked, so a view that is neither a
    // button nor a label still carries them. Leaving out `pressed` clears the alternate name of an
    // earlier call.
    view->setProperty("image", image);
    view->setProperty("alternateImage", pressed);
    // Three fifths of the shorter side, but at least 16: a view of 40 by 30 gets 18, one of 20 by
    // 20 would get 12 and is raised to 16. The size is taken at this moment, so a view resized
    // later needs another call.
    const int side = qMax(16, qMin(view->width(), view->height()) * 3 / 5);
    if (auto* button = qobject_cast<QAbstractButton*>(view)) {
        button->setIcon(namedIcon(image));
        button->setIconSize(QSize(side, side));
        // While held down a button shows its pressed picture, if it has one, and its own again
        // when let go; the names are read at that moment, so a later change of them counts.
        if (!button->property("namedImageSwaps").toBool()) {
            // This mark keeps repeated calls on one button from adding a further pair of
            // connections each time.
            button->setProperty("namedImageSwaps", true);
            // The button is also the connection's context, so the handler goes away with it and
            // the captured pointer can't outlive it.
            QObject::connect(button, &QAbstractButton::pressed, button, [button] {
                const QString alternate = button->property("alternateImage").toString();
                if (!alternate.isEmpty())
                    button->setIcon(namedIcon(alternate));
            });
            QObject::connect(button, &QAbstractButton::released, button, [button] {
                button->setIcon(namedIcon(button->property("image").toString()));
            });
        }
    } else if (auto* label = qobject_cast<QLabel*>(view)) {
        const QIcon icon = namedIcon(image);
        label->setAlignment(Qt::AlignCenter);
        // An unknown name clears the label instead of leaving the previous picture on it.
        label->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(side, side)));
    }
}

} // namespace quorix
