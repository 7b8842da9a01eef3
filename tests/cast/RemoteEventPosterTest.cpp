// What the receiver's remote-control records do on this computer: pairs of records, clamping to
// the screens, buttons, scrolling, keys and typed characters, the keyboard-viewer key.
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "cast/link/RemoteEventPoster.h"
#include "platform/testing/FakeInputInjector.h"
#include "platform/testing/FakeTiming.h"

#include <gtest/gtest.h>

using namespace quorix;
using namespace std::chrono_literals;
using quorix::test::FakeInputInjector;

namespace {

// One row of the table below: the records are posted in order and the injector's log must then
// equal the expected lines.
struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::int32_t>> records;
    QStringList expected;
    bool extended = false;
    bool wide = false; // one screen 40,000 px wide
};

// The last two fields are the same in every record, so nothing tested here can depend on the time
// a record carries.
RemoteEvent rec(std::uint32_t type, std::int32_t value)
{
    return RemoteEvent{type, value, 1, 2};
}

} // namespace

// Absolute values run from 0 to 11000 across the screen: 5500 gives 1280 / 2 = 640 and 800 / 2 =
// 400, while 11000 would give 1280 and is held to 1279. Key codes keep their low 16 bits, so
// 0x10024 is 0x24, key 36. The extended cases fit a display 800 by 600 whose left edge is at 1280:
// 5500 gives 1280 + 400 = 1680, and 11000 is held to 2079. There a relative pair posts the last
// absolute point again and does not shift it by 5.
TEST(RemoteEventPoster, RecordsPostTheirInput)
{
    // The pointer starts at (100, 100) on the 1280x800 main screen; a second screen lies right of it.
    const std::vector<Case> cases = {
        {"relative move pairs 6 with 7", {{6, 10}, {7, 20}}, {"move 110,120"}},
        {"7 without a 6 before it moves nothing", {{7, 20}}, {}},
        {"8, 2, 9: the 9 does not pair", {{8, 5500}, {2, 3}, {9, 5500}}, {"key 3 down mods 0"}},
        {"a key-down followed by an 8 posts nothing more", {{2, 3}, {8, 100}}, {"key 3 down mods 0"}},
        {"absolute move to the centre", {{8, 5500}, {9, 5500}}, {"move 640,400"}},
        {"absolute 11000 lands on the last column and row", {{8, 11000}, {9, 11000}}, {"move 1279,799"}},
        {"absolute values beyond 11000 are held to it", {{8, INT32_MAX}, {9, 20000}}, {"move 1279,799"}},
        {"negative absolute values are held to 0", {{8, -5}, {9, INT32_MIN}}, {"move 0,0"}},
        {"absolute (0, 0) stays at the pointer", {{8, 0}, {9, 0}}, {"move 100,100"}},
        {"relative move onto the second screen goes there", {{6, 1500}, {7, 0}}, {"move 1600,100"}},
        {"off every screen at the bottom stops at the last row", {{6, 0}, {7, 5000}}, {"move 100,799"}},
        {"off the left and top stops at the edges", {{6, -500}, {7, -500}}, {"move 0,0"}},
        {"14 then 10 scrolls both axes, signs inverted", {{14, 3}, {10, -5}}, {"scroll 5,-3"}},
        {"10 alone scrolls vertically", {{10, 4}}, {"scroll -4,0"}},
        {"both amounts 0 post nothing", {{14, 0}, {10, 0}}, {}},
        {"0x0201 is a right-button down", {{5, 0x0201}, {4, 1}}, {"button 1 down at 100,100", "button 1 up at 100,100"}},
        {"button numbers above 1 are the other button", {{5, 7}}, {"button 2 down at 100,100"}},
        {"key up and key down with the low 16 bits", {{2, 0x10024}, {1, 36}}, {"key 36 down mods 0", "key 36 up mods 0"}},
        {"a key-down of the viewer key is an ordinary key", {{2, 65476}}, {"key 65476 down mods 0"}},
        {"'A' types key 0 with shift", {{13, 'A'}}, {"key 0 down mods 1", "key 0 up mods 1"}},
        {"'\u00e5' types key 0 with option", {{13, 0xe5}}, {"key 0 down mods 2", "key 0 up mods 2"}},
        {"a line feed with no key of its own types key 52", {{13, 10}}, {"key 52 down mods 0", "key 52 up mods 0"}},
        {"a character the layout lacks is ignored", {{13, 'z'}}, {}},
        {"characters outside 0-65535 beep", {{13, 70000}, {13, -1}}, {"beep", "beep"}},
        {"unknown types do nothing", {{0, 1}, {3, 1}, {11, 1}, {12, 1}, {15, 1}, {99, 1}}, {}},
        {"a screen wider than 11,000 px: the far edge", {{8, 11000}, {9, 5500}}, {"move 39999,1080"}, false, true},
        {"a screen wider than 11,000 px: the largest value", {{8, INT32_MAX}, {9, INT32_MAX}}, {"move 39999,2159"}, false, true},
        {"extended display: absolute move within its bounds", {{8, 5500}, {9, 5500}}, {"move 1680,300"}, true},
        {"extended display: a click lands at the last absolute point",
         {{8, 11000}, {9, 0}, {6, 5}, {7, 5}, {5, 0}},
         {"move 2079,0", "move 2079,0", "button 0 down at 2079,0"},
         true},
    };
    // Each case gets a fresh injector and poster, since the previous record and the pointer
    // position would otherwise carry over into the next row.
    for (const Case& c : cases) {
        auto injector = std::make_shared<FakeInputInjector>();
        RemoteEventPoster poster(injector, c.extended, 2, Timing::main());
        // The screens are replaced after the poster is built, so the wide cases pass only if the
        // poster asks for the screens when a record comes and keeps no copy from its construction.
        if (c.wide)
            injector->screens = {QRectF(0, 0, 40000, 2160)};
        for (const auto& [type, value] : c.records)
            poster.post(rec(type, value));
        QStringList expected;
        for (const QString& e : c.expected)
            expected << e;
        // The whole log is compared, so an extra or reordered post fails a case just as a missing
        // one does.
        EXPECT_EQ(injector->posted, expected) << c.name;
    }
}

