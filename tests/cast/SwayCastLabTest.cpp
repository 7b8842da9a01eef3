// The cast through a real Wayland desktop (route A of the Wayland lab): sway, headless, with
// XWayland inside; the desktop portal with xdg-desktop-portal-wlr as its screen-cast back end;
// PipeWire and WirePlumber; all as the ordinary user the client runs as (PrivateSwayDesktop). The
// client is the cast sender program (quorix-cast-demo), which asks for the screen as the session
// view does; the receiver is simulated in this process, on loopback in a network namespace of the
// test's own. A full-screen window of a known colour changes after the portal's Start (a still
// screen gives no frame at all), and the receiver's decoded picture must show it.
#include "EndsWithTest.h"
#include "OrdinaryUser.h"
#include "PrivateNetwork.h"
#include "PrivateSwayDesktop.h"
#include "SimCastReceiver.h"
#include "TestSupport.h"
#include "video/VideoTestSupport.h"

#include "base/BuildInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace quorix;
using quorix::test::waitUntil;

namespace {

// The portal, the first encoder start and a busy machine: generous bounds for a hang.
constexpr int kStartLimitMs = 20000;

// A program of the desktop whose standard output the test reads line by line.
struct DesktopProgram {
    QProcess process;
    QByteArray out;
    bool said(const QByteArray& text)
    {
        out += process.readAllStandardOutput();
        return out.contains(text);
    }
};

std::vector<QByteArray> fromFirstBlock(const std::vector<sim::ReceivedUnit>& units)
{
    std::vector<QByteArray> out;
    for (const auto& u : units)
        if (!out.empty() || u.payload.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)))
            out.push_back(u.payload);
    return out;
}

bool near(std::uint32_t rgb, std::uint32_t want)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((rgb >> shift) & 0xff) - int((want >> shift) & 0xff)) > 16)
            return false;
    return true;
}

class SwayCastLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        if (const QString missing = test::PrivateSwayDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }

    // Brings the desktop up and the simulated receiver with it.
    void bringUp(test::PrivateSwayDesktop::Options options = {})
    {
        desktop = std::make_unique<test::PrivateSwayDesktop>(options);
        ASSERT_TRUE(desktop->isRunning()) << desktop->failure().toStdString();
        std::printf("the sway desktop came up in %.2f s\n", desktop->startSeconds());
        QString error;
        ASSERT_TRUE(receiver.start(QHostAddress(QStringLiteral("127.0.0.1")), {}, &error)) << error.toStdString();
        receiver.video().keepPayloads(true);
    }

    void TearDown() override
    {
        test::endChild(cast.process, 3000);
        test::endChild(window.process, 3000);
    }

    // The colour window, shown in `colour` ("rrggbb").
    void showWindow(const char* colour, bool underXWayland = false)
    {
        desktop->start(window.process, QStringLiteral(QUORIX_COLOUR_WINDOW), {QString::fromLatin1(colour)},
                       desktop->environment(underXWayland));
        ASSERT_TRUE(waitUntil([&] { return window.said(QByteArray("shown ") + colour); }, kStartLimitMs))
            << "the window did not show; it said: " << window.out.toStdString() << "\n"
            << desktop->logs().toStdString();
    }

    void paint(const char* colour)
    {
        window.process.write(QByteArray(colour) + '\n');
        ASSERT_TRUE(waitUntil([&] { return window.said(QByteArray("shown ") + colour); }));
    }

    // Paints without running this thread's event loop, so that the simulated receiver reads
    // nothing meanwhile. `what`: "rrggbb" or "rrggbb|noise x y width height".
    void paintWhileTheReceiverWaits(const QByteArray& what)
    {
        window.said({}); // what it said before
        window.out.clear();
        window.process.write(what + '\n');
        ASSERT_TRUE(window.process.waitForBytesWritten(5000));
        const QByteArray shown = "shown " + what.split(' ').front() + '\n';
        QElapsedTimer clock;
        clock.start();
        while (!window.said(shown) && clock.elapsed() < 5000)
            window.process.waitForReadyRead(100);
        ASSERT_TRUE(window.said(shown)) << window.out.toStdString();
    }

    void startCast(bool underXWayland = false)
    {
        cast.process.setProcessChannelMode(QProcess::SeparateChannels);
        cast.process.setStandardErrorFile(desktop->runtimeDir() + QStringLiteral("/cast.log"));
        desktop->start(cast.process, QStringLiteral(QUORIX_CAST_DEMO),
                       {QStringLiteral("--receiver"), QStringLiteral("127.0.0.1"), QStringLiteral("--seconds"),
                        QStringLiteral("120")},
                       desktop->environment(underXWayland));
    }

    QString castLog() const
    {
        QFile file(desktop->runtimeDir() + QStringLiteral("/cast.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Waits (running the event loop) for the receiver's last decoded picture to show `colour` at
    // the points given in quarters of the picture, without painting again.
    bool receiverShows(const char* colour, const std::vector<std::pair<int, int>>& quarters, std::uint32_t* seen)
    {
        const std::uint32_t want = QByteArray(colour).toUInt(nullptr, 16);
        std::size_t decodedUnits = 0;
        return waitUntil([&] {
            if (receiver.video().units().size() == decodedUnits)
                return false;
            decodedUnits = receiver.video().units().size();
            const test::DecodeResult decoded = test::decodeH264(fromFirstBlock(receiver.video().units()));
            if (decoded.picture.isNull())
                return false;
            for (const auto& [x, y] : quarters) {
                *seen = decoded.picture.at(decoded.picture.width * x / 4, decoded.picture.height * y / 4);
                if (!near(*seen, want))
                    return false;
            }
            return true;
        }, 5000);
    }

    // Paints the window in `colour` and waits for the receiver's last decoded picture to show it
    // where the full-screen window is (four points, one in each quarter), decoding again whenever
    // more has come. The window paints again each half second meanwhile (RouteA_AChangeMadeWhile...
    // checks a change painted once).
    void expectShown(const char* colour)
    {
        ASSERT_NO_FATAL_FAILURE(paint(colour));
        const std::uint32_t want = QByteArray(colour).toUInt(nullptr, 16);
        std::size_t decodedUnits = 0;
        test::DecodeResult decoded;
        const auto shows = [&] {
            if (decoded.picture.isNull())
                return false;
            for (const auto& [x, y] : {std::pair {1, 1}, std::pair {3, 1}, std::pair {1, 3}, std::pair {3, 3}})
                if (!near(decoded.picture.at(decoded.picture.width * x / 4, decoded.picture.height * y / 4), want))
                    return false;
            return true;
        };
        QElapsedTimer sincePainted;
        sincePainted.start();
        const bool shown = waitUntil([&] {
            if (sincePainted.elapsed() > 500) {
                window.process.write(QByteArray(colour) + '\n');
                sincePainted.restart();
            }
            if (receiver.video().units().size() == decodedUnits)
                return false;
            decodedUnits = receiver.video().units().size();
            decoded = test::decodeH264(fromFirstBlock(receiver.video().units()));
            return shows();
        }, kStartLimitMs);
        EXPECT_EQ(decoded.errors, 0);
        ASSERT_FALSE(decoded.picture.isNull()) << "nothing decoded of " << decodedUnits << " units\n"
                                               << castLog().toStdString();
        EXPECT_TRUE(shown) << std::hex << "the picture shows " << decoded.picture.at(decoded.picture.width / 4, decoded.picture.height / 4)
                           << ", not " << want;
    }

    void castAndFollowTheWindow(bool underXWayland)
    {
        ASSERT_NO_FATAL_FAILURE(showWindow("2060c0", underXWayland));
        startCast(underXWayland);
        ASSERT_TRUE(waitUntil([&] { return cast.said("casting to"); }, kStartLimitMs))
            << "the cast did not start: " << cast.out.toStdString() << "\n" << castLog().toStdString();
        // The portal's stream: the whole output in shared memory.
        EXPECT_TRUE(waitUntil([&] { return castLog().contains(QLatin1String(": 1920x1080, format")); }))
            << castLog().toStdString();

        // The first picture comes once the screen changes; then it follows the window.
        ASSERT_NO_FATAL_FAILURE(expectShown("e03020"));
        ASSERT_NO_FATAL_FAILURE(expectShown("30c050"));
        EXPECT_EQ(receiver.video().headerErrors(), 0);
        test::endChild(cast.process, 3000);
    }

    // The cast ends before anything goes to the receiver, with `exitCode` and saying `said`.
    void expectNotShared(int exitCode, const char* said)
    {
        ASSERT_NO_FATAL_FAILURE(showWindow("2060c0"));
        startCast();
        ASSERT_TRUE(cast.process.waitForFinished(kStartLimitMs)) << castLog().toStdString();
        EXPECT_EQ(cast.process.exitCode(), exitCode) << cast.out.toStdString() << castLog().toStdString();
        EXPECT_TRUE(cast.said(said)) << cast.out.toStdString();
        waitUntil([] { return false; }, 300); // anything on its way would have come by now
        EXPECT_TRUE(receiver.control().requests().empty());
        EXPECT_TRUE(receiver.video().units().empty());
        EXPECT_EQ(receiver.video().bytesReceived(), 0);
    }

    std::unique_ptr<test::PrivateSwayDesktop> desktop;
    sim::SimCastReceiver receiver;
    DesktopProgram window;
    DesktopProgram cast;
};

TEST_F(SwayCastLab, RouteA_ACastOfAChangingWaylandWindowReachesTheReceiverInItsColour)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    castAndFollowTheWindow(false);
    EXPECT_TRUE(castLog().contains(QLatin1String("go through the desktop portal (XDG_SESSION_TYPE=wayland")))
        << castLog().toStdString();
}

// The client under XWayland knows of no Wayland session, only that its X server is Xwayland
// (Debian 12's has no XWAYLAND extension, only its output names): it casts through the portal all
// the same, and the picture is the desktop's, not black.
TEST_F(SwayCastLab, RouteA_TheClientUnderXWaylandCastsThroughThePortal)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    castAndFollowTheWindow(true);
    EXPECT_TRUE(castLog().contains(QLatin1String("XWayland yes"))) << castLog().toStdString();
}

