// The release archive's unpacking: bytes of a gzip-compressed tar archive are unpacked into a
// fresh folder. Nothing may be written outside it, and no device file or set-user bit may appear.
//
// The folders live in memory (/dev/shm when there is one) and are checked and emptied with plain
// system calls on open folders, without allocating: a run spends its time in the unpacking, not in
// making and walking folders.
#include "update/ArchiveExtractor.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quorix::update;

namespace {

// Deeper trees than this are walked the slow way (each level holds a folder open).
constexpr int kMaxFastDepth = 200;

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Calls `fn(name)` for every entry of the open folder but "." and "..", from its start.
template <typename Fn>
void eachEntry(int dir, Fn fn)
{
    alignas(8) char buffer[1024];
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
            at += entry->reclen;
            if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0)
                fn(entry->name);
        }
    }
}

bool forbidden(const struct stat& st)
{
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)
        || (st.st_mode & (S_ISUID | S_ISGID));
}

// Checks every entry under the open folder and removes it; false when the tree is deeper than the
// fast walk goes (what is left is then for the slow walk).
bool checkAndEmpty(int dir, int depth)
{
    bool whole = true;
    for (bool removed = true; removed;) { // entries removed during a listing are listed again
        removed = false;
        eachEntry(dir, [&](const char* name) {
            struct stat st {};
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            if (forbidden(st))
                std::abort();
            if (S_ISDIR(st.st_mode)) {
                if (depth >= kMaxFastDepth) {
                    whole = false;
                    return;
                }
                const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    std::abort();
                const bool subWhole = checkAndEmpty(sub, depth + 1);
                ::close(sub);
                if (!subWhole) {
                    whole = false;
                    return;
                }
            }
            if (::unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
                std::abort();
            removed = true;
        });
        if (!whole)
            return false;
    }
    return true;
}

// The slow walk for trees deeper than the fast one goes.
void checkAndEmptySlowly(const QString& inside)
{
    QDirIterator it(inside, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0 && forbidden(st))
            std::abort();
    }
    QDir folder(inside); // emptied, kept: the fast walk holds it open
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            folder.remove(entry.fileName());
    }
}

struct Folders {
    Folders()
        : base(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/quorix-fuzz-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/quorix-fuzz-XXXXXX"))
        , inside(base.filePath(QStringLiteral("inside")))
    {
        if (!base.isValid() || !QDir().mkpath(inside))
            std::abort();
        baseFd = ::open(QFile::encodeName(base.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        insideFd = ::open(QFile::encodeName(inside).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd < 0 || insideFd < 0)
            std::abort();
    }
    QTemporaryDir base;
    const QString inside;
    int baseFd = -1;
    int insideFd = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    ExtractLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxEntries = 200;
    ArchiveExtractor(limits).extractMemory(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)),
                                           folders.inside);
    // Nothing appears beside the destination.
    int entries = 0;
    bool destination = false;
    eachEntry(folders.baseFd, [&](const char* name) {
        ++entries;
        destination |= std::strcmp(name, "inside") == 0;
    });
    if (entries != 1 || !destination)
        std::abort();
    if (!checkAndEmpty(folders.insideFd, 0))
        checkAndEmptySlowly(folders.inside);
    return 0;
}
