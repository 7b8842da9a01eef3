// The update as a user meets it: the real client, installed per user from the release archive's
// layout, asks a fake update server on loopback (in a network namespace of the test's own), is
// told to update at once, downloads the signed archive, quits, and the relaunch tool starts the new
// client, which logs version 1.0.1. A package whose signature fails is refused and the client runs on.
#include "TestSupport.h"
#include "FakeUpdateServer.h"
#include "PrivateNetwork.h"
#include "UpdateTestSupport.h"
#include "EndsWithTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace quorix::test;

namespace {

class UpdateAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!enterPrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace";
        server_ = std::make_unique<FakeUpdateServer>();
        ASSERT_TRUE(home_.isValid());
        install_ = home_.path() + "/.local/share/Quorix/app";
        put(QStringLiteral(QUORIX_BINARY), install_ + "/bin/quorix");
        put(QStringLiteral(QUORIX_RELAUNCHER), install_ + "/libexec/quorix/quorix-relauncher");

        // The release archive of version 1.0.1, signed with the test's publisher key.
        const QString tree = staging_.path() + "/Quorix-1.0.1-Linux";
        put(QStringLiteral(QUORIX_NEXT_BINARY), tree + "/bin/quorix");
        put(QStringLiteral(QUORIX_RELAUNCHER), tree + "/libexec/quorix/quorix-relauncher");
        QProcess tar;
        tar.start("tar", {"-C", staging_.path(), "-czf", staging_.path() + "/Quorix-1.0.1-Linux.tar.gz", "Quorix-1.0.1-Linux"});
        ASSERT_TRUE(tar.waitForFinished(120000) && tar.exitCode() == 0);
        QFile archive(staging_.path() + "/Quorix-1.0.1-Linux.tar.gz");
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        archive_ = archive.readAll();

        QSettings settings(home_.path() + "/.config/Quorix/Quorix.conf", QSettings::IniFormat);
        settings.setValue("QuorixUpdateServerURL", server_->base());
        settings.setValue("QuorixUpdatePublicKey", QString::fromLatin1(key_.publicPem));
        settings.setValue("QuorixClientName", "Tester");
        settings.sync();
        server_->answer("/app_update.php", {200, "application/json",
                                            R"({"needUpdate":true,"packageUrl":")" + server_->base().toUtf8()
                                                + R"(/Quorix-1.0.1-Linux.tar.gz","updateFlag":2,"updateInfo":"1.0.1"})",
                                            {}});
        server_->answer("/Quorix-1.0.1-Linux.tar.gz", {200, "application/gzip", archive_, {}});

        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
            env_.remove(QString::fromLatin1(var));
        env_.insert("HOME", home_.path());
        env_.insert("QT_QPA_PLATFORM", "offscreen");
    }

    void TearDown() override
    {
        if (client_.state() != QProcess::NotRunning) {
            client_.kill();
            client_.waitForFinished(5000);
        }
        // The relaunched client is no child of ours: it is found by its executable, in the test's home.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (QFileInfo("/proc/" + pid + "/exe").symLinkTarget().startsWith(home_.path()))
                ::kill(pid.toInt(), SIGKILL);
        }
    }

    static void put(const QString& from, const QString& to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QProcess strip; // the archive carries the executables without their debugging sections
        strip.start("strip", {"--strip-debug", "-o", to, from});
        ASSERT_TRUE(strip.waitForFinished(60000) && strip.exitCode() == 0) << to.toStdString();
    }

    QString logText() const
    {
        QString text;
        QDirIterator it(home_.path() + "/.local/state/Quorix/Logs", {"*.log"}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    void start()
    {
        client_.setProgram(install_ + "/bin/quorix");
        client_.setProcessEnvironment(env_);
        client_.setProcessChannelMode(QProcess::MergedChannels);
        quorix::test::endsWithTest(client_);
        client_.start();
        ASSERT_TRUE(client_.waitForStarted(5000));
    }

    QTemporaryDir home_;
    QTemporaryDir staging_;
    std::unique_ptr<FakeUpdateServer> server_;
    TestKey key_ = TestKey::ed25519();
    QByteArray archive_;
    QString install_;
    QProcessEnvironment env_;
    QProcess client_;
};

} // namespace

TEST_F(UpdateAcceptance, AForcedUpdateReplacesTheClientAndStartsTheNewVersion)
{
    server_->answer("/Quorix-1.0.1-Linux.tar.gz.sig", {200, "application/octet-stream", key_.sign(archive_), {}});
    start();
    ASSERT_TRUE(quorix::test::waitUntil([&] { return client_.state() == QProcess::NotRunning; }, 60000))
        << "the client did not quit for the update:\n" << logText().toStdString();
    EXPECT_EQ(client_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client_.exitCode(), 0);
    EXPECT_EQ(server_->count("/Quorix-1.0.1-Linux.tar.gz"), 1);
    EXPECT_EQ(server_->count("/Quorix-1.0.1-Linux.tar.gz.sig"), 1);
    ASSERT_TRUE(quorix::test::waitUntil([&] { return logText().contains("Quorix version 1.0.1"); }, 60000))
        << "the new client did not start:\n" << logText().toStdString() << client_.readAll().toStdString();
    EXPECT_TRUE(logText().contains("Quorix version 1.0.0"));
    // The install folder now holds the new version, and nothing of the old one is left beside it.
    EXPECT_EQ(QDir(home_.path() + "/.local/share/Quorix").entryList({"app*"}, QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"app"});
    EXPECT_FALSE(QFile::exists(home_.path() + "/.local/state/Quorix/UpdateFailed.txt"));
}

TEST_F(UpdateAcceptance, APackageThatFailsTheSignatureCheckIsRefusedAndTheClientRunsOn)
{
    server_->answer("/Quorix-1.0.1-Linux.tar.gz.sig", {200, "application/octet-stream", TestKey::ed25519().sign(archive_), {}});
    start();
    ASSERT_TRUE(quorix::test::waitUntil([&] { return server_->count("/Quorix-1.0.1-Linux.tar.gz.sig") == 1; }, 60000));
    ASSERT_TRUE(quorix::test::waitUntil([&] { return logText().contains("package refused, nothing is unpacked"); }, 20000)) << logText().toStdString();
    // The refusal ends the update, which the check hears; the client runs on after that.
    ASSERT_TRUE(quorix::test::waitUntil([&] { return logText().contains("the update did not complete"); }, 20000)) << logText().toStdString();
    EXPECT_EQ(client_.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(home_.path() + "/.cache/com.quorix.QuorixPub/Quorix 1/Quorix-1.0.1-Linux"));
    EXPECT_FALSE(logText().contains("Quorix version 1.0.1"));
    ::kill(pid_t(client_.processId()), SIGTERM);
    EXPECT_TRUE(client_.waitForFinished(20000));
    EXPECT_EQ(logText().count("application will terminate"), 1) << "the client quits through its quit path";
}
