/*
 * Draws twelve spokes whose fading tail turns as a timer advances the step, or an evenly faint
 * ring while the timer is stopped.
 */
#include "ui/kit/CircularProgressIndicator.h"

#include <QPainter>

#include <cmath>

namespace quorix {

CircularProgressIndicator::CircularProgressIndicator(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Progress"));
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void CircularProgressIndicator::startAnimation()
{
    timer_.start();
    update();
}

void CircularProgressIndicator::stopAnimation()
{
    timer_.stop();
    update();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2 - 1, inner = outer * 0.5;
    for (int i = 0; i < 12; ++i) {
        // Steps since this spoke was the head: with step_ 3, spoke 3 has age 0 and is opaque,
        // spoke 2 has age 1 and alpha 12/13, spoke 4 has age 11 and alpha 2/13. Adding 12 keeps
        // the operand from going negative.
        const int age = (step_ - i + 12) % 12;
        QColor c(90, 90, 96);
        c.setAlphaF(isAnimating() ? 1.0 - age / 13.0 : 0.35);
        p.setPen(QPen(c, std::max(2.0, side / 12), Qt::SolidLine, Qt::RoundCap));
        // Spokes are 30 degrees apart, and the negated cosine puts spoke 0 at the top.
        const double a = i * M_PI / 6;
        p.drawLine(QPointF(std::sin(a) * inner, -std::cos(a) * inner), QPointF(std::sin(a) * outer, -std::cos(a) * outer));
    }
}

} // namespace quorix
