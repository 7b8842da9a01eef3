// The relaunch tool's swap of the install folder: one exchange where the file system has it, the
// old install kept whole and runnable whenever anything fails.
#include "InstallSwap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace fs = std::filesystem;
using namespace quorix::relauncher;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Trees {
    QTemporaryDir dir;
    fs::path install, update;
    Trees()
    {
        install = fs::path(dir.path().toStdString()) / "data/Quorix/app";
        update = fs::path(dir.path().toStdString()) / "cache/Quorix 1";
        writeText(install / "bin/quorix", "1.0.0");
        writeText(update / "Quorix-1.0.1-Linux/bin/quorix", "1.0.1");
        writeText(update / "Quorix-1.0.1-Linux.tar.gz", "package");
    }
    fs::path newTree() const { return update / "Quorix-1.0.1-Linux"; }
    std::string client() const { return readText(install / "bin/quorix"); }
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
    ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    ASSERT_TRUE(swapInstall(t.install, t.newTree(), ops).swapped);
    EXPECT_EQ(t.client(), "1.0.1");
    EXPECT_TRUE(t.onlyInstallBesideIt());
}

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
        int renames = 0;
        FileOps ops = FileOps::system();
        const FileOps real = FileOps::system();
        ops.rename = [&](const fs::path& a, const fs::path& b) { return ++renames == c.failOnRename ? EIO : real.rename(a, b); };
        ops.exchange = [&](const fs::path& a, const fs::path& b) { return c.exchangeError ? c.exchangeError : real.exchange(a, b); };
        const SwapResult result = swapInstall(t.install, t.newTree(), ops);
        EXPECT_FALSE(result.swapped);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(t.client(), "1.0.0");
        EXPECT_TRUE(t.onlyInstallBesideIt());
    }
}

TEST(InstallSwap, OnlyAFolderWithTheClientCountsAsTheNewVersion)
{
    Trees t;
    fs::create_directories(t.update / "second");
    EXPECT_TRUE(findNewInstall(t.update).empty());
    fs::remove_all(t.update / "second");
    fs::remove(t.newTree() / "bin/quorix");
    fs::create_symlink("/bin/sh", t.newTree() / "bin/quorix");
    EXPECT_TRUE(findNewInstall(t.update).empty());
}
