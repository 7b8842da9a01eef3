#pragma once
// How the relaunch tool puts a new version in place: the new tree is staged beside the install
// (moved there, or copied when it lives on another file system), then the two folders trade places
// in one rename; the old tree is removed afterwards. Any failure before or during the swap leaves
// the old install where it was, complete and runnable.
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
    std::string reason; // why not, when not
};

// The folder inside `updateFolder` that holds the new version (one folder with bin/quorix), or an
// empty path.
std::filesystem::path findNewInstall(const std::filesystem::path& updateFolder);

SwapResult swapInstall(const std::filesystem::path& install, const std::filesystem::path& newTree, const FileOps& ops = FileOps::system());

// Where a failed update is noted for the client's next start ($XDG_STATE_HOME/Quorix/UpdateFailed.txt).
std::filesystem::path failureNotePath();
void writeFailureNote(const std::string& reason);

} // namespace quorix::relauncher
