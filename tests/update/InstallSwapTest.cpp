// The relaunch tool's swap of the install folder: one exchange where the file system has it, the
// old install kept whole and runnable whenever anything fails.
#include "InstallSwap.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace quorix::relauncher;

namespace {

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is written out and the file closed before the next statement runs.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so a missing client shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `entries` is a comma-separated list of the names at the top of the folder; the manifest itself
// need not be listed. The code is fixed at 1, so a test that needs another writes the file by
// hand.
void writeManifest(const fs::path& folder, const std::string& version, const std::string& entries = "bin")
{
    writeText(folder / "quorix-release.manifest", "Quorix release manifest 1\nversion=" + version + "\ncode=1\nentries=" + entries + "\n");
}

// Every file and folder under `root` with the contents of the files.
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // The iterator does not follow links to folders, so such a link is one entry and what it
    // points to stays out of the tree.
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = e.is_regular_file() && !e.is_symlink() ? readText(e.path()) : std::string("<folder or link>");
    return tree;
}

// A valid starting point for a swap: release 1.0.0 installed, and release 1.0.1 unpacked in the
// update folder beside its package. The tests then spoil one part of it. Both lie in one temporary
// folder, which is removed with the object.
struct Trees {
    QTemporaryDir dir;
    fs::path install, update;
    Trees()
    {
        install = fs::path(dir.path().toStdString()) / "data/Quorix/app";
        update = fs::path(dir.path().toStdString()) / "cache/Quorix 1";
        writeText(install / "bin/quorix", "1.0.0");
        writeManifest(install, "1.0.0");
        writeText(update / "Quorix-1.0.1-Linux/bin/quorix", "1.0.1");
        writeManifest(update / "Quorix-1.0.1-Linux", "1.0.1");
        writeText(update / "Quorix-1.0.1-Linux.tar.gz", "package");
    }
    fs::path newTree() const { return update / "Quorix-1.0.1-Linux"; }
    // The client's file holds its version as text, so reading it tells which release is in place.
    std::string client() const { return readText(install / "bin/quorix"); }
    // The install's parent starts with one entry, the install. A staging folder or an old install
    // left behind would make it two. This counts and does not look at names, so it goes together
    // with client().
    bool onlyInstallBesideIt() const
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(install.parent_path()))
            ++n;
        return n == 1;
    }
};

} // namespace

TEST(InstallSwap, TheNewVersionTakesTheInstallsPlaceAndTheOldOneGoes)
{
    Trees t;
    // The package file beside the release folder does not confuse the search.
    EXPECT_EQ(findNewInstall(t.update), t.newTree());
    const SwapResult result = swapInstall(t.install, t.newTree());
    ASSERT_TRUE(result.swapped) << result.reason;
    EXPECT_EQ(t.client(), "1.0.1");
    EXPECT_TRUE(t.onlyInstallBesideIt());
}

TEST(InstallSwap, WithoutExchangeTheOldInstallIsMovedAsideAndBack)
{
    Trees t;
    FileOps ops = FileOps::system();
    // EINVAL stands for a file system that cannot exchange two folders. It is the error that makes
    // the swap fall back to plain renames; the next test shows that EACCES does not.
    ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    ASSERT_TRUE(swapInstall(t.install, t.newTree(), ops).swapped);
    EXPECT_EQ(t.client(), "1.0.1");
    EXPECT_TRUE(t.onlyInstallBesideIt());
}

