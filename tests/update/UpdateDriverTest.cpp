// One update from the package address to the relaunch tool's start, against a fake server on
// loopback serving a release archive signed at test time.
#include "TestSupport.h"
#include "FakeUpdateServer.h"
#include "UpdateTestSupport.h"

#include "platform/testing/FakeTiming.h"
#include "update/UpdateDriver.h"
#include "update/UpdateFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::update;
using quorix::test::ArchiveEntry;
using quorix::test::FakeUpdateServer;
using quorix::test::makeArchive;
using quorix::test::TestKey;
using quorix::test::writeFile;

namespace {

// Sets up an update that succeeds, so that each test can spoil one thing and see where the driver
// stops. Starting the relaunch tool and quitting are hooks that only record, so no process is
// started and the test program keeps running. update() hands the current env_ to a new driver each
// time, which is why a test may change env_ between two runs.
class UpdateDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        archive_ = release("1.0.1", "1");
        // The signature covers the bytes of the whole archive, so any change to archive_ needs a
        // new one.
        serve("/Quorix-1.0.1-Linux.tar.gz", archive_, key_.sign(archive_));
        env_.bundleName = QStringLiteral("Quorix");
        env_.bundleIdentifier = QStringLiteral("com.quorix.QuorixPub");
        // The last component has to equal bundleIdentifier, or the driver does not regard the
        // folder as its own and leaves its old content in place.
        env_.cacheFolder = dir_.filePath("cache/com.quorix.QuorixPub");
        env_.install.root = dir_.filePath("data/Quorix/app");
        env_.install.updatable = true;
        env_.relauncherPath = QStringLiteral(QUORIX_RELAUNCHER);
        env_.publicKey = key_.publicPem;
        env_.processId = 4242;
        // The baseline for the "newer" rule: the served 1.0.1 beats it, while 1.0.0 with code 1
        // does not.
        env_.runningVersion = *ReleaseVersion::parse("1.0.0", "1");
        // Puts the program in front of its arguments, so entry 0 of a record is the tool.
        // Returning true tells the driver that the start worked.
        env_.startProcess = [this](const QString& program, const QStringList& arguments) {
            started_ << (QStringList{program} + arguments);
            return true;
        };
        env_.requestQuit = [this] { ++quits_; };
    }

    // A release archive as CPack makes it: one folder with the client, the relaunch tool and the
    // release manifest of `version` (`code`), listing `entries`.
    static QByteArray release(const QByteArray& version, const QByteArray& code, const QByteArray& entries = "bin,libexec",
                              const QList<ArchiveEntry>& more = {})
    {
        // The folder name stays at 1.0.1 whatever version is passed, so the version tests show
        // that the manifest decides and not the name.
        QList<ArchiveEntry> all = {
            {ArchiveEntry::Folder, "Quorix-1.0.1-Linux/", {}, 0755},
            {ArchiveEntry::File, "Quorix-1.0.1-Linux/bin/quorix", "#!/bin/sh\necho " + version + "\n", 0755},
            {ArchiveEntry::File, "Quorix-1.0.1-Linux/libexec/quorix/quorix-relauncher", "tool", 0755},
        };
        // An empty version leaves the manifest out. The default entries, bin and libexec, are
        // exactly what the archive holds beside the manifest; passing just "bin" leaves libexec
        // unlisted.
        if (!version.isEmpty())
            all.append({ArchiveEntry::File, "Quorix-1.0.1-Linux/quorix-release.manifest",
                        "Quorix release manifest 1\nversion=" + version + "\ncode=" + code + "\nentries=" + entries + "\n", 0644});
        return makeArchive(all + more);
    }

    void serve(const QByteArray& path, const QByteArray& archive, const QByteArray& signature)
    {
        server_.answer(path, {200, "application/gzip", archive, {}});
        // The driver looks for the signature at the package address with .sig added.
        server_.answer(path + ".sig", {200, "application/octet-stream", signature, {}});
    }

    // Starts an update and waits until it ended.
    void update(const QString& url)
    {
        // Cleared first, so that a second update in one test waits for its own end.
        ended_ = false;
        // The driver is not deleted here; the QPointer turns null should the driver go away by
        // itself.
        driver_ = new QXUpdateDriver(env_, [this](bool started, const QString& failure) {
            ended_ = true;
            // Both paths are copied inside the callback, while the driver is sure to exist;
            // afterwards driver_ may be null.
            updateFolder_ = driver_->updateFolder();
            downloadPath_ = driver_->downloadPath();
            started_ok_ = started;
            failure_ = failure;
        }, Timing::main());
        driver_->downloadUpdate(QUrl(url));
        ASSERT_TRUE(quorix::test::waitUntil([this] { return ended_; }, 15000));
        // The callback can come before the driver gives up its place as the running update.
        // Without this wait the next update() could be refused as a second one.
        ASSERT_TRUE(quorix::test::waitUntil([] { return !QXUpdateDriver::updateRunning(); }));
    }

    QString url(const QString& path = QStringLiteral("/Quorix-1.0.1-Linux.tar.gz")) const { return server_.base() + path; }

    // Declared first and so destroyed last: the folder outlasts the server and everything else
    // that works with it.
    QTemporaryDir dir_;
    FakeUpdateServer server_;
    TestKey key_ = TestKey::ed25519();
    QByteArray archive_;
    DriverEnvironment env_;
    QPointer<QXUpdateDriver> driver_;
    QList<QStringList> started_;
    int quits_ = 0;
    bool ended_ = false;
    bool started_ok_ = false;
    QString failure_;
    QString updateFolder_;
    QString downloadPath_;
};

} // namespace

