// What a cast changed on the desktop is put back at the next start after the client was killed: a
// helper adds the extended display's monitor to a real X server (Xorg with the dummy driver, as
// root) through the client's own manager and is killed; the start's put-back removes it.
#include "app/ComponentWiring.h"
#include "platform/api/CastRecord.h"

#include "PrivateXorgServer.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

namespace {

QString xrandr(const QString& display, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xrandr"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QSize screenSize(const QString& display)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("current (\\d+) x (\\d+)")).match(xrandr(display, {}));
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

} // namespace

TEST(CrashedCast, TheMonitorOfAKilledClientIsRemovedAtTheNextStart)
{
    PrivateXorgServer xorg;
    if (xorg.display().isEmpty())
        GTEST_SKIP() << xorg.whyNot().toStdString();
    const QString display = xorg.display();
    const QSize base = screenSize(display);
    ASSERT_FALSE(base.isEmpty());
    auto monitorShown = [&] { return xrandr(display, {QStringLiteral("--listmonitors")}).contains(QStringLiteral("Cast Virtual Display")); };

    // The client casts the extended display, takes another size and is killed.
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the test's runtime folder
    env.insert(QStringLiteral("DISPLAY"), display);
    client.setProcessEnvironment(env);
    quorix::test::endsWithTest(client);
    client.start(QStringLiteral(QUORIX_MONITOR_HELPER), {QStringLiteral("3")}); // 1440 x 900
    ASSERT_TRUE(waitUntil([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }, 15000));
    ASSERT_EQ(client.readLine().trimmed(), QByteArray("ready")) << client.readAllStandardError().toStdString();
    ASSERT_TRUE(monitorShown());
    EXPECT_EQ(screenSize(display), QSize(base.width() + 1440, std::max(base.height(), 900)));
    client.kill();
    client.waitForFinished(5000);
    EXPECT_TRUE(monitorShown()) << "a killed client puts nothing back";
    const QStringList recorded = platform::CastRecord().read().monitors;
    ASSERT_EQ(recorded.size(), 1) << "the record of the first size gave way to the second";

    // The next start: the monitor goes and the screen is back at its size; a record this client
    // cannot read is dropped, not kept for every later start.
    platform::CastRecord().noteMonitor(QStringLiteral("{\"kind\":\"something else\"}"));
    putBackAfterEarlierCast();
    EXPECT_FALSE(monitorShown());
    EXPECT_EQ(screenSize(display), base);
    EXPECT_TRUE(platform::CastRecord().read().empty());
}