// A skipped record still becomes the previous one, but with its type set to 0 and its value kept.
// A 9 or 7 that follows then finds no 8 or 6 to pair with.
TEST(RemoteEventPoster, SkippedRecordsPairWithNothing)
{
    auto injector = std::make_shared<FakeInputInjector>();
    RemoteEventPoster poster(injector, false, 0, Timing::main());
    poster.skip(rec(8, 5500));
    poster.post(rec(9, 5500));
    EXPECT_TRUE(injector->posted.isEmpty());
    // A posted record is remembered with its own type, even when it moved nothing.
    EXPECT_EQ(poster.prevevent().type, 9u);
    poster.skip(rec(6, 10));
    EXPECT_EQ(poster.prevevent().type, 0u);
    EXPECT_EQ(poster.prevevent().value, 10);
}

TEST(RemoteEventPoster, KeyTablesAreBuiltOncePerLayout)
{
    auto injector = std::make_shared<FakeInputInjector>();
    RemoteEventPoster poster(injector, false, 0, Timing::main());
    poster.post(rec(13, 'a'));
    poster.post(rec(13, 'A'));
    // One build costs 4 * 128 = 512 translations. The 'A' after the 'a' adds none, so both were
    // looked up in the same tables.
    EXPECT_EQ(injector->translations, 4 * 128);
    injector->layout = "de";
    poster.post(rec(13, 'a'));
    // The next character after the layout change triggers a second build, which brings the total
    // to 1024.
    EXPECT_EQ(injector->translations, 2 * 4 * 128);
    injector->layout.clear(); // no usable layout: characters are ignored
    // The log still holds the keys typed above, so it is emptied before checking that nothing new
    // is posted.
    injector->posted.clear();
    poster.post(rec(13, 'a'));
    EXPECT_TRUE(injector->posted.isEmpty());
}

// Releases of key 65476 come at 0, 200 and 600 ms. The second falls inside the 350 ms and is
// dropped; the third is 400 ms after the dropped one and toggles again. The time is stepped by
// hand, so the test does not sleep. None of the releases may reach the injector as a key.
TEST(RemoteEventPoster, KeyboardViewerRepeatsCloserThan350msToggleOnce)
{
    test::FakeTiming timing;
    auto injector = std::make_shared<FakeInputInjector>();
    RemoteEventPoster poster(injector, false, 0, timing.timing());
    int toggles = 0;
    // Only the address matters: it identifies the observer for removal.
    int owner = 0;
    NotificationCenter::defaultCenter().addObserver(notification::toggleKeyboardViewer, &owner,
                                                    [&](const Notification&) { ++toggles; });
    poster.post(rec(1, 65476));
    timing.advance(200ms);
    poster.post(rec(1, 65476));
    EXPECT_EQ(toggles, 1);
    timing.advance(400ms);
    poster.post(rec(1, 65476));
    EXPECT_EQ(toggles, 2);
    EXPECT_TRUE(injector->posted.isEmpty());
    // The handler refers to a local counter, and the default center outlives this test, so it must
    // be taken out before the function returns.
    NotificationCenter::defaultCenter().removeObserver(&owner);
}
