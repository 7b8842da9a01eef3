#pragma once
// What every input injector of this computer shares about the receiver's keys and wheel: the Linux
// input key (evdev code) at each of the receiver's virtual key codes, the wheel steps of a scroll,
// and a keymap's reading of those keys (the character and the keysym each key gives with shift
// and option held).
#include <QByteArray>

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>

namespace quorix::platform {

// The evdev code of a virtual key code (0-127); 0 where this computer has no such key.
std::uint16_t evdevOfVirtualKey(std::uint16_t virtualKey);

// The wheel steps of a scroll of `amount` pixels: one per ten pixels, at least one, at most twenty,
// with the amount's sign; 0 for 0.
int wheelSteps(int amount);

// A keymap (and its active layout) read for the receiver's keys. Owns its keymap.
class XkbKeys {
public:
    XkbKeys() = default;
    ~XkbKeys();
    XkbKeys(const XkbKeys&) = delete;
    XkbKeys& operator=(const XkbKeys&) = delete;

    // Takes `keymap` (null clears); `group` is the active layout. Returns false when it is null.
    bool reset(xkb_keymap* keymap, xkb_layout_index_t group);
    bool isLoaded() const { return keymap_ != nullptr; }
    // Names the keymap and layout: equal names translate alike. Empty without a keymap.
    const QByteArray& name() const { return name_; }

    // The keymap's code of a virtual key (evdev + 8); 0 where there is none.
    xkb_keycode_t keycodeOf(std::uint16_t virtualKey) const;
    // The one UTF-16 unit the key types with these modifiers (KeyModifier bits).
    std::optional<char16_t> translate(std::uint16_t virtualKey, unsigned modifiers) const;
    // The keysym the key gives with these modifiers; XKB_KEY_NoSymbol where it gives none.
    xkb_keysym_t keysym(std::uint16_t virtualKey, unsigned modifiers) const;
    // The first key whose plain level carries the keysym; 0 where none does.
    xkb_keycode_t keyWithSym(xkb_keysym_t wanted) const;

private:
    // Sets the scratch state to the modifiers; false when the keymap lacks one of them.
    bool applyModifiers(unsigned modifiers) const;

    xkb_keymap* keymap_ = nullptr;
    xkb_state* scratch_ = nullptr;
    xkb_layout_index_t group_ = 0;
    xkb_mod_index_t shiftMod_ = XKB_MOD_INVALID;
    xkb_mod_index_t levelThreeMod_ = XKB_MOD_INVALID;
    QByteArray name_;
};

} // namespace quorix::platform
