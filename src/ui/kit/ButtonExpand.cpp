/*
 * Sorts mouse presses by the identifier read from the widget at each event: a gear press ends in
 * one delegate call, while other buttons go through QPushButton. Enter and leave events, from
 * gears and ordinary buttons alike, feed a pair of flags shared by all instances, and these decide
 * whether a gear press is reported. Press and release make the same gear test, so QPushButton sees
 * both halves of a click or neither.
 */
#include "ui/kit/ButtonExpand.h"

#include "ui/kit/ViewIdentifier.h"

#include <QMouseEvent>

namespace quorix {
namespace {

bool g_firstPressDone = false;
bool g_pointerInside = false;

} // namespace

ButtonExpand::ButtonExpand(QWidget* parent)
    : QPushButton(parent)
{
}

ButtonExpand::ButtonExpand(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

bool ButtonExpand::firstPressDone() { return g_firstPressDone; }
bool ButtonExpand::pointerInside() { return g_pointerInside; }
void ButtonExpand::resetSharedFlags()
{
    g_firstPressDone = false;
    g_pointerInside = false;
}

bool ButtonExpand::isGearIdentifier(const QString& id)
{
    return id == QLatin1String("searchViewSetButton") || id == QLatin1String("connectViewSetButton")
        || id == QLatin1String("castViewSetButton") || id == QLatin1String("showViewSetButton");
}

bool ButtonExpand::isGear() const
{
    return isGearIdentifier(viewIdentifier(this));
}

void ButtonExpand::mousePressEvent(QMouseEvent* event)
{
    if (!isGear()) {
        QPushButton::mousePressEvent(event); // an ordinary push button: press, release, clicked()
        return;
    }
    event->accept();
    // Once a first press has been taken, a press that follows a leave with no new enter is
    // accepted but not reported.
    if (g_firstPressDone && !g_pointerInside)
        return;
    if (!g_firstPressDone) {
        // The very first press of any expand button is always taken, even before any enter event.
        g_firstPressDone = true;
        g_pointerInside = true;
    }
    // Without a delegate the press is still consumed, and the shared flags have already changed.
    if (!delegate_)
        return;
    const QString id = viewIdentifier(this);
    if (id == QLatin1String("searchViewSetButton"))
        delegate_->searchView_buttonExpand_mouseDownOperator(event);
    else if (id == QLatin1String("connectViewSetButton"))
        delegate_->connectView_buttonExpand_mouseDownOperator(event);
    else if (id == QLatin1String("castViewSetButton"))
        delegate_->castView_buttonExpand_mouseDownOperator(event);
    else if (id == QLatin1String("showViewSetButton"))
        delegate_->showView_buttonExpand_mouseDownOperator(event);
}

void ButtonExpand::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isGear()) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    event->accept(); // a gear button never sends its own action
}

void ButtonExpand::enterEvent(QEnterEvent* event)
{
    g_pointerInside = true;
    QPushButton::enterEvent(event);
}

void ButtonExpand::leaveEvent(QEvent* event)
{
    // This clears the flag for all expand buttons, so after the first press no gear reports until
    // one of them is entered again.
    g_pointerInside = false;
    QPushButton::leaveEvent(event);
}

} // namespace quorix
