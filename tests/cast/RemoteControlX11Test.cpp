// Remote control on a real X server (a private Xvfb): the receiver's records move this computer's
// pointer through XTest, clamped to the screen, only while the cast is not paused; the key layout
// is read through xkbcommon, and a typed character reaches the focused window as its key.
#include "cast/link/RemoteController.h"
#include "cast/link/RemoteEventPoster.h"
#include "model/QuorixGlobal.h"
#include "platform/api/InputInjector.h"
#include "platform/api/PermissionStore.h"
#include "PrivateXServer.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace quorix;
using quorix::test::PrivateXServer;
using quorix::test::waitUntil;

namespace {

QByteArray record(quint32 type, qint32 value)
{
    QByteArray r(16, '\0');
    qToBigEndian<quint32>(type, r.data());
    qToBigEndian<qint32>(value, r.data() + 4);
    return r;
}

bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
}

} // namespace

TEST(RemoteControlX11, RecordsMoveThePointerOnTheScreen)
{
    PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    std::shared_ptr<platform::InputInjector> injector = platform::openX11InputInjector(x.display());
    std::shared_ptr<platform::InputInjector> observer = platform::openX11InputInjector(x.display());
    ASSERT_TRUE(injector && observer);
    ASSERT_FALSE(injector->displays().empty());
    EXPECT_EQ(injector->displays().front(), QRectF(0, 0, 1280, 800));

    // The layout the server starts with (US): key 0 is 'a', with shift 'A'; key 36 is Return.
    EXPECT_FALSE(injector->currentKeyboardLayout().isEmpty());
    EXPECT_EQ(injector->translateKey(0, platform::NoModifier), std::optional<char16_t>(u'a'));
    EXPECT_EQ(injector->translateKey(0, platform::ShiftModifier), std::optional<char16_t>(u'A'));
    EXPECT_EQ(injector->translateKey(36, platform::NoModifier), std::optional<char16_t>(u'\r'));
    EXPECT_EQ(injector->translateKey(63, platform::NoModifier), std::nullopt); // no Fn key here

    platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, true);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RemoteController controller(nullptr, QStringLiteral("127.0.0.1"), Timing::main(), injector);
    controller.setPort(server.serverPort());
    controller.startController();
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    const auto send = [&](const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
    };
    const auto pointerAt = [&](QPointF want) {
        return waitUntil([&] { return near(observer->pointerPosition(), want); }, 3000);
    };

    send(record(8, 5500) + record(9, 5500));
    EXPECT_TRUE(pointerAt({640, 400})) << observer->pointerPosition().x() << "," << observer->pointerPosition().y();
    send(record(6, 10) + record(7, 20));
    EXPECT_TRUE(pointerAt({650, 420}));
    send(record(6, 5000) + record(7, -5000));
    EXPECT_TRUE(pointerAt({1279, 0}));

    // Records are handled one after another as they are read: once a record of no meaning behind
    // the move has been read, the move has been handled (or dropped).
    const QByteArray moveThenNothing = record(8, 5500) + record(9, 5500) + record(0, 0);
    QuorixGlobal::setIsPauseCast(true);
    const std::uint64_t before = controller.recordsRead();
    send(moveThenNothing);
    ASSERT_TRUE(waitUntil([&] { return controller.recordsRead() == before + 3; }));
    EXPECT_TRUE(near(observer->pointerPosition(), {1279, 0}));
    QuorixGlobal::setIsPauseCast(false);

    platform::PermissionStore::shared().setGranted(platform::Permission::Accessibility, false);
    send(moveThenNothing);
    ASSERT_TRUE(waitUntil([&] { return controller.recordsRead() == before + 6; }));
    EXPECT_TRUE(near(observer->pointerPosition(), {1279, 0}));
    controller.stopController();
}

TEST(RemoteControlX11, NoDisplayGivesNoInjector)
{
    EXPECT_EQ(platform::openX11InputInjector(QStringLiteral(":1999")), nullptr);
}

TEST(RemoteControlX11, ATypedCharacterReachesTheFocusedWindow)
{
    PrivateXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    std::shared_ptr<platform::InputInjector> injector = platform::openX11InputInjector(x.display());
    ASSERT_TRUE(injector);

    // A window of the test's own with the keyboard focus, listening for keys.
    const QByteArray name = x.display().toLocal8Bit();
    xcb_connection_t* conn = xcb_connect(name.constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(conn, window);
    xcb_flush(conn);
    // The focus can go to the window once the server shows it.
    ASSERT_TRUE(waitUntil([&] {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }));
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

    RemoteEventPoster poster(injector, false, 0, Timing::main());
    poster.post(RemoteEvent{13, 'A', 0, 0});
    poster.post(RemoteEvent{2, 0, 0, 0}); // key 0 without modifiers
    poster.post(RemoteEvent{1, 0, 0, 0});

    std::vector<std::pair<int, int>> presses; // keycode, shift held
    waitUntil(
        [&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
                if ((e->response_type & 0x7f) == XCB_KEY_PRESS) {
                    auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                    presses.emplace_back(k->detail, (k->state & XCB_MOD_MASK_SHIFT) != 0);
                }
                std::free(e);
            }
            return presses.size() >= 3;
        },
        3000);
    // Shift (50), then A (38) with shift held; then A again without it.
    const std::vector<std::pair<int, int>> expected = {{50, 0}, {38, 1}, {38, 0}};
    EXPECT_EQ(presses, expected);
    xcb_disconnect(conn);
}
