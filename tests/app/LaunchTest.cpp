// The client as a new user meets it: the real executable on a private X server (Xvfb) with a
// fresh home folder. First launch writes the first-install settings, shows the window "Orvane" and
// logs the machine's facts; a second start with the same home ends by itself while the first runs
// on; a termination request ends the first through its quit path.
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "EndsWithTest.h"

#include <QDir>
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
        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                "QUORIX_EMULATED_MACOS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QUORIX_LOG_STDERR"})
            env_.remove(QString::fromLatin1(var));
        env_.insert("HOME", home_.path());
        env_.insert("DISPLAY", x_.display());
        env_.insert("LANG", "en_US.UTF-8");
    }
    void TearDown() override
    {
        for (QProcess* p : {&first_, &second_}) {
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
        p.setArguments({QStringLiteral("--net"), QStringLiteral(QUORIX_BINARY)});
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        quorix::test::endsWithTest(p);
        p.start();
        ASSERT_TRUE(p.waitForStarted(5000));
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

    PrivateXServer x_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess first_;
    QProcess second_;
};

TEST_F(LaunchTest, FirstLaunchSecondStartAndQuit)
{
    start(first_);
    ASSERT_TRUE(waitUntil([&] { return !windowsNamed("Orvane").isEmpty(); }, 30000))
        << "no window titled Orvane; client said:\n" << first_.readAll().toStdString();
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

    // A second start with the same home ends by itself; the first runs on and its log is untouched.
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
    EXPECT_EQ(logText().toStdString(), logBefore.toStdString());
    EXPECT_EQ(windowsNamed("Orvane").size(), 1);
    EXPECT_EQ(windowsNamed("Client Name").size(), 1) << "a first launch asks for the client name";

    // A termination request ends the first through its quit path, once.
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(10000));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_EQ(logText().count("application will terminate"), 1);
}

} // namespace