// The renames count in this order: the first stages the new tree beside the install, the second
// moves the old install aside, the third moves the new one in. The last two happen when the
// exchange reports EINVAL. If the third fails, the old install has to be moved back, which is a
// fourth rename.
TEST(InstallSwap, AFailureAtAnyStepLeavesTheOldInstallRunnable)
{
    struct Case {
        const char* what;
        int failOnRename; // the n-th rename fails (0: none)
        int exchangeError;
    } cases[] = {
        {"staging fails", 1, 0},
        {"exchange refused", 0, EACCES},
        {"moving the old one aside fails", 2, EINVAL},
        {"moving the new one in fails", 3, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trees t;
        // Counted afresh for each case, since failOnRename is a position within one swap.
        int renames = 0;
        FileOps ops = FileOps::system();
        // A second, untouched set of operations: the replacements below call through it, as
        // calling ops.rename from within itself would never end.
        const FileOps real = FileOps::system();
        // Just the n-th rename fails. Later ones work, so the swap can still undo what it has
        // done.
        ops.rename = [&](const fs::path& a, const fs::path& b) { return ++renames == c.failOnRename ? EIO : real.rename(a, b); };
        ops.exchange = [&](const fs::path& a, const fs::path& b) { return c.exchangeError ? c.exchangeError : real.exchange(a, b); };
        const SwapResult result = swapInstall(t.install, t.newTree(), ops);
        EXPECT_FALSE(result.swapped);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(t.client(), "1.0.0");
        // A failed swap also has to clear away the tree it had staged.
        EXPECT_TRUE(t.onlyInstallBesideIt());
    }
}

TEST(InstallSwap, OnlyAReleaseFolderWithTheClientCountsAsTheNewVersion)
{
    Trees t;
    // Even an empty second folder makes the choice ambiguous, and then none is taken.
    fs::create_directories(t.update / "second");
    EXPECT_TRUE(findNewInstall(t.update).empty());
    // The extra folder has to go first, or the next check would pass because of it and not because
    // of the link.
    fs::remove_all(t.update / "second");
    fs::remove(t.newTree() / "bin/quorix");
    // The link leads to a real executable, so the refusal is about its being a link and not about
    // a missing file.
    fs::create_symlink("/bin/sh", t.newTree() / "bin/quorix");
    EXPECT_TRUE(findNewInstall(t.update).empty());
    // The link must be removed before the file is written: opening it for writing would follow it
    // to /bin/sh.
    fs::remove(t.newTree() / "bin/quorix");
    writeText(t.newTree() / "bin/quorix", "1.0.1");
    fs::remove(t.newTree() / "quorix-release.manifest");
    // The optional second argument receives the reason, which names the missing file.
    std::string why;
    EXPECT_TRUE(findNewInstall(t.update, &why).empty());
    EXPECT_NE(why.find("quorix-release.manifest"), std::string::npos) << why;
}

// A prefix other software shares (~/.local after `cmake --install --prefix ~/.local`), or any folder
// that is not a release folder as a whole, is never swapped or emptied, and only a newer release
// replaces the install.
TEST(InstallSwap, OnlyAReleaseFolderIsReplacedAndOnlyByANewerRelease)
{
    // `arrange` spoils one thing in a valid pair of trees, and `reason` is a part of the message
    // expected for it, so that a refusal on other grounds does not pass.
    struct Case {
        const char* what;
        std::function<void(Trees&)> arrange;
        const char* reason;
    } cases[] = {
        {"a shared prefix without a manifest",
         [](Trees& t) {
             // bin/quorix stays in place: holding the client does not by itself make a folder a
             // release folder.
             fs::remove(t.install / "quorix-release.manifest");
             writeText(t.install / "share/applications/other.desktop", "other program");
             writeText(t.install / "share/Quorix/Quorix.sqlite", "receivers");
         },
         "holds no quorix-release.manifest"},
        {"a prefix whose manifest does not list all it holds",
         [](Trees& t) { writeText(t.install / "lib/python3/other.py", "other program"); }, "does not list"},
        {"a manifest that is a link", [](Trees& t) {
             // The link's target is the valid manifest, moved next to the install, so its content
             // cannot be the cause of the refusal.
             fs::rename(t.install / "quorix-release.manifest", t.install.parent_path() / "m");
             fs::create_symlink(t.install.parent_path() / "m", t.install / "quorix-release.manifest");
         }, "cannot be read"},
        {"a new tree without a manifest", [](Trees& t) { fs::remove(t.newTree() / "quorix-release.manifest"); }, "new version is refused"},
        {"a new tree holding what it does not list", [](Trees& t) { writeText(t.newTree() / "etc/cron.d/x", "x"); }, "does not list"},
        {"the same release again", [](Trees& t) { writeManifest(t.newTree(), "1.0.0"); }, "not newer"},
        {"an older release", [](Trees& t) { writeManifest(t.newTree(), "0.9.9"); }, "not newer"},
        {"a leftover by the staging name that is no release folder", [](Trees& t) {
             // The swap stages the new tree under the install's name plus ".new". A folder of the
             // user's by that name must be neither overwritten nor cleared away.
             writeText(fs::path(t.install.string() + ".new") / "notes.txt", "the user's");
         }, "is left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trees t;
        c.arrange(t);
        // Taken after arrange(), so the case's own changes belong to the expected state, and from
        // the parent folder, so that anything added or removed beside the install shows as well.
        const auto before = treeOf(t.install.parent_path());
        const SwapResult result = swapInstall(t.install, t.newTree());
        EXPECT_FALSE(result.swapped);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_EQ(treeOf(t.install.parent_path()), before);
    }
    // A newer release replaces an older one, whatever the code; the same short version with a
    // greater code is newer too.
    Trees t;
    // Written by hand because writeManifest always sets code=1. With version 1.0.0 on both sides,
    // code 2 against 1 decides; the equal pair in the table above is refused.
    writeText(t.newTree() / "quorix-release.manifest", "Quorix release manifest 1\nversion=1.0.0\ncode=2\nentries=bin\n");
    EXPECT_TRUE(swapInstall(t.install, t.newTree()).swapped);
}

TEST(InstallSwap, AnOldReleaseGoesEntryByListedEntryAndForeignFilesStay)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    writeText(root / "old/bin/quorix", "1.0.0");
    writeText(root / "outside/keep", "keep");
    fs::create_symlink(root / "outside", root / "old/share");
    // libexec is listed but does not exist: a missing entry does not stop the removal.
    writeManifest(root / "old", "1.0.0", "bin,share,libexec");
    // An empty string means the folder was removed; otherwise the string is the reason it was
    // left.
    EXPECT_EQ(removeReleaseFolder(root / "old"), "");
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_EQ(readText(root / "outside/keep"), "keep"); // a listed link goes as a link

    // What is no release folder is left whole; the update folder loses only what the update put there.
    writeText(root / "prefix/bin/quorix", "x");
    writeText(root / "prefix/share/other", "other");
    EXPECT_NE(removeReleaseFolder(root / "prefix"), "");
    // The four entries are bin, bin/quorix, share and share/other; folders count too.
    EXPECT_EQ(treeOf(root / "prefix").size(), 4u);
    const fs::path update = root / "cache/Quorix 1";
    writeText(update / "Quorix-1.0.1-Linux/bin/quorix", "1.0.1");
    writeManifest(update / "Quorix-1.0.1-Linux", "1.0.1");
    writeText(update / "Quorix.tar.gz", "package");
    writeText(update / "diary.txt", "the user's");
    clearUpdateFolder(update);
    // The release folder and the package are gone, and the unknown file remains. As treeOf lists
    // folders, an emptied one left behind would fail this.
    EXPECT_EQ(treeOf(update), (std::map<std::string, std::string>{{"diary.txt", "the user's"}}));
}

// The relaunch tool itself, started as the client starts it, on a prefix other software shares:
// every file stays, the tool says why in the failure note, and the folder is not emptied.
TEST(Relauncher, RefusesAPrefixOtherSoftwareSharesAndKeepsEveryFile)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path prefix = root / "home/.local";
    writeText(prefix / "bin/quorix", "#!/bin/sh\n");
    writeText(prefix / "bin/other-tool", "other");
    writeText(prefix / "share/applications/other.desktop", "other");
    writeText(prefix / "share/Quorix/Quorix.sqlite", "receivers");
    const fs::path update = root / "cache/Quorix 1";
    writeText(update / "Quorix-1.0.1-Linux/bin/quorix", "1.0.1");
    writeManifest(update / "Quorix-1.0.1-Linux", "1.0.1");
    const auto before = treeOf(prefix);

    QProcess gone; // a client that has already ended
    gone.start("true");
    ASSERT_TRUE(gone.waitForStarted());
    // The pid is read between the two waits, because QProcess reports 0 once it has seen the
    // process end.
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the failure note into the temporary folder, where it is read below, and keeps it out
    // of the real home.
    env.insert("XDG_STATE_HOME", QString::fromStdString((root / "state").string()));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QUORIX_RELAUNCHER), {QString::fromStdString(prefix.string()), QString::fromStdString(prefix.string()),
                                                  QString::number(pid), QString::fromStdString(update.string()), "0", "0"});
    ASSERT_TRUE(tool.waitForFinished(20000));
    // Finishing is not enough: the refusal is reported by exit code 1.
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_EQ(treeOf(prefix), before);
    EXPECT_NE(readText(root / "state/Quorix/UpdateFailed.txt").find("holds no quorix-release.manifest"), std::string::npos);
}
