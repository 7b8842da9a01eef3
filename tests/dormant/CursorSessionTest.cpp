// The cursor position sender: its datagrams, its pace on a fake clock, and the X11 source on an
// Xvfb screen of the test's own.
#include "dormant/cast/cursor/CursorSession.h"

#include "platform/testing/FakeTiming.h"
#include "dormant/protocol/CursorDatagram.h"
#include "PrivateXServer.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace quorix;
using namespace std::chrono_literals;
using quorix::test::FakeTiming;
using quorix::test::waitUntil;

namespace {

// A cursor the test moves and hides by hand. It counts the visibility queries, which shows how
// often the sender wakes up.
class FakeCursor : public platform::CursorSource {
public:
    QSizeF referenceScreenSize() override { return screen; }
    std::optional<QPointF> mouseLocation() override { return point; }
    bool isCursorVisible() override
    {
        ++visibilityReads;
        return visible;
    }
    QSizeF screen {1440, 900};
    QPointF point;
    bool visible = true;
    int visibilityReads = 0;
};

// A real UDP socket on the loopback that keeps each datagram it gets. Port 0 lets the system pick
// a free port, which port() then reports.
struct Receiver {
    Receiver()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            // Qt does not emit readyRead again while a datagram is left unread, so one signal has
            // to empty the queue.
            while (socket.hasPendingDatagrams())
                datagrams.push_back(socket.receiveDatagram().data());
        });
    }
    quint16 port() const { return socket.localPort(); }
    QUdpSocket socket;
    std::vector<QByteArray> datagrams;
};

// Copying the bytes avoids an unaligned read. The value comes out in the host's byte order, so it
// is little-endian on a little-endian host.
std::int32_t le32(const QByteArray& d, int at)
{
    std::int32_t v = 0;
    std::memcpy(&v, d.constData() + at, 4);
    return v;
}

} // namespace

TEST(CursorDatagram, LayoutAndScaling)
{
    // Byte 4 holds the visibility, bytes 8 to 11 x and bytes 12 to 15 y, with 960 = 0x03c0 stored
    // low byte first. The rest up to 32 is zero.
    const QByteArray d = cursor_datagram::build(true, 960, 540);
    ASSERT_EQ(d.size(), 32);
    EXPECT_EQ(d.left(8).toHex(' '), QByteArray("29 29 00 00 01 00 00 00"));
    EXPECT_EQ(d.mid(8, 4).toHex(' '), QByteArray("c0 03 00 00"));
    EXPECT_EQ(d.mid(16), QByteArray(16, '\0'));
    EXPECT_EQ(cursor_datagram::build(false, -3, 0)[4], 0);
    EXPECT_EQ(le32(cursor_datagram::build(false, -3, 0), 8), -3);

    struct Case {
        double p, side;
        int ref;
        std::int32_t expected;
    };
    // The result is p * ref / side plus a half, cut towards zero: 1439 * 1920 / 1440 = 1918.67
    // gives 1919, but -133.33 + 0.5 = -132.83 gives -132. Points off the screen are not clamped,
    // and a side of 0 gives 0 instead of dividing.
    for (const Case& c : std::vector<Case> {{720, 1440, 1920, 960}, {450, 900, 1080, 540}, {0, 1440, 1920, 0},
                                            {1439, 1440, 1920, 1919}, {899, 900, 1080, 1079},
                                            {-100, 1440, 1920, -132}, {2000, 1440, 1920, 2667}, {5, 0, 1920, 0}})
        EXPECT_EQ(cursor_datagram::scale(c.p, c.side, c.ref), c.expected) << c.p << " of " << c.side;
}

