// The client as a new user meets it: the real executable on a private X server (Xvfb) with a
// fresh home folder. First launch writes the first-install settings, shows the window "Orvane" and
// logs the machine's facts; a second start with the same home ends by itself while the first runs
// on, and brings the first's minimised window back to the front (under a window manager); a
// termination request ends the first through its quit path. The command line's own answers
// (--help, --version, an unknown option) and a missing display need no X server at all. The client
// runs as an ordinary user without capabilities, as on a desktop, even where the test runs as root.
#include "OrdinaryUser.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

using quorix::test::PrivateXServer;
using quorix::test::waitUntil;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(x_.display().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(home_.isValid());
        QString why;
        const auto user = quorix::test::ordinaryUser(&why);
        ASSERT_TRUE(user) << why.toStdString();
        user_ = *user;
        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                "QUORIX_EMULATED_MACOS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QUORIX_LOG_STDERR"})
            env_.remove(QString::fromLatin1(var));
        env_.insert("HOME", home_.path());
        // The runtime folder of a session of the user's own (the second start's socket is there).
        ASSERT_TRUE(QDir().mkpath(home_.path() + "/run"));
        env_.insert("XDG_RUNTIME_DIR", home_.path() + "/run");
        env_.insert("DISPLAY", x_.display());
        env_.insert("LANG", "en_US.UTF-8");
    }
    void TearDown() override
    {
        for (QProcess* p : {&first_, &second_, &windowManager_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    void start(QProcess& p)
    {
        // The client searches for receivers as it starts: it runs in a network namespace of its own,
        // without interfaces, so that no probe reaches the machine's network.
        p.setProgram(QStringLiteral("unshare"));
        p.setArguments({QStringLiteral("--net"), QStringLiteral("--")});
        // The home, settings the test wrote in it included, is the user's.
        ASSERT_TRUE(quorix::test::giveToOrdinaryUser(home_.path(), user_));
        QProcess asUser;
        asUser.setProgram(QStringLiteral(QUORIX_BINARY));
        quorix::test::runAsOrdinaryUser(asUser, user_);
        p.setArguments(p.arguments() + QStringList{asUser.program()} + asUser.arguments());
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        quorix::test::endsWithTest(p);
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // What an X tool prints on the private server.
    QString onX(const QString& program, const QStringList& args) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x_.display());
        tool.setProcessEnvironment(env);
        tool.start(program, args);
        if (!tool.waitForFinished(15000))
            tool.kill();
        tool.waitForFinished(1000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QString settingsFile() const { return home_.path() + "/.config/Quorix/Quorix.conf"; }
    QString logsDir() const { return home_.path() + "/.local/state/Quorix/Logs"; }

    QStringList logFiles() const
    {
        return QDir(logsDir()).entryList({"Quorix-*.log"}, QDir::Files, QDir::Name);
    }
    QString logText() const
    {
        const QStringList files = logFiles();
        if (files.isEmpty())
            return {};
        QFile f(logsDir() + "/" + files.last());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The windows of the private X server named exactly `title`.
    QStringList windowsNamed(const QString& title) const
    {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x_.display());
        xdotool.setProcessEnvironment(env);
        xdotool.start("xdotool", {"search", "--name", "^" + title + "$"});
        if (!xdotool.waitForFinished(15000))
            xdotool.kill();
        xdotool.waitForFinished(1000);
        return QString::fromUtf8(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Fails the test unless the client runs as an ordinary user without capabilities.
    static void expectOrdinary(const QProcess& p)
    {
        const QString problem = quorix::test::ordinaryProcessProblem(p.processId());
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    PrivateXServer x_;
    QTemporaryDir home_;
    quorix::test::OrdinaryUser user_;
    QProcessEnvironment env_;
    QProcess first_;
    QProcess second_;
    QProcess windowManager_;
};

TEST_F(LaunchTest, FirstLaunchSecondStartAndQuit)
{
    start(first_);
    ASSERT_TRUE(waitUntil([&] { return !windowsNamed("Orvane").isEmpty(); }, 30000))
        << "no window titled Orvane; client said:\n" << first_.readAll().toStdString();
    expectOrdinary(first_);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("change view"); }, 30000));

    // The first-install settings, as a new user's settings file holds them.
    QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("QuorixClientFirstTimeInstall").toString(), "isFirstTimeInstall");
    EXPECT_EQ(stored.value("kKeepScreenRatioKey").toInt(), 1);
    EXPECT_EQ(stored.value("QuorixMacClientAutoAccept").toString(), "true");
    EXPECT_EQ(stored.value("rsAskFirstTime").toInt(), 1);
    EXPECT_EQ(stored.value("axAskFirstTime").toInt(), 1);
    EXPECT_EQ(stored.value("QuorixFirstTimeInstallPkg").toString(), "NotFirstTimeInstallPkg");

    // The machine's facts, in order, in the log file.
    const QString log = logText();
    const QList<QRegularExpression> expected = {
        QRegularExpression("\\] \\*{94}\\n"),
        QRegularExpression("=== system information ===\\n"),
        QRegularExpression("system name: [^\\n]+\\n"),
        QRegularExpression("system version: [^\\n]*\\n"),
        QRegularExpression("build version: [^\\n]*\\n"),
        QRegularExpression("=== hardware information ===\\n"),
        QRegularExpression("system model: [^\\n]*\\n"),
        QRegularExpression("cpu: [^\\n]*\\n"),
        QRegularExpression("system memsize: \\d+\\.\\d GB\\n"),
    };
    qsizetype at = 0;
    for (const QRegularExpression& re : expected) {
        const QRegularExpressionMatch m = re.match(log, at);
        ASSERT_TRUE(m.hasMatch()) << "missing after offset " << at << ": " << re.pattern().toStdString() << "\n"
                                  << log.toStdString();
        at = m.capturedEnd();
    }
    EXPECT_FALSE(log.contains(QRegularExpression("\\*{95}")));

    // A second start with the same home ends by itself; the first runs on, and its log has only
    // the request for its window.
    // (once the first has finished starting: the last thing it does is check, a second after its
    // receiver service started, that both receiver ports are listened on, and log each)
    const QRegularExpression portChecked(QStringLiteral("\\] \\d+ (not listen|is current process listened|isn't current process listened)\\n"));
    ASSERT_TRUE(waitUntil([&] { return logText().count(portChecked) >= 2; }, 60000)) << logText().toStdString();
    const QString logBefore = logText();
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(20000)) << "the second client did not end";
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second_.readAll()).contains("another Quorix is running"));
    EXPECT_EQ(first_.state(), QProcess::Running);
    EXPECT_EQ(logFiles().size(), 1);
    // The second wrote nothing there; the first noted the request for its window (and what taking
    // the focus did after it).
    ASSERT_TRUE(waitUntil([&] { return logText().contains("a later start asked for the window"); }, 5000));
    const QString logAfter = logText();
    EXPECT_TRUE(logAfter.startsWith(logBefore));
    EXPECT_TRUE(logAfter.mid(logBefore.size()).section('\n', 0, 0).contains("a later start asked for the window"))
        << logAfter.mid(logBefore.size()).toStdString();
    EXPECT_EQ(windowsNamed("Orvane").size(), 1);
    EXPECT_EQ(windowsNamed("Client Name").size(), 1) << "a first launch asks for the client name";

    // A termination request ends the first through its quit path, once.
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(10000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_EQ(logText().count("application will terminate"), 1);
}

