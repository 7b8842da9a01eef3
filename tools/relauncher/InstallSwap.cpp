#include "InstallSwap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace quorix::relauncher {
namespace {

std::string text(int error) { return std::generic_category().message(error); }

void removeQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace

FileOps FileOps::system()
{
    FileOps ops;
    ops.rename = [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; };
    ops.exchange = [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    };
    return ops;
}

fs::path findNewInstall(const fs::path& updateFolder)
{
    std::error_code ec;
    fs::path found;
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(updateFolder, ec)) {
        if (!entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        ++folders;
        found = entry.path();
    }
    if (folders != 1)
        return {};
    const fs::path client = found / "bin" / "quorix";
    if (!fs::is_regular_file(fs::symlink_status(client, ec)))
        return {};
    return found;
}

SwapResult swapInstall(const fs::path& install, const fs::path& newTree, const FileOps& ops)
{
    std::error_code ec;
    fs::path staged = install;
    staged += ".new";
    fs::path old = install;
    old += ".old";
    removeQuietly(staged);
    removeQuietly(old);

    // Stage the new tree beside the install, on the install's own file system.
    if (int e = ops.rename(newTree, staged); e != 0) {
        if (e != EXDEV)
            return {false, "the new version could not be staged: " + text(e)};
        fs::copy(newTree, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            removeQuietly(staged);
            return {false, "the new version could not be copied beside the install: " + ec.message()};
        }
    }

    if (!fs::exists(fs::symlink_status(install, ec))) {
        if (int e = ops.rename(staged, install); e != 0) {
            removeQuietly(staged);
            return {false, "the new version could not be put in place: " + text(e)};
        }
        return {true, {}};
    }

    // One rename trades the two folders.
    const int e = ops.exchange(staged, install);
    if (e == 0) {
        removeQuietly(staged); // now the old version
        return {true, {}};
    }
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
        removeQuietly(staged);
        return {false, "the install could not be swapped: " + text(e)};
    }
    // A file system without exchange: move the old one aside, then the new one in; any failure
    // moves the old one back.
    if (int e1 = ops.rename(install, old); e1 != 0) {
        removeQuietly(staged);
        return {false, "the install could not be moved aside: " + text(e1)};
    }
    if (int e2 = ops.rename(staged, install); e2 != 0) {
        ops.rename(old, install);
        removeQuietly(staged);
        return {false, "the new version could not be put in place: " + text(e2)};
    }
    removeQuietly(old);
    return {true, {}};
}

fs::path failureNotePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    if (state && *state && fs::path(state).is_absolute())
        base = state;
    else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "/") / ".local" / "state";
    }
    return base / "Quorix" / "UpdateFailed.txt";
}

void writeFailureNote(const std::string& reason)
{
    const fs::path note = failureNotePath();
    std::error_code ec;
    fs::create_directories(note.parent_path(), ec);
    std::ofstream out(note, std::ios::trunc);
    out << reason << '\n';
}

} // namespace quorix::relauncher
