#pragma once
// Writes the entries of a gzip-compressed tar archive into a folder, refusing whatever could
// reach outside it or carry rights: absolute names, ".." components, entries written through a
// link that an earlier entry made, hard links, device files, pipes and sockets, and set-user or
// set-group bits. Symbolic links are made as links, never followed. The first refused entry ends
// the job; what was written before stays (the caller removes the folder).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace quorix::update {

struct ExtractLimits {
    int64_t maxEntries = 100000;
    int64_t maxBytes = int64_t(4) << 30;  // written in all
    int maxNameLength = 4096;
};

class ArchiveExtractor {
public:
    using Progress = std::function<void(double)>; // 0..1 through the compressed input

    explicit ArchiveExtractor(ExtractLimits limits = {}) : limits_(limits) {}

    // Empty on success, else why the archive was refused. `destination` must be an existing folder.
    QString extractFile(const QString& archivePath, const QString& destination, const Progress& progress = {}) const;
    QString extractMemory(const QByteArray& archive, const QString& destination) const;

    // Splits an entry's name into its path components ("." and empty ones dropped); false, with the
    // reason, for an absolute name, a ".." component or a name that is too long.
    static bool splitEntryName(const char* name, size_t maxLength, QList<QByteArray>& components, QString& reason);

private:
    ExtractLimits limits_;
};

} // namespace quorix::update