TEST_F(UpdateDriverTest, ASignedPackageIsUnpackedAndTheRelaunchToolStartedWithSixArguments)
{
    // Three kinds of leftovers, a log, a zip and an earlier update folder, are laid down to show
    // that the driver empties its cache folder before it starts.
    writeFile(env_.cacheFolder + "/byom.log", "log");
    writeFile(env_.cacheFolder + "/user-MacClientLog-1.zip", "zip");
    writeFile(env_.cacheFolder + "/Quorix 1/old.tar.gz", "old");
    update(url());
    ASSERT_TRUE(started_ok_) << failure_.toStdString();
    const QString folder = env_.cacheFolder + "/Quorix 1";
    EXPECT_EQ(updateFolder_, folder);
    EXPECT_EQ(downloadPath_, folder + "/Quorix-1.0.1-Linux.tar.gz");
    // entryList sorts by name, and the exact list proves that the log and the zip are gone.
    // "Quorix 1" exists again but is new, as the missing old.tar.gz below shows.
    EXPECT_EQ(QDir(env_.cacheFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Quorix 1", "Quorix Relauncher"}));
    EXPECT_TRUE(QFileInfo(folder + "/Quorix-1.0.1-Linux/bin/quorix").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(folder + "/old.tar.gz"));
    ASSERT_EQ(started_.size(), 1);
    const QString tool = env_.cacheFolder + "/Quorix Relauncher";
    // The tool is started from its copy in the cache folder, not from relauncherPath. The fourth
    // entry is the process id set in SetUp, and the fifth is the folder with the unpacked release.
    EXPECT_EQ(started_[0], QStringList({tool, env_.install.root, env_.install.root, "4242", folder, "1", "1"}));
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    EXPECT_FALSE(QXUpdateFileManager::hasQuarantine(tool));
    EXPECT_EQ(quits_, 1);
    // The package and its signature came from the server, in this order.
    ASSERT_EQ(server_.requests().size(), 2);
    EXPECT_EQ(server_.requests()[0].path, "/Quorix-1.0.1-Linux.tar.gz");
    EXPECT_EQ(server_.requests()[1].path, "/Quorix-1.0.1-Linux.tar.gz.sig");
}

TEST_F(UpdateDriverTest, APackageThatFailsItsSignatureIsRefusedAndNothingIsUnpacked)
{
    struct Case {
        const char* what;
        QByteArray signature;
        // Tells an empty signature that arrives with status 200 from one that the server answers
        // with 404; both must refuse.
        bool served;
    } cases[] = {
        {"signed with another key", TestKey::ed25519().sign(archive_), true},
        {"signature of other bytes", key_.sign(archive_ + "x"), true},
        {"empty signature", QByteArray(), true},
        {"no signature at all", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        started_.clear();
        quits_ = 0;
        // The archive is the good one in each row, so only the signature can be the cause of the
        // refusal.
        server_.answer("/p.tar.gz", {200, "application/gzip", archive_, {}});
        if (c.served)
            server_.answer("/p.tar.gz.sig", {200, "application/octet-stream", c.signature, {}});
        else
            server_.answer("/p.tar.gz.sig", {404, "text/plain", "none", {}});
        update(url("/p.tar.gz"));
        EXPECT_FALSE(started_ok_);
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_EQ(quits_, 0);
        // The folder packed in the archive must not appear in the update folder.
        EXPECT_FALSE(QFileInfo::exists(env_.cacheFolder + "/Quorix 1/Quorix-1.0.1-Linux"));
    }
}

// Whoever answers the check can offer any archive the publisher ever signed: only a release newer
// than the running one, whose folder holds nothing its manifest does not list, goes on to the
// relaunch tool.
TEST_F(UpdateDriverTest, OnlyANewerReleaseFolderGoesOnToTheRelaunchTool)
{
    // A higher code does not help an older version (0.9.9 with code 7 is refused), but it decides
    // between equal ones (1.0.0 with code 2 is taken). A missing part counts as zero, so 1.0
    // equals 1.0.0. The linked manifest names version 9, which would win if the link were
    // followed.
    struct Case {
        const char* what;
        QByteArray archive;
        const char* reason; // nullptr: taken
    } cases[] = {
        {"an older release", release("0.9.9", "7"), "not newer"},
        {"the running release again", release("1.0.0", "1"), "not newer"},
        {"the running version written shorter", release("1.0", "1"), "not newer"},
        {"no manifest", release("", ""), "holds no quorix-release.manifest"},
        {"a manifest that does not list all", release("1.0.1", "1", "bin"), "does not list"},
        {"two folders", release("1.0.1", "1", "bin,libexec", {{ArchiveEntry::File, "Other/bin/quorix", "x", 0755}}), "2 folders"},
        {"a manifest that is a link",
         makeArchive({{ArchiveEntry::File, "Quorix-1.0.1-Linux/bin/quorix", "x", 0755},
                      {ArchiveEntry::File, "m", "Quorix release manifest 1\nversion=9\ncode=1\nentries=bin\n", 0644},
                      {ArchiveEntry::Link, "Quorix-1.0.1-Linux/quorix-release.manifest", "../m", 0777}}),
         "cannot be read"},
        {"the same version with a newer code", release("1.0.0", "2"), nullptr},
        {"a newer release", release("1.0.1", "1"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        started_.clear();
        quits_ = 0;
        // Each archive gets a valid signature, so a refusal can come only from what is inside it.
        serve("/r.tar.gz", c.archive, key_.sign(c.archive));
        update(url("/r.tar.gz"));
        // Accepted rows end here; the checks further down are for refusals.
        if (!c.reason) {
            EXPECT_TRUE(started_ok_) << failure_.toStdString();
            EXPECT_EQ(started_.size(), 1);
            continue;
        }
        EXPECT_FALSE(started_ok_);
        // Matching part of the reason makes sure the row was refused by the rule it is meant for
        // and not by another.
        EXPECT_TRUE(failure_.contains(QString::fromUtf8(c.reason))) << failure_.toStdString();
        EXPECT_TRUE(started_.isEmpty());
        EXPECT_EQ(quits_, 0);
        EXPECT_FALSE(QFileInfo::exists(updateFolder_)); // nothing of the refused package is kept
    }
}

TEST_F(UpdateDriverTest, APackageOrSignatureBeyondItsLimitIsGivenUp)
{
    // One byte less than the archive, the smallest excess that must be given up.
    env_.maxPackageBytes = archive_.size() - 1;
    update(url());
    EXPECT_FALSE(started_ok_);
    EXPECT_TRUE(started_.isEmpty());
    // The package is given up before its signature is even asked for.
    EXPECT_EQ(server_.count("/Quorix-1.0.1-Linux.tar.gz.sig"), 0);

    // Raised to 1 GiB so that the package passes again and the signature, one byte over its own
    // limit, is what fails.
    env_.maxPackageBytes = qint64(1) << 30;
    server_.answer("/Quorix-1.0.1-Linux.tar.gz.sig", {200, "application/octet-stream", QByteArray(QXUpdateDriver::kMaxSignatureBytes + 1, 's'), {}});
    update(url());
    EXPECT_FALSE(started_ok_);
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(env_.cacheFolder + "/Quorix 1/Quorix-1.0.1-Linux"));
}

TEST_F(UpdateDriverTest, AnEmptyPublisherKeyRefusesBeforeAnythingIsFetched)
{
    env_.publicKey.clear();
    update(url());
    EXPECT_FALSE(started_ok_);
    EXPECT_TRUE(failure_.contains(QStringLiteral("no publisher key")));
    // The key is checked before any download, so an update that could not be verified costs no
    // traffic.
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(UpdateDriverTest, RedirectsStayOnThePackagesHost)
{
    // The target is a full address on the same host, and such a redirect is followed.
    server_.answer("/moved.tar.gz", {302, "text/plain", {}, {{"Location", url().toUtf8()}}});
    server_.answer("/moved.tar.gz.sig", {200, "application/octet-stream", key_.sign(archive_), {}});
    update(url("/moved.tar.gz"));
    EXPECT_TRUE(started_ok_) << failure_.toStdString();

    started_.clear();
    // The other host name leads to the same fake server, so following the redirect would succeed
    // and would be seen in its request list.
    server_.answer("/elsewhere.tar.gz", {302, "text/plain", {}, {{"Location", server_.base("localhost").toUtf8() + "/Quorix-1.0.1-Linux.tar.gz"}}});
    const int before = server_.requests().size();
    update(url("/elsewhere.tar.gz"));
    EXPECT_FALSE(started_ok_);
    EXPECT_TRUE(started_.isEmpty());
    // The one added request is the redirecting address itself.
    EXPECT_EQ(server_.requests().size(), before + 1); // the other host was never asked
}

TEST_F(UpdateDriverTest, ASecondUpdateWhileOneRunsIsRefused)
{
    bool firstEnded = false;
    // Built by hand because update() waits for the end, and the second driver has to come while
    // this one is still at work.
    auto* first = new QXUpdateDriver(env_, [&](bool, const QString&) { firstEnded = true; }, Timing::main());
    first->downloadUpdate(QUrl(url()));
    EXPECT_TRUE(QXUpdateDriver::updateRunning());
    // Starts as true, so the check below passes only if the refusal arrives before downloadUpdate
    // returns.
    bool secondStarted = true;
    QString secondFailure;
    auto* second = new QXUpdateDriver(env_, [&](bool started, const QString& failure) {
        secondStarted = started;
        secondFailure = failure;
    }, Timing::main());
    second->downloadUpdate(QUrl(url()));
    EXPECT_FALSE(secondStarted);
    EXPECT_TRUE(secondFailure.contains(QStringLiteral("another update")));
    // The refusal must not disturb the first update, which still runs through to starting the
    // tool. The wait is also needed because its callback writes to a local variable.
    ASSERT_TRUE(quorix::test::waitUntil([&] { return firstEnded; }, 15000));
    EXPECT_EQ(started_.size(), 1);
}

TEST_F(UpdateDriverTest, ACopyThatIsNotThePerUserInstallIsNeverReplaced)
{
    env_.install.updatable = false;
    env_.install.reason = QStringLiteral("the client is installed for all users under /usr");
    update(url());
    EXPECT_FALSE(started_ok_);
    // The reason held in the install location is passed on in the failure text.
    EXPECT_TRUE(failure_.contains(QStringLiteral("under /usr")));
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(UpdateDriverTest, TheCacheFolderIsRemovedOnlyWhenItIsTheApplicationsOwn)
{
    // The path must be absolute and end in the identifier, and the identifier must not be empty. A
    // path ending in ".." is refused because it leads to the parent, which other applications
    // share.
    EXPECT_TRUE(QXUpdateDriver::cacheFolderIsOwn("/home/a/.cache/com.quorix.QuorixPub", "com.quorix.QuorixPub"));
    EXPECT_FALSE(QXUpdateDriver::cacheFolderIsOwn("/home/a/.cache/com.quorix.QuorixPub", ""));
    EXPECT_FALSE(QXUpdateDriver::cacheFolderIsOwn("/home/a/.cache", "com.quorix.QuorixPub"));
    EXPECT_FALSE(QXUpdateDriver::cacheFolderIsOwn("/home/a/.cache/com.quorix.QuorixPub/..", "com.quorix.QuorixPub"));
    EXPECT_FALSE(QXUpdateDriver::cacheFolderIsOwn("relative/com.quorix.QuorixPub", "com.quorix.QuorixPub"));

    // Without an identifier the folder cannot be recognised as the application's own, so the log
    // survives here, unlike in the successful update with the full environment.
    env_.bundleIdentifier.clear();
    writeFile(env_.cacheFolder + "/byom.log", "log");
    update(url());
    EXPECT_TRUE(QFileInfo::exists(env_.cacheFolder + "/byom.log"));
}

TEST_F(UpdateDriverTest, ADownloadThatStallsIsGivenUpAndTheNextUpdateMayRun)
{
    quorix::test::FakeTiming timing;
    // Status 0 again means a request that is taken but never answered.
    server_.answer("/stalled.tar.gz", {0, {}, {}, {}});
    bool ended = false;
    QString failure;
    auto* driver = new QXUpdateDriver(env_, [&](bool, const QString& why) {
        ended = true;
        failure = why;
    }, timing.timing());
    driver->downloadUpdate(QUrl(url("/stalled.tar.gz")));
    // The download has to be under way before the clock moves, or the stall time would not be
    // running yet.
    ASSERT_TRUE(quorix::test::waitUntil([&] { return server_.count("/stalled.tar.gz") == 1; }, 5000));
    // One second before the limit nothing may have ended; the two seconds that follow carry the
    // clock one second beyond it.
    timing.advance(QXUpdateDriver::kStallTimeout - std::chrono::seconds(1));
    QCoreApplication::processEvents(); // whatever the stalled download has delivered by now
    EXPECT_FALSE(ended);
    timing.advance(std::chrono::seconds(2));
    ASSERT_TRUE(quorix::test::waitUntil([&] { return ended; }, 5000));
    EXPECT_TRUE(failure.contains(QStringLiteral("could not be downloaded")));
    // A stalled update must also give up its place, or each later one would be refused as a second
    // update.
    ASSERT_TRUE(quorix::test::waitUntil([] { return !QXUpdateDriver::updateRunning(); }, 2000));
}

TEST(UpdateDriverNames, ThePackageNameComesFromTheLastComponentOfTheSuggestedName)
{
    // Both slash and backslash separate components. In these rows a last component that begins
    // with the bundle name, case included, is kept whole. Otherwise the name becomes the bundle
    // name, a dot and what follows the first dot: setup.tar.gz gives Quorix.tar.gz, and setup,
    // with nothing after a dot, gives "Quorix.".
    const struct {
        const char* suggested;
        const char* stored;
    } cases[] = {
        {"Quorix_2.5.tar.gz", "Quorix_2.5.tar.gz"},
        {"setup.tar.gz", "Quorix.tar.gz"},
        {"setup.tgz", "Quorix.tgz"},
        {"setup", "Quorix."},
        {"../../Quorix.tar.gz", "Quorix.tar.gz"},
        {"/etc/cron.d/Quorix-evil.tar.gz", "Quorix-evil.tar.gz"},
        {"..\\..\\x.tar.gz", "Quorix.tar.gz"},
        {"..", "Quorix."},
        {"quorix.tar.gz", "Quorix.tar.gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXUpdateDriver::packageFileName("Quorix", QString::fromUtf8(c.suggested)), QString::fromUtf8(c.stored)) << c.suggested;
}