// A single change and then a still screen reaches the receiver, though the change was captured
// while the client's writes to the receiver still waited (a receiver or a network slower than the
// screen): the capture then holds frames back, and on a still screen no later frame brings the
// change. Here the receiver reads nothing while a picture hard to compress goes out (small socket
// buffers in the test's network namespace keep its units queued in the client), the change comes,
// and then the receiver reads again. Once for a rectangle of the screen, once for all of it.
TEST_F(SwayCastLab, RouteA_AChangeMadeWhileWritesWaitReachesTheReceiverOnAStillScreen)
{
    // Small socket buffers for the connections made from here on in this namespace.
    struct Buffers {
        QByteArray rmem = read("tcp_rmem"), wmem = read("tcp_wmem");
        static QByteArray read(const char* name)
        {
            QFile f(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
        static bool write(const char* name, const QByteArray& value)
        {
            QFile f(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
            return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
        }
        ~Buffers()
        {
            write("tcp_rmem", rmem);
            write("tcp_wmem", wmem);
        }
    } buffers;
    ASSERT_TRUE(Buffers::write("tcp_rmem", "4096 8192 8192") && Buffers::write("tcp_wmem", "4096 8192 8192"));
    ASSERT_NO_FATAL_FAILURE(bringUp());
    ASSERT_NO_FATAL_FAILURE(showWindow("2060c0"));
    startCast();
    ASSERT_TRUE(waitUntil([&] { return cast.said("casting to"); }, kStartLimitMs))
        << "the cast did not start: " << cast.out.toStdString() << "\n" << castLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectShown("e03020"));

    struct Round {
        const char* colour;
        QByteArray change;
        std::vector<std::pair<int, int>> points;
    };
    for (const Round& round : {Round {"30c050", "30c050 0 540 1920 540", {{1, 3}, {3, 3}}},
                               Round {"c0c020", "c0c020", {{1, 1}, {3, 1}, {1, 3}, {3, 3}}}}) {
        // The receiver stops reading; the client captures and encodes the noise, and its units
        // wait in the client. The change follows while they still wait.
        ASSERT_NO_FATAL_FAILURE(paintWhileTheReceiverWaits("noise 0 0 1920 540"));
        QThread::msleep(700);
        ASSERT_NO_FATAL_FAILURE(paintWhileTheReceiverWaits(round.change));
        QThread::msleep(700);
        // The receiver reads again; the screen stands still from here on.
        std::uint32_t seen = 0;
        EXPECT_TRUE(receiverShows(round.colour, round.points, &seen))
            << "after " << round.change.toStdString() << " the receiver shows " << std::hex << seen << "\n"
            << castLog().right(3000).toStdString();
    }
    EXPECT_EQ(receiver.video().headerErrors(), 0);
}

// Nothing picked in the portal's chooser: the refused permission's road, and nothing goes to the
// receiver.
TEST_F(SwayCastLab, RouteA_NothingPickedInTheChooserIsARefusalAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(bringUp({.refuseInChooser = true}));
    expectNotShared(3, "the screen is not shared (refused)");
}

// The portal runs, but no back end casts the screen for it (none installed for this desktop): the
// road is closed (the tip saying what to install), and nothing goes to the receiver.
TEST_F(SwayCastLab, NoScreenCastBackendClosesTheRoadAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(bringUp({.screenCastBackend = false}));
    expectNotShared(4, "the screen is not shared (unavailable)");
}

// Remote control from the receiver, through the portal's remote desktop (the lab's own back end,
// as the desktop's have none), moves sway's real pointer: the window under it sees it at the point
// the receiver asked for, clamped to the screen, the button pressed there, and the keys.
TEST_F(SwayCastLab, RouteA_RemoteControlMovesTheCompositorsPointerToTheClampedPoint)
{
    ASSERT_NO_FATAL_FAILURE(bringUp({.remoteDesktop = true}));
    // The user's grant of remote control, as the permission window leaves it.
    const QString config = desktop->runtimeDir() + QStringLiteral("/home/.config/" QUORIX_BUNDLE_NAME);
    ASSERT_TRUE(QDir().mkpath(config));
    QFile grant(config + QStringLiteral("/Permissions.conf"));
    ASSERT_TRUE(grant.open(QIODevice::WriteOnly));
    grant.write("[General]\nAccessibility=true\n");
    grant.close();
    ASSERT_TRUE(test::giveToOrdinaryUser(desktop->runtimeDir() + QStringLiteral("/home"), desktop->user()));

    ASSERT_NO_FATAL_FAILURE(showWindow("2060c0"));
    startCast();
    ASSERT_TRUE(waitUntil([&] { return cast.said("casting to"); }, kStartLimitMs)) << castLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(paint("e03020"));
    ASSERT_TRUE(waitUntil([&] { return receiver.remoteControl().openConnections() == 1; }, kStartLimitMs))
        << castLog().toStdString();

    // The remote desktop opens with the first records; those that come before it is open are
    // dropped, as input before the user's answer.
    ASSERT_EQ(receiver.remoteControl().sendRecords({{8, 0}, {9, 0}}), 1);
    ASSERT_TRUE(waitUntil([&] { return castLog().contains(QLatin1String("remote desktop portal: started")); },
                          kStartLimitMs))
        << castLog().toStdString();
    const auto pointerAt = [&](const QByteArray& where) {
        return waitUntil([&] { return window.said("pointer " + where + "\n"); }, kStartLimitMs);
    };
    ASSERT_EQ(receiver.remoteControl().sendRecords({{8, 5500}, {9, 5500}}), 1);
    EXPECT_TRUE(pointerAt("960,540")) << window.out.toStdString() << "\n" << castLog().toStdString() << "\n"
                                      << desktop->logs().toStdString();
    ASSERT_EQ(receiver.remoteControl().sendRecords({{8, 11000}, {9, 20000}}), 1);
    EXPECT_TRUE(pointerAt("1919,1079")) << window.out.toStdString();
    ASSERT_EQ(receiver.remoteControl().sendRecords({{5, 0}, {4, 0}}), 1);
    EXPECT_TRUE(waitUntil([&] { return window.said("press 1\nrelease 1\n"); })) << window.out.toStdString();
    // The A key, then a typed capital: the keys of the layout, to the focused window.
    ASSERT_EQ(receiver.remoteControl().sendRecords({{2, 0}, {1, 0}, {13, 'B'}}), 1);
    EXPECT_TRUE(waitUntil([&] { return window.said("key a\nkey B\n"); })) << window.out.toStdString();
}

} // namespace
