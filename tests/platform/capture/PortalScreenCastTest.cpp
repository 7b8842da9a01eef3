// The portal road of screen capture against a stand-in portal on a private session bus: the steps
// and their options, the restore token kept from one session to the next, a refusal, and every way
// in which no portal answers. Also which road a desktop session takes.
#include "FakeScreenCastPortal.h"
#include "FakeTimeIo.h"

#include "base/UserDefaults.h"
#include "platform/api/ScreenSource.h"
#include "platform/linux/PortalScreenCast.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>

using namespace quorix;
using namespace quorix::platform;
using namespace std::chrono_literals;

namespace {

// Runs the cast client against a fake portal on a private bus, under fake time, then checks the
// result, the stored settings and what the fake recorded. The fixture gives each TEST_F its own
// bus, client connection and settings file, and run() turns the callback of a cast into a returned
// value. Tests that must act before the result comes, or pass the token as a string, start the
// cast themselves. Casts are declared after the fake, so they go first, while it can still hear
// them. The two last tests need no bus: they check the cursor mode and road choices by value.
class PortalScreenCastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        client = bus.connect(QStringLiteral("portal-client"));
        ASSERT_TRUE(client.isConnected());
    }
    // Connections are kept by name for the whole process, and one stays open while a
    // QDBusConnection still refers to it. So the member lets go first, then the name is dropped;
    // otherwise the next test would get the old connection, to a bus that is gone.
    void TearDown() override
    {
        client = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
    }

    // One whole run of the road with the token stored in `settings`.
    PortalScreenCast::Result run(PortalScreenCast& cast)
    {
        std::optional<PortalScreenCast::Result> result;
        cast.start(settings, [&](PortalScreenCast::Result r) { result = std::move(r); });
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
        // has a value to return.
        EXPECT_TRUE(test::pumpUntil(timing, [&] { return result.has_value(); }));
        // The receiver of a result owns its descriptor. It is closed here, so callers may check
        // that the returned number was valid but must not use it.
        if (result && result->pipeWireFd >= 0)
            ::close(result->pipeWireFd);
        // Without an answer the caller gets a default Result and its own checks go on from there.
        return result.value_or(PortalScreenCast::Result {});
    }

    test::FakeTiming timing;
    test::PrivateSessionBus bus;
    QDBusConnection client {QString()};
    // Must stay above `settings`, whose file lies in this directory: it is made before the
    // settings and removed after them.
    QTemporaryDir dir;
    UserDefaults settings {dir.filePath(QStringLiteral("settings.plist"))};
};

TEST_F(PortalScreenCastTest, StartsAndKeepsTheNewRestoreTokenForTheNextSession)
{
    test::FakeScreenCastPortal portal(bus);
    ASSERT_TRUE(portal.isRegistered());
    {
        // The inner scope ends the cast, which is what closes the session counted further down.
        PortalScreenCast cast(client);
        const auto result = run(cast);
        ASSERT_EQ(result.outcome, PortalScreenCast::Outcome::Started) << result.reason.toStdString();
        EXPECT_EQ(result.nodeId, 42u);
        EXPECT_EQ(result.size, QSize(64, 48));
        EXPECT_GE(result.pipeWireFd, 0);
        EXPECT_EQ(settings.string(QLatin1String(kScreenCastRestoreTokenKey)), QStringLiteral("token-1"));
    }
    ASSERT_EQ(portal.selectOptions.size(), 1);
    const QVariantMap first = portal.selectOptions.first();
    EXPECT_EQ(first.value(QStringLiteral("types")).toUInt(), 1u);
    EXPECT_EQ(first.value(QStringLiteral("persist_mode")).toUInt(), 2u);
    EXPECT_EQ(first.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
    // The settings are fresh, so there is no token to send, and the option is left out rather than
    // sent empty.
    EXPECT_FALSE(first.contains(QStringLiteral("restore_token")));
    // The close travels over the bus, so it has to be pumped for and is not there as soon as the
    // scope ends.
    EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closes == 1; })) << "the session is closed when the cast goes";

    // The next session sends the token (good once) and keeps the new one it gets.
    PortalScreenCast again(client);
    ASSERT_EQ(run(again).outcome, PortalScreenCast::Outcome::Started);
    ASSERT_EQ(portal.selectOptions.size(), 2);
    EXPECT_EQ(portal.selectOptions.at(1).value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
    EXPECT_EQ(settings.string(QLatin1String(kScreenCastRestoreTokenKey)), QStringLiteral("token-2"));
}

