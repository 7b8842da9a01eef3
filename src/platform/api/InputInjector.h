#pragma once
// Input posted into the user's desktop session as though it came from this computer's own mouse
// and keyboard, with what posting needs to know: the screens' bounds, the pointer's place and the
// current keyboard layout's key translation. Positions are global desktop coordinates: origin at
// the top-left corner of the main screen, y growing downwards.
//
// Keys are named by the virtual key codes a receiver sends (the Mac's key numbering, 0-127 for the
// keys of an ordinary keyboard); the injector maps them to this computer's keys.
//
// Some desktops let input in only through a session the user agrees to in the desktop's own
// dialog (a Wayland desktop's portal): such an injector opens it in open(), once the user has
// granted remote control here, and drops what is posted until it is open.
#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix::platform {

enum class MouseButton { Left, Right, Other };

// Modifier states of a typed character.
enum KeyModifier : unsigned { NoModifier = 0, ShiftModifier = 1, OptionModifier = 2 };

// How opening an injector ended.
enum class InjectorOpening {
    Open,        // input goes through
    Refused,     // the user said no in the desktop's dialog (or the desktop refused)
    Unavailable, // the desktop offers no way in (no portal, no remote desktop, a time-out); see the log
};

class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Opens what posting needs; `done` runs once on the main thread, maybe at once.
    virtual void open(std::function<void(InjectorOpening)> done) { done(InjectorOpening::Open); }
    virtual bool isOpen() const { return true; }
    // Ends what open() began; open() may begin afresh later.
    virtual void close() {}
    // True when the desktop asks the user in a dialog of its own each time the injector opens (it
    // cannot remember the choice).
    virtual bool desktopAsksEachTime() const { return false; }

    virtual QPointF pointerPosition() = 0;
    // Every screen's bounds; the main screen first. Never empty.
    virtual std::vector<QRectF> displays() = 0;
    // The bounds of the screen with this identifier, if there is one.
    virtual std::optional<QRectF> displayBounds(std::int64_t displayId) = 0;

    // Moves the pointer (held buttons make it a drag).
    virtual void movePointer(QPointF to) = 0;
    virtual void postButton(MouseButton button, bool down, QPointF at) = 0;
    // Wheel amounts in pixels; positive scrolls up (vertical) or left (horizontal).
    virtual void postScroll(int vertical, int horizontal) = 0;
    // Presses or releases a key; `modifiers` (KeyModifier bits) are held around it.
    virtual void postKey(std::uint16_t virtualKey, bool down, unsigned modifiers) = 0;
    virtual void beep() = 0;

    // Names the layout that translateKey follows; changes whenever the translation may; empty when
    // there is no usable layout.
    virtual QByteArray currentKeyboardLayout() = 0;
    // The one UTF-16 unit the key types with these modifiers in the current layout.
    virtual std::optional<char16_t> translateKey(std::uint16_t virtualKey, unsigned modifiers) = 0;
};

// XTest and xkbcommon on the X display named (default: $DISPLAY). Null, with a log line, when the
// display cannot be opened or lacks the XTest or XKB extension.
std::shared_ptr<InputInjector> openX11InputInjector(const QString& displayName = {});

// The desktop's injector, on the road the screen capture takes: the X11 one on an X11 session, the
// desktop portal's remote desktop on a Wayland one (nothing is asked before open()).
std::shared_ptr<InputInjector> openDesktopInputInjector();

} // namespace quorix::platform
