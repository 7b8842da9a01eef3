// The client on a Wayland desktop of the test's own (weston, headless) with no X server in reach:
// the real executable picks Qt's Wayland platform by itself, its windows carry the desktop entry's
// name as their application id (what the compositor matches them to quorix.desktop by), and a
// second start hands the launcher's activation token to the running client, which asks the
// compositor to activate its window with it. What the client asked is read from the compositor's
// protocol log. The compositor and the client run as an ordinary user, whose runtime folder the
// compositor's is, even where the test runs as root.
#include "EndsWithTest.h"
#include "OrdinaryUser.h"
#include "PrivateWaylandCompositor.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using quorix::test::waitUntil;

class WaylandLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        const auto user = quorix::test::ordinaryUser(&why);
        ASSERT_TRUE(user) << why.toStdString();
        user_ = *user;
        wayland_ = std::make_unique<quorix::test::PrivateWaylandCompositor>(user_.uid, user_.gid);
        ASSERT_FALSE(wayland_->socket().empty()) << wayland_->failure();
        ASSERT_TRUE(home_.isValid());
        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY",
                                "QUORIX_EMULATED_MACOS", "QT_QPA_PLATFORM", "QUORIX_LOG_STDERR", "XDG_ACTIVATION_TOKEN"})
            env_.remove(QString::fromLatin1(var));
        env_.insert("HOME", home_.path());
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(wayland_->runtimeDir()));
        env_.insert("WAYLAND_DISPLAY", QString::fromStdString(wayland_->socket()));
        env_.insert("XDG_SESSION_TYPE", "wayland");
        env_.insert("LANG", "en_US.UTF-8");
        // A named client: no name window at start.
        QSettings stored(home_.path() + "/.config/Quorix/Quorix.conf", QSettings::IniFormat);
        stored.setValue("QuorixMacClientName", "Wayland test");
    }
    void TearDown() override
    {
        for (QProcess* p : {&first_, &second_})
            quorix::test::endChild(*p, 3000);
    }

    void start(QProcess& p)
    {
        // The client searches for receivers as it starts: it runs in a network namespace of its own,
        // without interfaces; the compositor's socket is a file, which it still reaches.
        p.setProgram(QStringLiteral("unshare"));
        ASSERT_TRUE(quorix::test::giveToOrdinaryUser(home_.path(), user_));
        QProcess asUser;
        asUser.setProgram(QStringLiteral(QUORIX_BINARY));
        quorix::test::runAsOrdinaryUser(asUser, user_);
        p.setArguments(QStringList {QStringLiteral("--net"), QStringLiteral("--"), asUser.program()} + asUser.arguments());
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        quorix::test::endsWithTest(p);
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
    }
    QString protocol() const { return QString::fromStdString(wayland_->log()); }
    QString logText() const
    {
        const QDir logs(home_.path() + "/.local/state/Quorix/Logs");
        const QStringList files = logs.entryList({"Quorix-*.log"}, QDir::Files, QDir::Name);
        QFile f(files.isEmpty() ? QString() : logs.filePath(files.last()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    quorix::test::OrdinaryUser user_;
    std::unique_ptr<quorix::test::PrivateWaylandCompositor> wayland_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess first_;
    QProcess second_;
};

TEST_F(WaylandLaunchTest, TheWindowIsTheCompositorsOwnUnderTheDesktopEntrysNameAndASecondStartActivatesIt)
{
    start(first_);
    // xdg_toplevel@N.set_title("Orvane"), and the same toplevel's application id.
    const QRegularExpression titled(QStringLiteral(R"(xdg_toplevel@(\d+)\.set_title\("Orvane"\))"));
    QString toplevel;
    ASSERT_TRUE(waitUntil([&] {
        const QRegularExpressionMatch m = titled.match(protocol());
        toplevel = m.captured(1);
        return m.hasMatch();
    }, 30000)) << "no window titled Orvane on the compositor; client said:\n" << first_.readAll().toStdString();
    const QString problem = quorix::test::ordinaryProcessProblem(first_.processId());
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_TRUE(waitUntil([&] { return protocol().contains(QStringLiteral("xdg_toplevel@%1.set_app_id(").arg(toplevel)); }));
    const QString log = protocol();
    EXPECT_TRUE(log.contains(QStringLiteral("xdg_toplevel@%1.set_app_id(\"quorix\")").arg(toplevel)))
        << "the application id is not the desktop entry's name:\n"
        << log.section(QStringLiteral("set_app_id"), 1, 1).left(80).toStdString();
    EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral(R"(set_app_id\("(?!quorix")[^"]*"\))"))))
        << "every window of the client carries it";
    ASSERT_TRUE(waitUntil([&] { return logText().contains("change view"); }, 30000));
    EXPECT_FALSE(logText().contains("qt.qpa.xcb"));

    // A second start ends by itself and the first takes the launcher's token for its window.
    env_.insert("XDG_ACTIVATION_TOKEN", "launcher-token-7");
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(20000)) << "the second client did not end";
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);
    EXPECT_TRUE(waitUntil([&] { return logText().contains("a later start asked for the window"); }, 5000));
    if (protocol().contains(QStringLiteral("xdg_activation_v1@"))) {
        EXPECT_TRUE(waitUntil([&] { return protocol().contains(QStringLiteral("activate(\"launcher-token-7\"")); }, 5000));
    }

    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(10000));
    EXPECT_EQ(first_.exitCode(), 0);
}

} // namespace
