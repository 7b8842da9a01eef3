#pragma once
// How the relaunch tool puts a new version in place: the new tree is staged beside the install
// (moved there, or copied when it lives on another file system), then the two folders trade places
// in one rename; the old tree is removed afterwards. Any failure before or during the swap leaves
// the old install where it was, complete and runnable.
//
// Both folders must be release folders: each carries the release manifest of the archive it came
// from, and holds nothing that manifest does not list. A folder other software shares (a prefix
// such as ~/.local) is never one, so it is never swapped; and an old tree is removed entry by listed
// entry, never as a whole. The new tree's release must be newer than the install's.
#include <filesystem>
#include <functional>
#include <string>

namespace quorix::relauncher {

struct FileOps {
    // rename(2) and renameat2(RENAME_EXCHANGE); each returns 0 or an errno value.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;

    static FileOps system();
};

struct SwapResult {
    bool swapped = false;
    std::string reason; // why not, when not; after a swap, what of the old tree could not be removed
};

// The folder inside `updateFolder` that holds the new version (one folder, a release folder with
// bin/quorix), or an empty path with the reason.
std::filesystem::path findNewInstall(const std::filesystem::path& updateFolder, std::string* reason = nullptr);

SwapResult swapInstall(const std::filesystem::path& install, const std::filesystem::path& newTree, const FileOps& ops = FileOps::system());

// Removes a release folder: every entry its manifest lists, the manifest, then the folder, which
// must then be empty. A missing folder is no error; a folder that is no release folder is left as
// it is. Empty on success, else why not.
std::string removeReleaseFolder(const std::filesystem::path& folder);

// Removes what the update put in its download folder (the release folder, the package and its
// signature) and the folder itself once empty; anything else stays.
void clearUpdateFolder(const std::filesystem::path& updateFolder);

// Where a failed update is noted for the client's next start ($XDG_STATE_HOME/Quorix/UpdateFailed.txt).
std::filesystem::path failureNotePath();
void writeFailureNote(const std::string& reason);

} // namespace quorix::relauncher
