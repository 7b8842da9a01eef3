#pragma once
// An input injector that records what is posted: one 1280x800 main screen and a second 800x600
// screen to its right, a pointer that moves where it is told, and a small US-like layout
// (key 0 types 'a', with shift 'A', with option 'å'; key 36 types a carriage return).
#include "platform/api/InputInjector.h"

#include <QString>
#include <QStringList>

namespace quorix::test {

class FakeInputInjector : public platform::InputInjector {
public:
    QPointF pointer{100, 100};
    std::vector<QRectF> screens{QRectF(0, 0, 1280, 800), QRectF(1280, 0, 800, 600)};
    QByteArray layout = "us";
    QStringList posted;
    int translations = 0;

    QPointF pointerPosition() override { return pointer; }
    std::vector<QRectF> displays() override { return screens; }
    std::optional<QRectF> displayBounds(std::int64_t id) override
    {
        if (id == 2)
            return screens[1];
        return std::nullopt;
    }
    void movePointer(QPointF to) override
    {
        pointer = to;
        posted << QStringLiteral("move %1,%2").arg(to.x()).arg(to.y());
    }
    void postButton(platform::MouseButton button, bool down, QPointF at) override
    {
        posted << QStringLiteral("button %1 %2 at %3,%4")
                      .arg(int(button))
                      .arg(down ? QStringLiteral("down") : QStringLiteral("up"))
                      .arg(at.x())
                      .arg(at.y());
    }
    void postScroll(int vertical, int horizontal) override
    {
        posted << QStringLiteral("scroll %1,%2").arg(vertical).arg(horizontal);
    }
    void postKey(std::uint16_t key, bool down, unsigned modifiers) override
    {
        posted << QStringLiteral("key %1 %2 mods %3").arg(key).arg(down ? QStringLiteral("down") : QStringLiteral("up")).arg(modifiers);
    }
    void beep() override { posted << QStringLiteral("beep"); }
    QByteArray currentKeyboardLayout() override { return layout; }
    std::optional<char16_t> translateKey(std::uint16_t key, unsigned modifiers) override
    {
        ++translations;
        if (key == 0)
            return modifiers == 0 ? u'a' : modifiers == platform::ShiftModifier ? u'A' : modifiers == platform::OptionModifier ? u'\u00e5' : u'\u00c5';
        if (key == 36 && modifiers == 0)
            return u'\r';
        return std::nullopt;
    }
};

} // namespace quorix::test
