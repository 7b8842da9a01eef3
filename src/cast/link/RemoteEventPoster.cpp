/*
 * Replays the receiver's records as local input through the injector. post() picks a handler by
 * record type and only then stores the record in prevevent_, which is how the second half of a
 * move or scroll finds its first half. Pointer handlers turn deltas or shares of a display into a
 * screen position; typed characters are looked up in a table built from the current keyboard
 * layout. When the cast shows the extended display, truePoint_ carries the last absolute position
 * over to the button events that follow.
 */
#include "cast/link/RemoteEventPoster.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "platform/api/InputInjector.h"


#include <algorithm>
#include <array>

namespace quorix {
namespace {

using platform::MouseButton;

constexpr std::uint16_t kLineFeedKey = 52;
// Ordered from plain to most modified, because prepareTables keeps the first key it finds for a
// character.
constexpr std::array<unsigned, 4> kModifierStates = {platform::NoModifier, platform::ShiftModifier,
                                                     platform::OptionModifier,
                                                     platform::ShiftModifier | platform::OptionModifier};

// Inside the bounds the way a screen counts its pixels: the right and bottom edges are outside.
bool holds(const QRectF& r, QPointF p)
{
    // A 1920-wide screen starting at 0 holds x = 1919 but not 1920, so a neighbour starting at
    // 1920 never claims the same point.
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}

MouseButton buttonOf(std::int32_t value)
{
    // Just the low byte picks the button: 0x0101 counts as 1, the right button.
    switch (value & 0xFF) {
    case 0: return MouseButton::Left;
    case 1: return MouseButton::Right;
    default: return MouseButton::Other;
    }
}

// The point `part`/11000 along each side of the bounds. A part outside 0..11000 is held to the
// range, and the point to the bounds' last column and row, whatever the receiver sent and however
// wide the screen.
QPointF pointAt(const QRectF& bounds, std::int32_t px, std::int32_t py)
{
    constexpr double scale = RemoteEventPoster::kPercentScale;
    const auto along = [](double start, double length, std::int32_t part) {
        // With a width of 1920 starting at 0, part 5500 gives share 0.5 and x = 960; part 11000
        // gives 1920, which the next line holds to 1919.
        const double share = double(std::clamp<std::int32_t>(part, 0, RemoteEventPoster::kPercentScale)) / scale;
        // The max keeps the upper limit from falling below start on a display less than one unit
        // long; std::clamp needs its limits in order.
        return std::clamp(start + length * share, start, start + std::max(0.0, length - 1.0));
    };
    return {along(bounds.left(), bounds.width(), px), along(bounds.top(), bounds.height(), py)};
}

} // namespace

// Keeps a plain pointer to the clock that timing hands out, so that clock has to outlive the
// poster.
RemoteEventPoster::RemoteEventPoster(std::shared_ptr<platform::InputInjector> injector, bool castExtendDisplay,
                                     std::int64_t virtualDisplayId, const Timing& timing)
    : injector_(std::move(injector)), isCastSourceExtendDisplay_(castExtendDisplay),
      virtualDisplayId_(virtualDisplayId), clock_(&timing.clock())
{
}

void RemoteEventPoster::skip(const RemoteEvent& event)
{
    // Without the zeroed type, a second half posted later would pair with a first half that was
    // dropped: after a skipped 6, a posted 7 moves nothing.
    prevevent_ = event;
    prevevent_.type = 0;
}

void RemoteEventPoster::post(const RemoteEvent& e)
{
    // With no injector nothing is acted on, but the record is still remembered below.
    if (injector_) {
        switch (e.type) {
        case 1:
            if (e.value == kKeyboardViewerKey)
                toggleKeyboardViewer();
            else
                keyUp(e);
            break;
        case 2: keyDown(e); break;
        case 4: mouseUp(e); break;
        case 5: mouseDown(e); break;
        case 7:
            // A y counts only directly after its x; any record in between breaks the pair and the
            // move is dropped.
            if (prevevent_.type == 6)
                mouseMove(prevevent_, e);
            break;
        case 9:
            if (prevevent_.type == 8)
                mouseMovePercent(prevevent_, e);
            break;
        // Unlike a move, a scroll goes ahead without its first half: a default record then takes
        // the horizontal place.
        case 10: scrollWheel(prevevent_.type == 14 ? prevevent_ : RemoteEvent{}, e); break;
        case 13: simulateKeyWithUnichar(e); break;
        default: break; // 6, 8 and 14 wait for their second part; the rest mean nothing
        }
    }
    // Has to come after the switch, since the handlers read the earlier half from prevevent_.
    prevevent_ = e;
}

void RemoteEventPoster::keyDown(const RemoteEvent& e)
{
    injector_->postKey(std::uint16_t(e.value & 0xFFFF), true, platform::NoModifier);
}

void RemoteEventPoster::keyUp(const RemoteEvent& e)
{
    injector_->postKey(std::uint16_t(e.value & 0xFFFF), false, platform::NoModifier);
}

void RemoteEventPoster::mouseDown(const RemoteEvent& e)
{
    const MouseButton button = buttonOf(e.value);
    (button == MouseButton::Left ? mouse1Clicked_ : button == MouseButton::Right ? mouse2Clicked_ : mouse3Clicked_) =
        true;
    // On the extended display the press lands at the last absolute position. Otherwise the zero
    // delta simply reads where the pointer is now.
    injector_->postButton(button, true, isCastSourceExtendDisplay_ ? truePoint_ : getMousePointWithDelta(0, 0));
}

void RemoteEventPoster::mouseUp(const RemoteEvent& e)
{
    const MouseButton button = buttonOf(e.value);
    (button == MouseButton::Left ? mouse1Clicked_ : button == MouseButton::Right ? mouse2Clicked_ : mouse3Clicked_) =
        false;
    injector_->postButton(button, false, isCastSourceExtendDisplay_ ? truePoint_ : getMousePointWithDelta(0, 0));
}

void RemoteEventPoster::mouseMove(const RemoteEvent& x, const RemoteEvent& y)
{
    injector_->movePointer(isCastSourceExtendDisplay_ ? truePoint_ : getMousePointWithDelta(x.value, y.value));
}

void RemoteEventPoster::mouseMovePercent(const RemoteEvent& x, const RemoteEvent& y)
{
    injector_->movePointer(isCastSourceExtendDisplay_ ? getVirtualMousePointWithPercent(x.value, y.value)
                                                      : getMousePointWithPercent(x.value, y.value));
}

void RemoteEventPoster::scrollWheel(const RemoteEvent& horizontal, const RemoteEvent& vertical)
{
    if (horizontal.value == 0 && vertical.value == 0)
        return;
    // The receiver's amounts run opposite to the wheels'. Negating INT_MIN would overflow.
    const auto wheel = [](std::int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; };
    // The vertical amount goes first, although it arrives second: horizontal 0 and vertical 3 post
    // as (-3, 0).
    injector_->postScroll(wheel(vertical.value), wheel(horizontal.value));
}

void RemoteEventPoster::simulateKeyWithUnichar(const RemoteEvent& e)
{
    // The table is keyed by single UTF-16 units, so a character beyond 65535, such as an emoji at
    // 128512, beeps instead of being cut down to a wrong one.
    if (e.value < 0 || e.value >= 65536) {
        injector_->beep();
        return;
    }
    prepareTables();
    // With no readable layout, keyForChar_ may still hold the previous layout's keys; this keeps
    // them from being used.
    if (currentKeyboardLayout_.isEmpty())
        return;
    const auto stroke = keyForChar_.find(char16_t(e.value));
    // A character that no key of this layout produces is dropped without a beep.
    if (stroke == keyForChar_.end())
        return;
    injector_->postKey(stroke->second.key, true, stroke->second.modifiers);
    injector_->postKey(stroke->second.key, false, stroke->second.modifiers);
}

QPointF RemoteEventPoster::getMousePointWithDelta(std::int32_t dx, std::int32_t dy)
{
    const QPointF current = injector_->pointerPosition();
    // The button handlers rely on this to get the pointer's position unchanged, even if it lies on
    // no listed screen.
    if (dx == 0 && dy == 0)
        return current;
    const QPointF p = current + QPointF(dx, dy);
    const std::vector<QRectF> screens = injector_->displays();
    // Checking every screen lets the pointer cross from one to the next.
    if (std::any_of(screens.begin(), screens.end(), [&](const QRectF& r) { return holds(r, p); }))
        return p;
    // With no screens listed, the one-unit box pins the result to the current position. If the
    // pointer is on none of the listed screens, the first one sets the limits.
    QRectF b = screens.empty() ? QRectF(current, QSizeF(1, 1)) : screens.front();
    for (const QRectF& r : screens)
        if (holds(r, current)) {
            b = r;
            break;
        }
    // On a lone 1920-wide screen starting at 0, a pointer at x = 1900 moved by 50 stops at 1919,
    // not 1950.
    return {std::clamp(p.x(), b.left(), b.left() + b.width() - 1), std::clamp(p.y(), b.top(), b.top() + b.height() - 1)};
}

QPointF RemoteEventPoster::getMousePointWithPercent(std::int32_t px, std::int32_t py)
{
    // A pair of zeros leaves the pointer where it is rather than sending it to the corner.
    if (px == 0 && py == 0)
        return injector_->pointerPosition();
    return pointAt(injector_->displays().front(), px, py);
}

QPointF RemoteEventPoster::getVirtualMousePointWithPercent(std::int32_t px, std::int32_t py)
{
    if (px == 0 && py == 0)
        return injector_->pointerPosition();
    const QRectF b = injector_->displayBounds(virtualDisplayId_).value_or(injector_->displays().front());
    // Kept so that the clicks after this move land on the same point. The zero pair above leaves
    // it as it was.
    truePoint_ = pointAt(b, px, py);
    return truePoint_;
}

void RemoteEventPoster::prepareTables()
{
    const QByteArray layout = injector_->currentKeyboardLayout();
    if (layout.isEmpty()) {
        currentKeyboardLayout_.clear();
        return;
    }
    // Runs for each typed character, so an unchanged layout returns here and skips the 512 key
    // translations.
    if (layout == currentKeyboardLayout_)
        return;
    currentKeyboardLayout_ = layout;
    keyForChar_.clear();
    // The first key found for a character types it: the plainest modifier state wins.
    for (const unsigned state : kModifierStates) {
        for (std::uint16_t key = 0; key < 128; ++key) {
            // try_emplace never replaces an entry: a character found on two keys in the same state
            // keeps the lower key code.
            if (const std::optional<char16_t> c = injector_->translateKey(key, state))
                keyForChar_.try_emplace(*c, KeyStroke{key, std::uint8_t(state)});
        }
    }
    // Only fills a gap: a layout that yields a line feed itself keeps its own key.
    keyForChar_.try_emplace(u'\n', KeyStroke{kLineFeedKey, 0});
}

void RemoteEventPoster::toggleKeyboardViewer()
{
    QX_LOGI("Receive notification to toggle KeyboardViewer");
    const auto now = qint64(clock_->secondsSince1970() * 1000.0);
    // A repeat up to and including 350 ms after the last accepted toggle is ignored. Ignored ones
    // leave curTime_ alone, so they don't lengthen the wait.
    if (now - curTime_ <= kKeyboardViewerRepeatMs)
        return;
    curTime_ = now;
    NotificationCenter::defaultCenter().post(notification::toggleKeyboardViewer);
}

} // namespace quorix
