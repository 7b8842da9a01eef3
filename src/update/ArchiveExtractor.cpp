/*
 * Unpacks a tar archive, plain or gzip-compressed, into an existing folder and reports the first
 * problem as text; an empty string means success. Both entry points open a libarchive reader and
 * pass it to runJob(), which opens the destination and lets a Job take the entries in archive
 * order. Each name goes through splitEntryName(), and the entry is then created relative to open
 * folder descriptors instead of by full path. Work stops at the first error, and what was written
 * before it stays on disk, so the caller has to deal with a partly filled folder.
 */
#include "update/ArchiveExtractor.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::update {
namespace {

// Counted in bytes, not characters: 255 passes, 256 is refused.
constexpr int kMaxComponent = 255;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Owns one descriptor and closes it at the end of its scope, so the many early returns in
// writeEntry() leak nothing. It can be moved but not copied, because two owners would close the
// same number twice, and by then it might belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Just these two are enabled, so libarchive refuses other compressions and formats. Uncompressed
// tar needs no filter and is read as well.
ArchivePtr newReader()
{
    ArchivePtr a(archive_read_new());
    if (a) {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    return a;
}

// Reads errno, so call it directly after the system call that failed.
QString errnoText(const char* what, const QByteArray& name)
{
    return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), QString::fromUtf8(name), QString::fromLocal8Bit(std::strerror(errno)));
}

// One extraction run. The archive, the root descriptor and the progress callback are borrowed and
// must outlive it. written_ adds up over the entries, so the byte limit holds for the whole
// archive and not per file.
class Job {
public:
    Job(archive* a, int root, const ExtractLimits& limits, int64_t inputSize, const ArchiveExtractor::Progress& progress)
        : a_(a), root_(root), limits_(limits), inputSize_(inputSize), progress_(progress)
    {
    }

