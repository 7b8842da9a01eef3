// A cast of the extended screen from the session view, end to end on a real X server (Xorg with the
// dummy driver, as root) as the user's desktop: the cast adds a monitor beside the screen for as
// long as it runs, a window moved onto that monitor is in the simulated receiver's pictures, and a
// size chosen in the cast-source menu resizes the monitor and the stream. On an X server whose
// screen cannot grow (Xvfb) the press says so, and nothing is started or sent in its place.
#include "SessionFixture.h"

#include "app/SessionCast.h"
#include "cast/manager/ReceiverCastParts.h"
#include "cast/video/QXVirtualDisplayManager.h"
#include "LogCapture.h"
#include "base/Localization.h"
#include "PrivateXServer.h"
#include "PrivateXorgServer.h"
#include "PulseAudioDaemon.h"
#include "SimCastReceiver.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"
#include "video/VideoTestSupport.h"

#include <QAction>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>

#include <xcb/xcb.h>

#include <cstdlib>
#include <set>

#include <unistd.h>

namespace quorix::test {
namespace {

// A plain window of one colour on an X display, mapped at a place of the root window (no window
// manager runs, so it stays where it is put).
class ColouredWindow {
public:
    ColouredWindow(const QString& display, QRect area, std::uint32_t rgb)
    {
        conn_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(conn_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {rgb, 1}; // a 24-bit TrueColor pixel is 0xRRGGBB
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(area.x()),
                          std::int16_t(area.y()), std::uint16_t(area.width()), std::uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, window_);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); // a round trip
    }
    ~ColouredWindow()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }
    bool isUp() const { return conn_ && !xcb_connection_has_error(conn_) && window_ != 0; }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
};

bool isRed(std::uint32_t rgb) { return (rgb >> 16 & 0xff) > 190 && (rgb >> 8 & 0xff) < 70 && (rgb & 0xff) < 70; }

class ExtendedDisplayCast : public LiveSessionTest {
protected:
    void SetUp() override
    {
        LiveSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        xorg = std::make_unique<PrivateXorgServer>();
        if (xorg->display().isEmpty())
            GTEST_SKIP() << xorg->whyNot().toStdString();
        previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xorg->display().toLatin1());
        pulse = std::make_unique<PulseAudioDaemon>(QStringList {
            QStringLiteral("load-module module-null-sink sink_name=Speakers sink_properties=device.description=Speakers"),
            QStringLiteral("load-module module-null-sink sink_name=DazaZavaz sink_properties=device.description=DazaZavaz"),
            QStringLiteral("set-default-sink Speakers"),
        });
        if (!pulse->isRunning())
            GTEST_SKIP() << pulse->failure().toStdString();
        QString error;
        ASSERT_TRUE(rx.start(QHostAddress(kReceiverIp), {}, &error)) << error.toStdString();
        rx.video().keepPayloads(true);
        QuorixGlobal::setIsCreatedVirtualDisplay(true);
        QXVirtualDisplayManager::sharedManager().setVirtualDisplayMode(0);
        // Real casting of the X desktop, with a short heartbeat and connect time-out.
        SessionParts::setFactory([](ConnectedSession&) {
            SessionParts parts;
            parts.cast = std::make_shared<SessionCast>([] {
                auto castParts = std::make_shared<ReceiverCastParts>(Timing::main());
                castParts->setSessionTiming({500, 1.0});
                return castParts;
            });
            return parts;
        });
    }
    void TearDown() override
    {
        LiveSessionTest::TearDown();
        rx.stop();
        pulse.reset();
        QXVirtualDisplayManager::sharedManager().setVirtualDisplayMode(0);
        if (xorg && !xorg->display().isEmpty())
            previousDisplay.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", previousDisplay);
        xorg.reset();
    }

    QString xrandr(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xorg->display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xrandr"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString monitors() const { return xrandr({QStringLiteral("--listmonitors")}); }
    int screenWidth() const
    {
        const QString out = xrandr({});
        const qsizetype at = out.indexOf(QLatin1String("current "));
        return at < 0 ? 0 : out.mid(at + 8).section(QLatin1Char(' '), 0, 0).toInt();
    }

    // The size announced by the last configuration block that came, and the pictures from it on.
    QSize lastSpsSize() const
    {
        for (auto it = rx.video().units().rbegin(); it != rx.video().units().rend(); ++it)
            if (it->spsWidth > 0)
                return {it->spsWidth, it->spsHeight};
        return {};
    }
    DecodeResult decodeFromLastConfiguration() const
    {
        const auto& units = rx.video().units();
        std::size_t from = units.size();
        for (std::size_t i = units.size(); i-- > 0;)
            if (units[i].spsWidth > 0) {
                from = i;
                break;
            }
        std::vector<QByteArray> payloads;
        for (std::size_t i = from; i < units.size(); ++i)
            payloads.push_back(units[i].payload);
        return decodeH264(payloads);
    }
    // Waits until a picture decoded from the stream has a red centre at `point`.
    bool redAt(QPoint point, int ms)
    {
        return waitUntil([&] {
            const DecodeResult d = decodeFromLastConfiguration();
            return !d.picture.isNull() && point.x() < d.picture.width && point.y() < d.picture.height
                && isRed(d.picture.at(point.x(), point.y()));
        }, ms);
    }

    std::unique_ptr<PrivateXorgServer> xorg;
    QByteArray previousDisplay;
    std::unique_ptr<PulseAudioDaemon> pulse;
    sim::SimCastReceiver rx;
};