TEST(CursorSession, SendsTheSampledPointAtMostEvery16ms)
{
    FakeTiming timing;
    auto cursor = std::make_shared<FakeCursor>();
    cursor->point = QPointF(720, 450);
    Receiver receiver;
    CursorSession::Environment env;
    env.cursor = cursor;
    // Sampler and sender share one fake clock, so a single advance() drives both.
    env.sampling = timing.timing();
    env.sending = timing.timing();
    auto session = CursorSession::create(QStringLiteral("127.0.0.1"), receiver.port(), env);
    EXPECT_EQ(session->screenWidth(), 1440);
    EXPECT_EQ(session->screenHeight(), 900);
    session->start();
    timing.runUntilIdle();
    EXPECT_EQ(session->datagramsSent(), 0u); // the first slot is 16 ms after creation
    timing.advance(16ms);
    ASSERT_EQ(session->datagramsSent(), 1u);
    // The clock is fake but the socket is real, so the arrival has to be waited for even though
    // the datagram is already counted as sent.
    ASSERT_TRUE(waitUntil([&] { return receiver.datagrams.size() == 1; }));
    EXPECT_EQ(le32(receiver.datagrams[0], 8), 960);
    EXPECT_EQ(le32(receiver.datagrams[0], 12), 540);
    EXPECT_EQ(receiver.datagrams[0][4], 1);

    // Hidden: byte 4 is 0 and the position stays the last one sampled.
    cursor->visible = false;
    timing.advance(16ms);
    ASSERT_TRUE(waitUntil([&] { return receiver.datagrams.size() == 2; }));
    EXPECT_EQ(receiver.datagrams[1][4], 0);
    EXPECT_EQ(le32(receiver.datagrams[1], 8), 960);

    // Ten seconds: at most 626 datagrams, and the sender sleeps between them (one pass per slot).
    const int readsBefore = cursor->visibilityReads;
    const auto sentBefore = session->datagramsSent();
    timing.advance(10s);
    const auto sent = session->datagramsSent() - sentBefore;
    // 10 s / 16 ms = 625 slots, plus one for a slot on the edge of the interval.
    EXPECT_LE(sent, 626u);
    EXPECT_GE(sent, 620u);
    // One visibility query per datagram: a sender that polled between its slots would read more
    // often than it sends.
    EXPECT_EQ(cursor->visibilityReads - readsBefore, int(sent));
    EXPECT_LE(timing.runner().pendingCount(), 2u); // the sampler and the next slot, nothing piling up

    // After stop nothing follows.
    session->stop();
    const auto atStop = session->datagramsSent();
    timing.advance(1s);
    EXPECT_EQ(session->datagramsSent(), atStop);
    // An empty queue shows that stop() ends the sampler's timer as well as the sender's.
    EXPECT_EQ(timing.runner().pendingCount(), 0u);
}

TEST(CursorSession, XfixesCursorOnAnXvfbScreen)
{
    quorix::test::PrivateXServer x(QSize(1440, 900));
    if (x.display().isEmpty())
        GTEST_SKIP() << "no Xvfb";
    QString error;
    auto source = platform::openX11CursorSource(x.display(), &error);
    ASSERT_TRUE(source) << error.toStdString();
    EXPECT_EQ(source->referenceScreenSize(), QSizeF(1440, 900));

    // Put the pointer at (720, 450) from the top-left, as X counts.
    const QByteArray name = x.display().toLocal8Bit();
    xcb_connection_t* conn = xcb_connect(name.constData(), nullptr);
    // xcb_connect() returns a connection object even when it fails, so the error has to be asked
    // for.
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    xcb_warp_pointer(conn, XCB_NONE, screen->root, 0, 0, 0, 0, 720, 450);
    // xcb only buffers requests, and without the flush the pointer would not move while the test
    // waits.
    xcb_flush(conn);
    ASSERT_TRUE(waitUntil([&] { return source->mouseLocation() == QPointF(720, 450); }, 2000));
    xcb_warp_pointer(conn, XCB_NONE, screen->root, 0, 0, 0, 0, 100, 800);
    xcb_flush(conn);
    // y is counted from the bottom: 900 - 800 = 100. The centre used before reads 450 either way
    // and could not show this.
    ASSERT_TRUE(waitUntil([&] { return source->mouseLocation() == QPointF(100, 100); }, 2000)); // from the bottom
    // Back to the centre, which the session below has to scale to 960 and 540.
    xcb_warp_pointer(conn, XCB_NONE, screen->root, 0, 0, 0, 0, 720, 450);
    xcb_flush(conn);
    EXPECT_TRUE(source->isCursorVisible());

    FakeTiming timing;
    Receiver receiver;
    CursorSession::Environment env;
    env.cursor = source;
    env.sampling = timing.timing();
    env.sending = timing.timing();
    auto session = CursorSession::create(QStringLiteral("127.0.0.1"), receiver.port(), env);
    session->start();
    // 20 ms takes the clock past the first slot, 16 ms after creation.
    timing.advance(20ms);
    ASSERT_TRUE(waitUntil([&] { return !receiver.datagrams.empty(); }));
    EXPECT_EQ(le32(receiver.datagrams[0], 8), 960);
    EXPECT_EQ(le32(receiver.datagrams[0], 12), 540);
    EXPECT_EQ(receiver.datagrams[0][4], 1);

    // A fully transparent cursor counts as hidden.
    const xcb_pixmap_t pixmap = xcb_generate_id(conn);
    xcb_create_pixmap(conn, 1, pixmap, screen->root, 1, 1);
    const xcb_cursor_t blank = xcb_generate_id(conn);
    xcb_create_cursor(conn, blank, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t value = blank;
    // The root window's cursor shows wherever no window with its own cursor lies under the
    // pointer, and on this screen the pointer rests on the root.
    xcb_change_window_attributes(conn, screen->root, XCB_CW_CURSOR, &value);
    xcb_flush(conn);
    EXPECT_TRUE(waitUntil([&] { return !source->isCursorVisible(); }, 2000));
    session->stop();
    xcb_disconnect(conn);
}
