#include "platform/linux/XkbKeys.h"

#include "platform/api/InputInjector.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quorix::platform {
namespace {

// The Linux input key (evdev code) at each Mac virtual key code; 0 where this computer has none.
constexpr std::array<std::uint16_t, 128> kEvdevOfVirtualKey = {
    30,  31,  32,  33,  35,  34,  44,  45,  46,  47,  86,  48,  16,  17,  18,  19,  // 0-15: A S D F H G Z X C V § B Q W E R
    21,  20,  2,   3,   4,   5,   7,   6,   13,  10,  8,   12,  9,   11,  27,  24,  // 16-31: Y T 1 2 3 4 6 5 = 9 7 - 8 0 ] O
    22,  26,  23,  25,  28,  38,  36,  40,  37,  39,  43,  51,  53,  49,  50,  52,  // 32-47: U [ I P Return L J ' K ; \ , / N M .
    15,  57,  41,  14,  96,  1,   126, 125, 42,  58,  56,  29,  54,  100, 97,  0,   // 48-63: Tab Space ` Backspace Enter Esc Cmd-R Cmd Shift Caps Opt Ctrl Shift-R Opt-R Ctrl-R Fn
    187, 83,  0,   55,  0,   78,  0,   69,  115, 114, 113, 98,  96,  0,   74,  188, // 64-79: F17 KP. - KP* - KP+ - Clear Vol+ Vol- Mute KP/ KPEnter - KP- F18
    189, 117, 82,  79,  80,  81,  75,  76,  77,  71,  190, 72,  73,  124, 89,  95,  // 80-95: F19 KP= KP0-KP7 F20 KP8 KP9 Yen Ro KP,
    63,  64,  65,  61,  66,  67,  0,   87,  0,   183, 0,   186, 184, 0,   68,  127, // 96-111: F5 F6 F7 F3 F8 F9 - F11 - F13 - F16 F14 - F10 Menu
    0,   88,  185, 110, 102, 104, 111, 62,  107, 60,  109, 59,  105, 106, 108, 103, // 112-127: - F12 F15 Help Home PgUp Del F4 End F2 PgDn F1 Left Right Down Up
};

// X keycodes (and xkbcommon's) are evdev codes + 8, at most 255 for the core protocol.
constexpr unsigned kEvdevOffset = 8;
constexpr unsigned kMaxKeycode = 255;

} // namespace

std::uint16_t evdevOfVirtualKey(std::uint16_t virtualKey)
{
    return virtualKey < kEvdevOfVirtualKey.size() ? kEvdevOfVirtualKey[virtualKey] : 0;
}

int wheelSteps(int amount)
{
    if (amount == 0)
        return 0;
    const int steps = amount == INT32_MIN ? 20 : std::clamp(std::abs(amount) / 10, 1, 20);
    return amount > 0 ? steps : -steps;
}

XkbKeys::~XkbKeys()
{
    reset(nullptr, 0);
}

bool XkbKeys::reset(xkb_keymap* keymap, xkb_layout_index_t group)
{
    xkb_state_unref(scratch_);
    xkb_keymap_unref(keymap_);
    scratch_ = nullptr;
    keymap_ = keymap;
    group_ = group;
    name_.clear();
    shiftMod_ = levelThreeMod_ = XKB_MOD_INVALID;
    if (!keymap_)
        return false;
    scratch_ = xkb_state_new(keymap_);
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    name_ = QByteArray::number(qHash(QByteArray(text ? text : "")), 16) + '/' + QByteArray::number(group_);
    std::free(text);
    shiftMod_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    levelThreeMod_ = xkb_keymap_mod_get_index(keymap_, "Mod5");
    return scratch_ != nullptr;
}

xkb_keycode_t XkbKeys::keycodeOf(std::uint16_t virtualKey) const
{
    const unsigned evdev = evdevOfVirtualKey(virtualKey);
    if (evdev == 0 || evdev + kEvdevOffset > kMaxKeycode)
        return 0;
    return evdev + kEvdevOffset;
}

bool XkbKeys::applyModifiers(unsigned modifiers) const
{
    if (!scratch_)
        return false;
    xkb_mod_mask_t mask = 0;
    if (modifiers & ShiftModifier) {
        if (shiftMod_ == XKB_MOD_INVALID)
            return false;
        mask |= 1u << shiftMod_;
    }
    if (modifiers & OptionModifier) {
        if (levelThreeMod_ == XKB_MOD_INVALID)
            return false;
        mask |= 1u << levelThreeMod_;
    }
    xkb_state_update_mask(scratch_, mask, 0, 0, 0, 0, group_);
    return true;
}

std::optional<char16_t> XkbKeys::translate(std::uint16_t virtualKey, unsigned modifiers) const
{
    const xkb_keycode_t key = keycodeOf(virtualKey);
    if (key == 0 || !applyModifiers(modifiers))
        return std::nullopt;
    const std::uint32_t c = xkb_state_key_get_utf32(scratch_, key);
    if (c == 0 || c > 0xFFFF)
        return std::nullopt;
    return char16_t(c);
}

xkb_keysym_t XkbKeys::keysym(std::uint16_t virtualKey, unsigned modifiers) const
{
    const xkb_keycode_t key = keycodeOf(virtualKey);
    if (key == 0 || !applyModifiers(modifiers))
        return XKB_KEY_NoSymbol;
    return xkb_state_key_get_one_sym(scratch_, key);
}

xkb_keycode_t XkbKeys::keyWithSym(xkb_keysym_t wanted) const
{
    if (!keymap_)
        return 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap_); k <= xkb_keymap_max_keycode(keymap_) && k <= kMaxKeycode;
         ++k) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, k, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == wanted)
                return k;
    }
    return 0;
}

} // namespace quorix::platform