TEST_F(ExtendedDisplayCast, TheMonitorLastsAsLongAsTheCastShowsItsWindowsAndTakesTheChosenSize)
{
    const int screen = screenWidth();
    ASSERT_GT(screen, 0);
    LogCapture log;
    connectSession(false);
    view->connectSucceed_castFromExpandScreen()->trigger();
    view->connectSucceed_castButton()->click();
    ASSERT_TRUE(waitUntil([&] { return monitors().contains(QStringLiteral("Cast Virtual Display 1920/")); }, 8000))
        << monitors().toStdString();
    EXPECT_TRUE(monitors().contains(QStringLiteral("+%1+0").arg(screen))) << "beside the screen";

    // A window put on the monitor is in the receiver's pictures, at its place on the monitor.
    ColouredWindow window(xorg->display(), QRect(screen + 100, 100, 400, 300), 0xff0000);
    ASSERT_TRUE(window.isUp());
    ASSERT_TRUE(waitUntil([&] { return lastSpsSize() == QSize(1920, 1080); }, 20000));
    EXPECT_TRUE(redAt({300, 250}, 15000));
    EXPECT_FALSE(log->contains(QStringLiteral("Target display not found"))) << "the monitor itself is captured";

    // Another size from the menu: the monitor, the stream's size and the pictures follow.
    QAction* smaller = view->connectSucceed_expandScreenModes().value(3);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->text(), QStringLiteral("1440 x 900 60 Hz"));
    smaller->trigger();
    ASSERT_TRUE(waitUntil([&] { return smaller->isChecked(); }));
    EXPECT_TRUE(waitUntil([&] { return monitors().contains(QStringLiteral("Cast Virtual Display 1440/")); }))
        << monitors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return lastSpsSize() == QSize(1440, 900); }, 15000)) << lastSpsSize().width();
    EXPECT_TRUE(redAt({300, 250}, 15000));

    // The cast's end takes the monitor away and the screen back to its size.
    view->castViewController()->cast_stopButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !monitors().contains(QStringLiteral("Cast Virtual Display")); }, 5000))
        << monitors().toStdString();
    EXPECT_EQ(screenWidth(), screen);
}

// The processes this one has started and that still run.
std::set<int> children()
{
    std::set<int> pids;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && QString::fromLatin1(fields[1]) == self)
            pids.insert(entry.toInt());
    }
    return pids;
}

// The user's desktop is an X server whose screen has a fixed size (Xvfb: its RandR has one size).
class FixedScreenCast : public LiveSessionTest {
protected:
    void SetUp() override
    {
        LiveSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        xvfb = std::make_unique<PrivateXServer>();
        ASSERT_FALSE(xvfb->display().isEmpty()) << "Xvfb did not start";
        previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xvfb->display().toLatin1());
        QString error;
        ASSERT_TRUE(rx.start(QHostAddress(kReceiverIp), {}, &error)) << error.toStdString();
        SessionParts::setFactory([](ConnectedSession&) {
            SessionParts parts;
            parts.cast = std::make_shared<SessionCast>();
            return parts;
        });
    }
    void TearDown() override
    {
        LiveSessionTest::TearDown();
        rx.stop();
        QuorixGlobal::setCastSourceType(0);
        if (xvfb && !xvfb->display().isEmpty())
            previousDisplay.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", previousDisplay);
        xvfb.reset();
    }

    std::unique_ptr<PrivateXServer> xvfb;
    QByteArray previousDisplay;
    sim::SimCastReceiver rx;
};

TEST_F(FixedScreenCast, ThePressSaysTheDesktopCannotBeExtendedAndStartsNothingElse)
{
    LogCapture log;
    connectSession(false);
    const std::set<int> before = children();
    view->connectSucceed_castFromExpandScreen()->trigger();
    EXPECT_EQ(QuorixGlobal::getCastSourceType(), 1);
    view->connectSucceed_castButton()->click();
    auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return tip->isVisible(); }, 5000));
    EXPECT_EQ(tip->buttonIdentifier(), QStringLiteral("cast_extendedDisplayUnavailable"));
    EXPECT_EQ(tip->masterConWarn_multiText()->accessibleName(), QXLocalized("Cast_ExtendedDisplayUnavailable"));
    EXPECT_TRUE(log->contains(QStringLiteral("extended cast refused: the desktop cannot be extended: the screen (1280x800) cannot grow")))
        << log->lines().join(QLatin1Char('\n')).toStdString();

    // Nothing in its place: no server of the client's own, no cast, nothing to the receiver.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(children(), before) << "no private display";
    EXPECT_EQ(view->castViewController(), nullptr);
    EXPECT_FALSE(QuorixGlobal::getIsCasting());
    EXPECT_TRUE(rx.control().requests().empty());
    EXPECT_TRUE(rx.video().units().empty());
    EXPECT_TRUE(rx.links().empty());
    tip->close();
}

} // namespace
} // namespace quorix::test
