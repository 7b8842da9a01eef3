/*
 * Replaces an installed release folder with a newer one through a chain of checks and renames, and
 * clears up what the update leaves. A path from findNewInstall goes to swapInstall, which makes
 * its checks before it changes the disk, stages the tree at the install's name plus ".new", and
 * exchanges the two or falls back to two renames by way of ".old". Later steps rely on
 * removeReleaseFolder, which deletes just what a readable manifest lists. Failures come back as
 * text, empty meaning none, and the renames go through FileOps so that a caller can supply its
 * own.
 */
#include "InstallSwap.h"

#include "update/ReleaseManifest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quorix::relauncher {
namespace {

std::string text(int error) { return std::generic_category().message(error); }

// Deletes a whole tree without asking for a manifest and drops any error. It suits a copy that
// stopped midway, which removeReleaseFolder could refuse as no release folder.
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
    // RENAME_EXCHANGE needs both paths to exist, so swapInstall takes another way when there is no
    // install yet.
    ops.exchange = [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    };
    return ops;
}

fs::path findNewInstall(const fs::path& updateFolder, std::string* reason)
{
    std::error_code ec;
    fs::path found;
    int folders = 0;
    // A missing or unreadable folder sets ec at once, the loop body never runs, and the count of 0
    // is refused below.
    for (fs::directory_iterator it(updateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status does not follow links, so a link to a folder is not counted as a
        // candidate.
        if (!fs::is_directory(it->symlink_status(ec)))
            continue;
        ++folders;
        found = it->path();
    }
    auto refuse = [reason](const std::string& why) {
        if (reason)
            *reason = why;
        return fs::path();
    };
    // With two folders there is no telling which one is the update, so 2 is refused just as 0 is.
    if (folders != 1)
        return refuse("the update folder holds " + std::to_string(folders) + " folders, not the one new version");
    std::string why;
    if (!update::readReleaseFolder(found, why))
        return refuse(why);
    if (!fs::is_regular_file(fs::symlink_status(found / "bin" / "quorix", ec)))
        return refuse(found.string() + " holds no client at bin/quorix");
    return found;
}

std::string removeReleaseFolder(const fs::path& folder)
{
    std::error_code ec;
    // The link itself is looked at, so a dangling link still counts as present and goes on to the
    // manifest check.
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return {};
    std::string why;
    const std::optional<update::ReleaseManifest> manifest = update::readReleaseFolder(folder, why);
    if (!manifest)
        return folder.string() + " is left as it is: " + why;
    for (const std::string& name : manifest->entries) {
        fs::remove_all(folder / name, ec); // a link goes as a link, never what it points to
        if (ec)
            return (folder / name).string() + " could not be removed: " + ec.message();
    }
    // The manifest goes after the entries: a removal that stops at an entry returns earlier and
    // leaves the manifest in the folder.
    fs::remove(folder / update::kReleaseManifestName, ec);
    // Whatever came to the folder after its check keeps it, and stays.
    if (!fs::remove(folder, ec))
        return folder.string() + " could not be removed: " + (ec ? ec.message() : std::string("it is gone"));
    return {};
}

void clearUpdateFolder(const fs::path& updateFolder)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(updateFolder, ec)))
        return;
    // The entries are collected first, because deleting from a directory while iterating over it
    // leaves open what the iterator still sees.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(updateFolder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const fs::directory_entry& entry : entries) {
        const fs::file_status status = entry.symlink_status(ec);
        const std::string name = entry.path().filename().string();
        const auto endsWith = [&name](const std::string& tail) {
            // The name must be longer than the tail: "app.sig" (7 against 4) is compared from
            // position 3 and matches, while a file named just ".sig" stays.
            return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (fs::is_directory(status))
            removeReleaseFolder(entry.path());
        else if (fs::is_regular_file(status) && (endsWith(".tar.gz") || endsWith(".tgz") || endsWith(".sig")))
            fs::remove(entry.path(), ec);
    }
    fs::remove(updateFolder, ec); // only once empty
}