TEST_F(PortalScreenCastTest, ARefusalInTheDialogIsARefusalAndKeepsTheToken)
{
    test::FakeScreenCastPortal portal(bus);
    portal.mode = test::FakeScreenCastPortal::Mode::Refuse;
    // Stored beforehand, so that both overwriting and removing it would show at the end.
    settings.setValue(QLatin1String(kScreenCastRestoreTokenKey), QStringLiteral("old"));
    PortalScreenCast cast(client);
    const auto result = run(cast);
    EXPECT_EQ(result.outcome, PortalScreenCast::Outcome::Refused);
    EXPECT_EQ(result.pipeWireFd, -1);
    // Start was reached once: the refusal is the answer to the dialog and not a failure of an
    // earlier step.
    EXPECT_EQ(portal.starts, 1);
    EXPECT_EQ(settings.string(QLatin1String(kScreenCastRestoreTokenKey)), QStringLiteral("old"));
    // The cast is still alive here, so a refusal closes the session by itself without waiting for
    // the destructor.
    EXPECT_TRUE(test::pumpUntil(timing, [&] { return portal.closes == 1; }));
}

// A portal answering Start in shapes other than the ones it should: a value of another type counts
// as missing (the road fails, or goes on without what was missing); none is taken apart as if it
// had the right shape, which could crash the client in the D-Bus library.
TEST_F(PortalScreenCastTest, StartResultsOfTheWrongShapeCountAsMissing)
{
    // Qt can only put a custom map type into a message once it is registered; the "results are
    // texts" case sends one.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // Builds a D-Bus structure from any number of fields of any type: structure(64, 48, 1) gives
    // one of three integers, where a size should have two.
    const auto structure = [](auto... fields) {
        QDBusArgument arg;
        arg.beginStructure();
        (arg << ... << fields);
        arg.endStructure();
        return QVariant::fromValue(arg);
    };
    // A list of one otherwise good stream, so that the shape of its size is the only thing that
    // differs between the cases using it.
    const auto streamWithSize = [](const QVariant& size) {
        PortalStream stream {7, {{QStringLiteral("size"), size}}};
        return QVariant::fromValue(QList<PortalStream> {stream});
    };
    using Results = std::function<QList<QVariant>(const QVariantMap&)>;
    const struct {
        const char* name;
        // Gets the results the fake has ready, with a good "streams" entry that a case can put in
        // the wrong place, and returns the arguments to send instead. The leading 0u in each case
        // reports success, so a failure can only come from the shape.
        Results response;
        PortalScreenCast::Outcome outcome;
        // For a bad size this is a default QSize, -1 by -1. With three numbers the cast still
        // starts, but 64 and 48 are not picked out of them.
        QSize size;
        const char* token;
    } cases[] = {
        {"results are a list of streams", [](const QVariantMap& r) { return QList<QVariant> {0u, r.value(QStringLiteral("streams"))}; },
         PortalScreenCast::Outcome::Failed, {}, ""},
        {"results are texts", [](const QVariantMap&) { return QList<QVariant> {0u, QVariant::fromValue(QMap<QString, QString> {{QStringLiteral("streams"), QStringLiteral("x")}})}; },
         PortalScreenCast::Outcome::Failed, {}, ""},
        {"streams are a map", [](const QVariantMap& r) { return QList<QVariant> {0u, QVariantMap {{QStringLiteral("streams"), r}}}; },
         PortalScreenCast::Outcome::Failed, {}, ""},
        {"streams are nodes only", [&](const QVariantMap&) { return QList<QVariant> {0u, QVariantMap {{QStringLiteral("streams"), QVariant::fromValue(QList<uint> {7})}}}; },
         PortalScreenCast::Outcome::Failed, {}, ""},
        {"a size of three numbers", [&](const QVariantMap&) { return QList<QVariant> {0u, QVariantMap {{QStringLiteral("streams"), streamWithSize(structure(64, 48, 1))}}}; },
         PortalScreenCast::Outcome::Started, {}, ""},
        {"a size of texts", [&](const QVariantMap&) { return QList<QVariant> {0u, QVariantMap {{QStringLiteral("streams"), streamWithSize(structure(QStringLiteral("a"), QStringLiteral("b")))}}}; },
         PortalScreenCast::Outcome::Started, {}, ""},
        {"a size of two numbers", [&](const QVariantMap&) { return QList<QVariant> {0u, QVariantMap {{QStringLiteral("streams"), streamWithSize(structure(64, 48))}}}; },
         PortalScreenCast::Outcome::Started, {64, 48}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeScreenCastPortal portal(bus);
        portal.startResponse = c.response;
        PortalScreenCast cast(client);
        std::optional<PortalScreenCast::Result> result;
        // Here the token goes in as a string instead of through the settings, so a new one would
        // show in the result's restoreToken.
        cast.start(QString(), [&](PortalScreenCast::Result r) { result = std::move(r); });
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return result.has_value(); }));
        EXPECT_EQ(result->outcome, c.outcome) << result->reason.toStdString();
        EXPECT_EQ(result->size, c.size);
        EXPECT_EQ(result->restoreToken, QString::fromLatin1(c.token));
        if (result->pipeWireFd >= 0)
            ::close(result->pipeWireFd);
    }
}