// A second start hands its request to the running client and ends: the first's minimised window
// comes back, un-minimised and active, under a window manager that keeps such states (openbox).
TEST_F(LaunchTest, ASecondStartBringsTheRunningWindowBackToTheFront)
{
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert("DISPLAY", x_.display());
    windowManager_.setProcessEnvironment(wmEnv);
    quorix::test::endsWithTest(windowManager_);
    windowManager_.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(windowManager_.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return onX("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }, 15000))
        << "openbox did not start";
    {
        // A named client: no name window to take the focus at start.
        QSettings stored(settingsFile(), QSettings::IniFormat);
        stored.setValue("QuorixMacClientName", "Launch test");
    }
    start(first_);
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] { windows = windowsNamed("Orvane"); return windows.size() == 1; }, 30000))
        << first_.readAll().toStdString();
    const QString window = windows.first();
    expectOrdinary(first_);
    const auto state = [&] { return onX("xprop", {"-id", window, "_NET_WM_STATE", "WM_STATE"}); };
    ASSERT_TRUE(waitUntil([&] { return logText().contains("change view"); }, 30000));
    // Asked again every half second until it takes: a request that comes before openbox manages the
    // window is lost.
    QElapsedTimer sinceAsked;
    ASSERT_TRUE(waitUntil([&] {
        if (state().contains("_NET_WM_STATE_HIDDEN"))
            return true;
        if (!sinceAsked.isValid() || sinceAsked.elapsed() > 500) {
            onX("xdotool", {"windowminimize", window});
            sinceAsked.start();
        }
        return false;
    }, 10000)) << state().toStdString();

    env_.insert("XDG_ACTIVATION_TOKEN", "launcher-token-1"); // carried over; X11 has no use for it
    start(second_);
    ASSERT_TRUE(second_.waitForFinished(15000)) << "the second client did not end";
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second_.readAll()).contains("its window is brought to the front"));

    EXPECT_TRUE(waitUntil([&] { return !state().contains("_NET_WM_STATE_HIDDEN"); }, 10000)) << state().toStdString();
    EXPECT_TRUE(state().contains("WM_STATE.state = Normal") || !state().contains("Iconic")) << state().toStdString();
    EXPECT_TRUE(waitUntil([&] { return onX("xdotool", {"getactivewindow"}).trimmed() == window; }, 10000))
        << "active: " << onX("xdotool", {"getactivewindow"}).toStdString() << ", the client's window: " << window.toStdString();
    EXPECT_EQ(first_.state(), QProcess::Running);
    EXPECT_EQ(logText().count("a later start asked for the window"), 1);
}

