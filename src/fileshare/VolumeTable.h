#pragma once
// Where a file of this computer is announced to the receiver, and back.
//
// The receiver fetches a shared file by a path of the form "/<volume name>/<path on that volume>",
// percent-encoded as in a file URL. A file on the root file system belongs to the root volume,
// named after the root file system's label ("Linux" when it has none); a file on a file system
// mounted under /media, /mnt or /run/media belongs to that mount, named after the mount point's last
// component (a "/" in a name reads ":"). Two volumes never share a name: a later one (in mount-point order) gets " 1", " 2", ...
// appended, as the volume names under /Volumes are kept apart on the receiver's usual peers.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix::fileshare {

class VolumeTable {
public:
    // The running system's table: the root file system's label and the mount points of
    // /proc/self/mountinfo.
    static VolumeTable current();
    // A table of the given root volume name and mount points (tests, and `current`).
    VolumeTable(const QString& rootName, const QStringList& mountPoints);

    const QString& rootName() const { return rootName_; }

    // The announced path of a local absolute path ("" for a relative or empty one).
    QString announcedPath(const QString& localPath) const;
    // The local path of a decoded path under the volumes ("/<volume name>/<path>"); none when it
    // names no volume of the table.
    std::optional<QString> localPath(const QString& volumePath) const;

private:
    struct Volume {
        QString mountPoint; // "/" for the root volume
        QString name;
    };
    std::vector<Volume> volumes_; // the mounts, then the root volume
    QString rootName_;
};

// The mount points of a mountinfo text (the fifth field of each line, its octal escapes undone)
// that lie under /media, /mnt or /run/media.
QStringList removableMountPoints(const QByteArray& mountinfo);

// Percent-encodes a path as a file URL's path does: letters, digits, "-._~", "!$&'()*+,;=:@" and
// "/" stay as they are, every other byte of the UTF-8 text becomes "%XX".
QString percentEncodePath(const QString& path);
// Percent-decodes once; none when an escape is not "%" and two hexadecimal digits, when the
// result is not UTF-8, or when it holds a zero byte.
std::optional<QString> percentDecode(const QString& text);
// The path without "." and ".." components and without doubled or trailing "/"; none when ".."
// would climb above "/". Relative paths are taken as from "/".
std::optional<QString> standardizePath(const QString& path);

} // namespace quorix::fileshare
