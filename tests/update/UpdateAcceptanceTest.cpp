// The update as a user meets it: the real client, installed per user from the release archive's
// layout (`cmake --install` and the release manifest, as CPack makes it), asks a fake update server
// on loopback (in a network namespace of the test's own), is told to update at once, downloads the
// signed archive, quits, and the relaunch tool starts the new client, which logs version 1.0.1. A
// package whose signature fails, or whose release is not newer, is refused and the client runs on;
// a client installed into a prefix other software shares never replaces it. The client and the
// relaunch tool run as an ordinary user who owns the test's home, as on a desktop.
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "FakeUpdateServer.h"
#include "PrivateNetwork.h"
#include "UpdateTestSupport.h"
#include "EndsWithTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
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
        QString why;
        const auto user = ordinaryUser(&why);
        ASSERT_TRUE(user) << why.toStdString();
        user_ = *user;
        // The per-user install of the README: the release folder, as the release archive holds it.
        install_ = home_.path() + "/.local/share/Quorix/app";
        makeRelease(install_, {}, {}, {});

        // The release archive of version 1.0.1, signed with the test's publisher key.
        const QString tree = staging_.path() + "/Quorix-1.0.1-Linux";
        makeRelease(tree, QStringLiteral(QUORIX_NEXT_BINARY), "1.0.1", "1");
        archive_ = tarball(tree);
        ASSERT_FALSE(archive_.isEmpty());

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

    static void run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << program.toStdString() << " " << arguments.join(' ').toStdString() << ":\n" << process.readAll().toStdString();
    }

    // `cmake --install` of this build into `prefix`, as a user installs it.
    static void cmakeInstall(const QString& prefix)
    {
        run("cmake", {"--install", QStringLiteral(QUORIX_BUILD_DIR), "--prefix", prefix, "--strip"});
    }

    // A release folder as CPack makes it for the archive: the build installed into `folder`, with
    // `client` as bin/quorix when given, and the release manifest of `version` (`code`; the build's
    // own when empty).
    static void makeRelease(const QString& folder, const QString& client, const QString& version, const QString& code)
    {
        cmakeInstall(folder);
        if (!client.isEmpty())
            put(client, folder + "/bin/quorix");
        QStringList arguments{"-DQUORIX_RELEASE_FOLDER=" + folder};
        if (!version.isEmpty())
            arguments << "-DQUORIX_RELEASE_VERSION=" + version << "-DQUORIX_RELEASE_CODE=" + code;
        run("cmake", arguments + QStringList{"-P", QStringLiteral(QUORIX_BUILD_DIR "/packaging/WriteReleaseManifest.cmake")});
    }

    QByteArray tarball(const QString& tree)
    {
        const QString path = tree + ".tar.gz";
        QProcess tar;
        tar.start("tar", {"-C", QFileInfo(tree).absolutePath(), "-czf", path, QFileInfo(tree).fileName()});
        if (!tar.waitForFinished(120000) || tar.exitCode() != 0)
            return {};
        QFile archive(path);
        return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
    }

    // Every file under `root` with its contents.
    static QMap<QString, QByteArray> filesOf(const QString& root)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            files[QDir(root).relativeFilePath(f.fileName())] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
        return files;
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

    // Starts `process` as the user, who owns everything the test put in its home by then.
    void startAsUser(QProcess& process)
    {
        ASSERT_TRUE(giveToOrdinaryUser(home_.path(), user_));
        runAsOrdinaryUser(process, user_);
        process.start();
    }

    void start(const QString& client = {})
    {
        client_.setProgram(client.isEmpty() ? install_ + "/bin/quorix" : client);
        client_.setArguments({});
        client_.setProcessEnvironment(env_);
        client_.setProcessChannelMode(QProcess::MergedChannels);
        quorix::test::endsWithTest(client_);
        startAsUser(client_);
        ASSERT_TRUE(client_.waitForStarted(5000));
        const QString problem = ordinaryProcessProblem(client_.processId());
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }

    QTemporaryDir home_;
    OrdinaryUser user_;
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
    ASSERT_EQ(client_.state(), QProcess::Running); // (a pid of 0 would signal the whole test)
    EXPECT_FALSE(QFileInfo::exists(home_.path() + "/.cache/com.quorix.QuorixPub/Quorix 1/Quorix-1.0.1-Linux"));
    EXPECT_FALSE(logText().contains("Quorix version 1.0.1"));
    ::kill(pid_t(client_.processId()), SIGTERM);
    EXPECT_TRUE(client_.waitForFinished(20000));
    EXPECT_EQ(logText().count("application will terminate"), 1) << "the client quits through its quit path";
}