TEST_F(PortalScreenCastTest, NoPortalAnsweringMakesTheRoadUnavailableWithItsReason)
{
    struct Case {
        const char* name;
        std::optional<test::FakeScreenCastPortal::Mode> mode; // none: nobody owns the portal's name
        const char* reason;
    };
    const Case cases[] = {
        {"none on the bus", std::nullopt, "no desktop portal on the session bus"},
        {"no ScreenCast", test::FakeScreenCastPortal::Mode::NoScreenCast, "AvailableCursorModes failed"},
        {"never answers", test::FakeScreenCastPortal::Mode::Silent, "did not answer CreateSession within 5000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty in the case without a mode, so that nobody takes the portal's name on the
        // bus.
        std::optional<test::FakeScreenCastPortal> portal;
        if (c.mode) {
            portal.emplace(bus);
            portal->mode = *c.mode;
        }
        PortalScreenCast cast(client);
        std::optional<PortalScreenCast::Result> result;
        cast.start(settings, [&](PortalScreenCast::Result r) { result = std::move(r); });
        // An empty mode compares unequal to Silent, so the case without a portal skips this as
        // well.
        if (c.mode == test::FakeScreenCastPortal::Mode::Silent) {
            // A portal without a backend hangs: nothing happens until the time-out.
            test::advanceWithIo(timing, 4900ms, 700ms);
            EXPECT_FALSE(result.has_value());
            // 4900 + 200 = 5100 ms, just past the limit of 5000 ms that the reason names; the
            // check before it shows that the cast did not give up early.
            test::advanceWithIo(timing, 200ms, 100ms);
        }
        ASSERT_TRUE(test::pumpUntil(timing, [&] { return result.has_value(); }));
        EXPECT_EQ(result->outcome, PortalScreenCast::Outcome::Unavailable);
        // Only a part of the reason is compared, so the text around it may change.
        EXPECT_TRUE(result->reason.contains(QLatin1String(c.reason))) << result->reason.toStdString();
    }
}

// The argument is a bit mask of the modes on offer and the result is a single bit: 7 gives 2, and
// 5, which lacks 2, gives 4. An empty mask still gives 1, so there is a mode to send in any case.
TEST(PortalCursorMode, EmbeddedElseMetadataElseHidden)
{
    EXPECT_EQ(chooseCursorMode(1 | 2 | 4), 2u);
    EXPECT_EQ(chooseCursorMode(1 | 4), 4u);
    EXPECT_EQ(chooseCursorMode(1), 1u);
    EXPECT_EQ(chooseCursorMode(0), 1u);
}

TEST(CaptureRoad, X11SessionsUseX11AndWaylandSessionsThePortal)
{
    struct Case {
        const char* sessionType;
        bool waylandDisplay;
        bool xwayland;
        CaptureRoad road;
    };
    // One sign of Wayland is enough: the session type, a Wayland display or Xwayland, the last
    // even when the type says "x11". "Wayland " shows that case and blanks around the type do not
    // matter. An empty type or "tty" without such a sign takes the X11 road.
    const Case cases[] = {
        {"x11", false, false, CaptureRoad::X11},
        {"", false, false, CaptureRoad::X11},
        {"tty", false, false, CaptureRoad::X11},
        {"wayland", false, false, CaptureRoad::Portal},
        {"Wayland ", false, false, CaptureRoad::Portal},
        {"", true, false, CaptureRoad::Portal},
        {"x11", false, true, CaptureRoad::Portal},
        {"wayland", true, true, CaptureRoad::Portal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureRoad(QString::fromLatin1(c.sessionType), c.waylandDisplay, c.xwayland), c.road)
            << c.sessionType << " " << c.waylandDisplay << " " << c.xwayland;
}

} // namespace
