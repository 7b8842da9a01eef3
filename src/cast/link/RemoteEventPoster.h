#pragma once
// Turns the receiver's remote-control records into input on this computer: keys, typed characters,
// pointer moves (relative, or absolute in 1/11000 of the screen), buttons and scrolling. Two-part
// records (a move's x and y, a scroll's two axes) pair the current record with the one before it.
// Relative moves stay on the screens; the keyboard-viewer key posts "toggleKeyboardViewer".
#include "protocol/RemoteEvent.h"

#include "base/TaskRunner.h"

#include <QByteArray>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace quorix {

namespace platform {
class InputInjector;
}

class RemoteEventPoster {
public:
    static constexpr std::int32_t kKeyboardViewerKey = 65476;
    static constexpr std::int32_t kPercentScale = 11000;
    static constexpr qint64 kKeyboardViewerRepeatMs = 350;

    // `castExtendDisplay`: the cast shows the extended virtual display, whose bounds come from
    // the display identifier. The keyboard-viewer toggle reads the time from `timing`.
    RemoteEventPoster(std::shared_ptr<platform::InputInjector> injector, bool castExtendDisplay,
                      std::int64_t virtualDisplayId, const Timing& timing);

    // Acts on a record, then remembers it as the one before the next.
    void post(const RemoteEvent& event);
    // Remembers a record without acting on it (its type becomes 0: nothing pairs with it).
    void skip(const RemoteEvent& event);

    const RemoteEvent& prevevent() const { return prevevent_; }
    QPointF truePoint() const { return truePoint_; }

    void keyDown(const RemoteEvent& e);
    void keyUp(const RemoteEvent& e);
    void mouseDown(const RemoteEvent& e);
    void mouseUp(const RemoteEvent& e);
    void mouseMove(const RemoteEvent& x, const RemoteEvent& y);
    void mouseMovePercent(const RemoteEvent& x, const RemoteEvent& y);
    void scrollWheel(const RemoteEvent& horizontal, const RemoteEvent& vertical);
    void simulateKeyWithUnichar(const RemoteEvent& e);

    QPointF getMousePointWithDelta(std::int32_t dx, std::int32_t dy);
    QPointF getMousePointWithPercent(std::int32_t px, std::int32_t py);
    QPointF getVirtualMousePointWithPercent(std::int32_t px, std::int32_t py);
    void prepareTables();

private:
    void toggleKeyboardViewer();

    std::shared_ptr<platform::InputInjector> injector_;
    bool isCastSourceExtendDisplay_;
    std::int64_t virtualDisplayId_;
    QByteArray currentKeyboardLayout_;
    struct KeyStroke {
        std::uint16_t key;
        std::uint8_t modifiers;
    };
    // The key, and the modifiers held with it, that type each character of the current layout:
    // a few hundred entries at most (128 keys in four modifier states), made when the first
    // character arrives and again when the layout changes.
    std::unordered_map<char16_t, KeyStroke> keyForChar_;
    RemoteEvent prevevent_;
    bool mouse1Clicked_ = false;
    bool mouse2Clicked_ = false;
    bool mouse3Clicked_ = false;
    qint64 curTime_ = 0;
    QPointF truePoint_;
    Clock* clock_;
};

} // namespace quorix