// Whoever answers the check could offer any archive the publisher ever signed: a release that is
// not newer than the running one is refused before anything is installed.
TEST_F(UpdateAcceptance, AnOlderOrTheSameReleaseIsRefusedAndTheInstallStaysAsItIs)
{
    const QMap<QString, QByteArray> installed = filesOf(install_);
    const struct {
        const char* what;
        QString version, code;
    } cases[] = {{"older", "0.9.0", "1"}, {"the same", {}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString tree = staging_.path() + "/" + c.what + "/Quorix-Linux";
        makeRelease(tree, QStringLiteral(QUORIX_NEXT_BINARY), c.version, c.code);
        const QByteArray archive = tarball(tree);
        server_->answer("/Quorix-1.0.1-Linux.tar.gz", {200, "application/gzip", archive, {}});
        server_->answer("/Quorix-1.0.1-Linux.tar.gz.sig", {200, "application/octet-stream", key_.sign(archive), {}});
        const int refusals = logText().count("is not newer than the running");
        start();
        ASSERT_TRUE(quorix::test::waitUntil([&] { return logText().count("is not newer than the running") > refusals; }, 60000))
            << logText().toStdString();
        ASSERT_EQ(client_.state(), QProcess::Running);
        ::kill(pid_t(client_.processId()), SIGTERM);
        EXPECT_TRUE(client_.waitForFinished(20000));
        EXPECT_EQ(filesOf(install_), installed);
        EXPECT_FALSE(logText().contains("Quorix version 1.0.1"));
    }
}

// `cmake --install build --prefix ~/.local` puts the client in ~/.local/bin: ~/.local is shared with
// every other program and holds the client's own receiver list, so it is never replaced, neither by
// the client nor by its installed relaunch tool.
TEST_F(UpdateAcceptance, AnInstallIntoASharedPrefixIsNeverReplaced)
{
    server_->answer("/Quorix-1.0.1-Linux.tar.gz.sig", {200, "application/octet-stream", key_.sign(archive_), {}});
    const QString prefix = home_.path() + "/.local";
    QDir(install_).removeRecursively();
    for (const char* other : {"bin/other-tool", "share/applications/other.desktop", "lib/python3.11/site-packages/other.py",
                              "libexec/other/helper", ".hidden/other"}) {
        QDir().mkpath(QFileInfo(prefix + "/" + other).absolutePath());
        QFile f(prefix + "/" + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("kept: ") + other);
    }
    cmakeInstall(prefix);
    ASSERT_FALSE(QFileInfo::exists(prefix + "/quorix-release.manifest")) << "a plain install writes no release manifest";
    const QMap<QString, QByteArray> before = filesOf(prefix);

    start(prefix + "/bin/quorix");
    ASSERT_TRUE(quorix::test::waitUntil([&] { return logText().contains("cannot replace itself"); }, 60000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains("holds no quorix-release.manifest")) << logText().toStdString();
    EXPECT_EQ(server_->count("/Quorix-1.0.1-Linux.tar.gz"), 0);
    ASSERT_EQ(client_.state(), QProcess::Running);
    const qint64 pid = client_.processId();
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(client_.waitForFinished(20000));
    // The client's own data (its receiver list) lives in the same prefix.
    const QStringList data = filesOf(prefix + "/share/Quorix").keys();

    // The installed relaunch tool, started as the client starts it with a valid newer release.
    const QString update = home_.path() + "/.cache/com.quorix.QuorixPub/Quorix 1";
    QDir().mkpath(update);
    run("cp", {"-a", staging_.path() + "/Quorix-1.0.1-Linux", update + "/"});
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.setProgram(prefix + "/libexec/quorix/quorix-relauncher");
    tool.setArguments({prefix, prefix, QString::number(pid), update, "0", "1"});
    startAsUser(tool);
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);
    QFile note(home_.path() + "/.local/state/Quorix/UpdateFailed.txt");
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(note.readAll().contains("holds no quorix-release.manifest"));
    note.close();
    note.remove();

    // Every file of the prefix is still there as it was; the client's own logs and settings may
    // have grown.
    const QMap<QString, QByteArray> after = filesOf(prefix);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key().startsWith("state/Quorix/"))
            continue;
        EXPECT_EQ(after.value(it.key(), "<gone>"), it.value()) << it.key().toStdString();
    }
    for (const QString& file : data)
        EXPECT_TRUE(after.contains("share/Quorix/" + file)) << file.toStdString();
}