SwapResult swapInstall(const fs::path& installPath, const fs::path& newTree, const FileOps& ops)
{
    std::error_code ec;
    std::string why;
    // "/home/u/app/" is the folder "/home/u/app": its staging names stand beside it, not in it.
    fs::path install = installPath.lexically_normal();
    if (!install.has_filename())
        install = install.parent_path();
    // "/" still has no file name after the step above and is refused here, since no sibling name
    // could be built from it.
    if (!install.is_absolute() || !install.has_filename() || install.filename() == "..")
        return {false, "the install " + installPath.string() + " is no folder that can be replaced"};
    const std::optional<update::ReleaseManifest> incoming = update::readReleaseFolder(newTree, why);
    if (!incoming)
        return {false, "the new version is refused: " + why};
    if (!fs::is_regular_file(fs::symlink_status(newTree / "bin" / "quorix", ec)))
        return {false, "the new version is refused: it holds no client at bin/quorix"};
    // A link at the install path counts as existing, so it must pass the manifest check too and is
    // not taken for a free place.
    const bool installExists = fs::exists(fs::symlink_status(install, ec));
    if (installExists) {
        const std::optional<update::ReleaseManifest> current = update::readReleaseFolder(install, why);
        if (!current)
            return {false, "the install is never replaced: " + why};
        if (!incoming->version.newerThan(current->version))
            return {false, "the new version " + incoming->version.text() + " is not newer than the installed " + current->version.text()};
    }

    fs::path staged = install;
    staged += ".new";
    fs::path old = install;
    old += ".old";
    // Leftovers of an earlier update go only when they are release folders; anything else by
    // those names ends the update and stays.
    for (const fs::path& leftover : {staged, old}) {
        if (std::string left = removeReleaseFolder(leftover); !left.empty())
            return {false, "the install is not replaced: " + left};
    }

    // Stage the new tree beside the install, on the install's own file system.
    if (int e = ops.rename(newTree, staged); e != 0) {
        // EXDEV means the two paths lie on different file systems, where rename cannot work; just
        // that error leads to the copy.
        if (e != EXDEV)
            return {false, "the new version could not be staged: " + text(e)};
        // Links are copied as links, so the staged tree keeps its shape. The source stays in the
        // update folder, for clearUpdateFolder to remove.
        fs::copy(newTree, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            removeQuietly(staged); // this run's own partial copy
            return {false, "the new version could not be copied beside the install: " + ec.message()};
        }
    }

    // With nothing to trade places with, a plain rename completes a first install.
    if (!installExists) {
        if (int e = ops.rename(staged, install); e != 0) {
            removeReleaseFolder(staged);
            return {false, "the new version could not be put in place: " + text(e)};
        }
        return {true, {}};
    }

    // One rename trades the two folders; the old version is then at the staging name.
    const int e = ops.exchange(staged, install);
    // The swap counts as done even if the old tree, now at the ".new" name, cannot be fully
    // removed; the reason then carries that remainder.
    if (e == 0)
        return {true, removeReleaseFolder(staged)};
    // These three errors say that the exchange is not supported here and lead to the fallback. Any
    // other error ends the update, with the staged tree still the new version and so the one to
    // remove.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
        removeReleaseFolder(staged);
        return {false, "the install could not be swapped: " + text(e)};
    }
    // A file system without exchange: move the old one aside, then the new one in; any failure
    // moves the old one back.
    if (int e1 = ops.rename(install, old); e1 != 0) {
        removeReleaseFolder(staged);
        return {false, "the install could not be moved aside: " + text(e1)};
    }
    // Between the rename above and this one nothing stands at the install path, so no other work
    // belongs between them.
    if (int e2 = ops.rename(staged, install); e2 != 0) {
        ops.rename(old, install);
        removeReleaseFolder(staged);
        return {false, "the new version could not be put in place: " + text(e2)};
    }
    return {true, removeReleaseFolder(old)};
}

fs::path failureNotePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    // An unset, empty or relative XDG_STATE_HOME is passed over for HOME/.local/state; without
    // HOME the base becomes /.local/state.
    if (state && *state && fs::path(state).is_absolute())
        base = state;
    else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "/") / ".local" / "state";
    }
    return base / "Quorix" / "UpdateFailed.txt";
}

// Creates the folders first, since opening a stream does not, and replaces an earlier note. Errors
// are not reported to the caller.
void writeFailureNote(const std::string& reason)
{
    const fs::path note = failureNotePath();
    std::error_code ec;
    fs::create_directories(note.parent_path(), ec);
    std::ofstream out(note, std::ios::trunc);
    out << reason << '\n';
}

} // namespace quorix::relauncher
