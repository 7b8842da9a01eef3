// The release archive's unpacking: bytes of a gzip-compressed tar archive are unpacked into a
// fresh folder. Nothing may be written outside it, and no device file or set-user bit may appear.
#include "update/ArchiveExtractor.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

using namespace quorix::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir base;
    if (!base.isValid())
        std::abort();
    const QString outside = base.filePath(QStringLiteral("outside"));
    const QString inside = base.filePath(QStringLiteral("inside"));
    QDir(inside).removeRecursively();
    QDir().mkpath(inside);
    ExtractLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxEntries = 200;
    ArchiveExtractor(limits).extractMemory(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), inside);
    // Nothing appears beside the destination.
    if (QFileInfo::exists(outside) || QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() != 1)
        std::abort();
    QDirIterator it(inside, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) != 0)
            continue;
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID)))
            std::abort();
    }
    return 0;
}