    QString run()
    {
        archive_entry* entry = nullptr;
        int64_t count = 0;
        for (;;) {
            const int r = archive_read_next_header(a_, &entry);
            if (r == ARCHIVE_EOF)
                break;
            // ARCHIVE_WARN still delivers a usable entry, so reading goes on; other results end
            // the run.
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return QStringLiteral("the archive cannot be read: %1").arg(QString::fromUtf8(archive_error_string(a_)));
            // Tested before the entry is written: with a limit of 3, the fourth header ends the
            // run. Entries that create nothing, such as "./", count too.
            if (++count > limits_.maxEntries)
                return QStringLiteral("the archive holds more than %1 entries").arg(limits_.maxEntries);
            if (QString why = writeEntry(entry); !why.isEmpty())
                return why;
            // Filter -1 counts the bytes taken from the input, before decompression, which is the
            // unit of inputSize_: 50 of 200 bytes give 0.25. An unknown or zero size reports no
            // progress.
            if (progress_ && inputSize_ > 0)
                progress_(std::min(1.0, double(archive_filter_bytes(a_, -1)) / double(inputSize_)));
        }
        if (count == 0)
            return QStringLiteral("the archive is empty");
        return {};
    }

private:
    // Creates one entry and returns an empty string or the reason for refusal. Name, type and mode
    // bits are checked before the disk is touched, so an entry refused for these leaves no trace.
    QString writeEntry(archive_entry* entry)
    {
        const char* name = archive_entry_pathname(entry);
        QList<QByteArray> parts;
        QString why;
        if (!ArchiveExtractor::splitEntryName(name, size_t(limits_.maxNameLength), parts, why))
            return why;
        const QByteArray shown = QByteArray(name);
        if (archive_entry_hardlink(entry))
            return QStringLiteral("the entry %1 is a hard link").arg(QString::fromUtf8(shown));
        const mode_t type = archive_entry_filetype(entry);
        const mode_t perm = archive_entry_perm(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return QStringLiteral("the entry %1 is a device file, pipe or socket").arg(QString::fromUtf8(shown));
        if (perm & (S_ISUID | S_ISGID))
            return QStringLiteral("the entry %1 carries a set-user or set-group bit").arg(QString::fromUtf8(shown));
        // A name like "./" has no parts left. As a folder it means the destination itself, which
        // already exists.
        if (parts.isEmpty())
            return type == AE_IFDIR ? QString() : QStringLiteral("an entry without a name");

        // Walk to the parent folder without following any link.
        Fd dir(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
        // dir closes what it holds at each step down, hence the duplicate: root_ must stay open
        // for the next entry.
        if (dir.get() < 0)
            return errnoText("cannot open", "the destination");
        // For "a/b/c" this opens a, then b inside it, and leaves c as the leaf. O_NOFOLLOW makes
        // the open fail on a link, including one that an earlier entry created.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            Fd next(::openat(dir.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0 && errno == ENOENT) {
                // EEXIST is accepted because the folder may have appeared in between; the second
                // open applies the same checks to whatever is there.
                if (::mkdirat(dir.get(), parts[i].constData(), 0755) != 0 && errno != EEXIST)
                    return errnoText("cannot make the folder", parts[i]);
                next = Fd(::openat(dir.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (next.get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return QStringLiteral("the entry %1 would be written through a link or a file").arg(QString::fromUtf8(shown));
                return errnoText("cannot open the folder", parts[i]);
            }
            dir = std::move(next);
        }
        const QByteArray& leaf = parts.last();
        struct stat existing {};
        // Looks at a link itself, not its target, so a dangling link also counts as existing.
        const bool exists = ::fstatat(dir.get(), leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;

        if (type == AE_IFDIR) {
            if (exists && !S_ISDIR(existing.st_mode))
                return QStringLiteral("the folder entry %1 meets a link or file of the same name").arg(QString::fromUtf8(shown));
            if (!exists && ::mkdirat(dir.get(), leaf.constData(), 0700) != 0)
                return errnoText("cannot make the folder", shown);
            // The owner's rights are added so that later entries can be written inside: 0555
            // becomes 0755.
            if (::fchmodat(dir.get(), leaf.constData(), (perm & 0777) | S_IRWXU, 0) != 0)
                return errnoText("cannot set the rights of", shown);
            return {};
        }
        if (exists) {
            if (S_ISDIR(existing.st_mode))
                return QStringLiteral("the entry %1 meets a folder of the same name").arg(QString::fromUtf8(shown));
            // Removing the old file or link first lets O_EXCL below succeed and leaves a link's
            // target unchanged. When a name occurs twice, the later entry wins.
            if (::unlinkat(dir.get(), leaf.constData(), 0) != 0)
                return errnoText("cannot replace", shown);
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !*target || std::strlen(target) > size_t(limits_.maxNameLength))
                return QStringLiteral("the link %1 has no usable target").arg(QString::fromUtf8(shown));
            if (::symlinkat(target, dir.get(), leaf.constData()) != 0)
                return errnoText("cannot make the link", shown);
            return {};
        }
        // Private to the owner while the data arrives; fchmod() at the end sets the archive's
        // rights.
        Fd file(::openat(dir.get(), leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return errnoText("cannot write", shown);
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int64_t end = 0;
        for (;;) {
            const int r = archive_read_data_block(a_, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return QStringLiteral("the archive cannot be read: %1").arg(QString::fromUtf8(archive_error_string(a_)));
            // Subtracting instead of adding avoids overflow, and the size test before it keeps the
            // difference from going negative. With a limit of 100, a block of 20 at offset 90
            // fails, as 90 > 80. Offsets are limited as well because holes enlarge a file without
            // adding to written_.
            if (offset < 0 || size > size_t(limits_.maxBytes) || offset > limits_.maxBytes - int64_t(size)
                || written_ + int64_t(size) > limits_.maxBytes)
                return QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits_.maxBytes);
            const char* bytes = static_cast<const char*>(block);
            size_t left = size;
            off_t at = off_t(offset);
            // pwrite() may store less than asked, so pointer, count and position advance by n
            // until the block is done.
            while (left > 0) {
                const ssize_t n = ::pwrite(file.get(), bytes, left, at);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return errnoText("cannot write", shown);
                }
                bytes += n;
                left -= size_t(n);
                at += n;
            }
            written_ += int64_t(size);
            // Marks the furthest byte written. If the header says 4096 and the data ends at 1024,
            // the file is extended to 4096 below.
            end = std::max<int64_t>(end, offset + int64_t(size));
        }
        // A sparse file's last hole.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end && archive_entry_size(entry) <= limits_.maxBytes)
            if (::ftruncate(file.get(), off_t(archive_entry_size(entry))) != 0)
                return errnoText("cannot write", shown);
        if (::fchmod(file.get(), perm & 0777) != 0)
            return errnoText("cannot set the rights of", shown);
        return {};
    }

    archive* a_;
    int root_;
    ExtractLimits limits_;
    int64_t inputSize_;
    const ArchiveExtractor::Progress& progress_;
    int64_t written_ = 0;
};

// Does not create the destination: a missing folder is an error. The root descriptor stays open
// until run() returns.
QString runJob(archive* a, const QString& destination, const ExtractLimits& limits, int64_t inputSize,
               const ArchiveExtractor::Progress& progress)
{
    Fd root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return errnoText("cannot open the folder", QFile::encodeName(destination));
    return Job(a, root.get(), limits, inputSize, progress).run();
}

} // namespace

// Splits at slashes and drops empty and "." parts: "a//./b" gives a and b, while "./" succeeds
// with an empty list. After a failure, components may still hold the parts before the bad one, so
// use it only when true is returned.
bool ArchiveExtractor::splitEntryName(const char* name, size_t maxLength, QList<QByteArray>& components, QString& reason)
{
    components.clear();
    if (!name) {
        reason = QStringLiteral("an entry without a name");
        return false;
    }
    const size_t length = std::strlen(name);
    if (length > maxLength) {
        reason = QStringLiteral("an entry name is longer than %1 bytes").arg(maxLength);
        return false;
    }
    const QByteArray text(name, qsizetype(length));
    if (text.startsWith('/')) {
        reason = QStringLiteral("the entry %1 has an absolute name").arg(QString::fromUtf8(text));
        return false;
    }
    for (const QByteArray& part : text.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            reason = QStringLiteral("the entry %1 has a \"..\" component").arg(QString::fromUtf8(text));
            return false;
        }
        if (part.size() > kMaxComponent) {
            reason = QStringLiteral("an entry name has a component longer than %1 bytes").arg(kMaxComponent);
            return false;
        }
        components.append(part);
    }
    return true;
}

// The file's size on disk is the base for progress.
QString ArchiveExtractor::extractFile(const QString& archivePath, const QString& destination, const Progress& progress) const
{
    ArchivePtr a = newReader();
    if (!a)
        return QStringLiteral("no memory for the archive reader");
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return QStringLiteral("the archive cannot be opened: %1").arg(QString::fromUtf8(archive_error_string(a.get())));
    return runJob(a.get(), destination, limits_, QFileInfo(archivePath).size(), progress);
}

// libarchive reads directly from the buffer of data, which must stay unchanged until this returns.
// No progress is reported.
QString ArchiveExtractor::extractMemory(const QByteArray& data, const QString& destination) const
{
    ArchivePtr a = newReader();
    if (!a)
        return QStringLiteral("no memory for the archive reader");
    if (archive_read_open_memory(a.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return QStringLiteral("the archive cannot be opened: %1").arg(QString::fromUtf8(archive_error_string(a.get())));
    return runJob(a.get(), destination, limits_, data.size(), {});
}

} // namespace quorix::update