// The command line's own answers come before any window or socket, so they need no display; without
// a display the client says so and ends with 1 (not an abort).
TEST(LaunchCommandLine, OptionsAndAMissingDisplayAreAnsweredWithoutADesktop)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const struct {
        QStringList args;
        QString display; // "" unset
        int exitCode;
        const char* stdoutHas;
        const char* stderrHas;
    } cases[] = {
        {{"--help"}, "", 0, "Usage: quorix [options]", nullptr},
        {{"-h"}, "", 0, "Usage: quorix [options]", nullptr},
        {{"--version"}, "", 0, "Quorix ", nullptr},
        {{"--frobnicate"}, "", 2, nullptr, "unknown option or argument '--frobnicate'\nUsage: quorix [options]"},
        {{"receiver.example"}, "", 2, nullptr, "unknown option or argument 'receiver.example'"},
        {{"-platform"}, "", 2, nullptr, "unknown option or argument '-platform'"},
        {{"--help", "--frobnicate"}, "", 0, "Usage: quorix", nullptr},
        {{}, "", 1, nullptr, "needs a graphical desktop to open its window on, and finds none: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {{"-platform", "xcb"}, "", 1, nullptr, "needs a graphical desktop"},
        {{}, ":65123", 1, nullptr, "does not answer"},
        {{"-platform", "offscreen", "--version"}, "", 0, "Quorix ", nullptr},
    };
    for (const auto& c : cases) {
        const std::string name = (c.args.join(' ') + " DISPLAY=" + c.display).toStdString();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.remove(QString::fromLatin1(var));
        if (!c.display.isEmpty())
            env.insert("DISPLAY", c.display);
        env.insert("HOME", home.path());
        p.setProcessEnvironment(env);
        quorix::test::endsWithTest(p);
        p.start(QStringLiteral(QUORIX_BINARY), c.args);
        ASSERT_TRUE(p.waitForFinished(10000)) << name;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(p.exitCode(), c.exitCode) << name << "\n" << err.toStdString();
        if (c.stdoutHas)
            EXPECT_TRUE(out.contains(c.stdoutHas)) << name << ": " << out.toStdString();
        else
            EXPECT_TRUE(out.isEmpty()) << name << ": " << out.toStdString();
        if (c.stderrHas)
            EXPECT_TRUE(err.contains(c.stderrHas)) << name << ": " << err.toStdString();
        else
            EXPECT_TRUE(err.isEmpty()) << name << ": " << err.toStdString();
    }
    // Neither settings nor the lock nor a log (the camera bridge's own log file is made before main,
    // whatever the command line says).
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.config")) << "settings or lock written";
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.local")) << "a log or the store written";
}

} // namespace
