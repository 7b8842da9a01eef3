/*
 * Translates between local paths and the paths announced to the receiver by giving the root file
 * system and each removable mount a volume name of its own. Mount points are picked out of
 * mountinfo text, then cleaned, named and ordered deepest first when a table is constructed; the
 * two lookups afterwards only read that list. Announcing swaps the mount point for the name and
 * percent-encodes the result, while the way back expects text that is already decoded. Both
 * directions standardise the path first, so ".." is resolved before a volume is chosen.
 */
#include "fileshare/VolumeTable.h"

#include "base/HexDigit.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace quorix::fileshare {

namespace {

const char* const kMountRoots[] = {"/media/", "/mnt/", "/run/media/"};

bool isPathByte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // separately. Bytes from 0x80 up match nothing in the list, which is why non-ASCII text gets
    // escaped.
    return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != 0;
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString unescapeMountField(const QByteArray& field)
{
    // Collected as bytes and read as UTF-8 only at the end, because an escape stands for one byte,
    // not one character. A single pass undoes each escape once: "a\040b" becomes "a b", while
    // "\134040" becomes the text "\040" and not a space.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

// A volume name is one path component: a "/" in a label reads ":" (as a Finder shows it).
QString volumeName(QString label)
{
    label.replace(QLatin1Char('/'), QLatin1Char(':'));
    return label;
}

bool isUnder(const QString& path, const QString& mountPoint)
{
    // The "/" required after the prefix keeps "/media/u/USB2" out of "/media/u/USB". Reading that
    // character stays in range because a path equal to the mount point was accepted before it.
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

} // namespace

QStringList removableMountPoints(const QByteArray& mountinfo)
{
    QStringList points;
    QSet<QString> seen;
    const QByteArrayView all(mountinfo);
    // An end at all.size() is included so that the bounds also hold after a final newline: that
    // gives one empty line, which has no fifth field and is skipped.
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        // The mount point is the fifth field (fields are cut at every space, empty ones too).
        qsizetype from = 0;
        // Each round moves past one space, and -1 marks a line that ran out of them. In "30 1 8:1
        // / /media/u/USB rw" the four rounds end at the start of "/media/u/USB".
        for (int spaces = 0; spaces < 4 && from >= 0; ++spaces)
            from = line.indexOf(' ', from) < 0 ? -1 : line.indexOf(' ', from) + 1;
        if (from < 0)
            continue;
        const qsizetype to = line.indexOf(' ', from);
        const QByteArrayView field = line.sliced(from, (to < 0 ? line.size() : to) - from);
        // The root is checked on the standardised point, so that "/mnt/../etc" is not taken for one.
        const auto point = standardizePath(unescapeMountField(field.toByteArray()));
        if (!point)
            continue;
        for (const char* root : kMountRoots) {
            const QLatin1String prefix(root);
            if (point->startsWith(prefix) && point->size() > prefix.size()) {
                if (!seen.contains(*point)) {
                    seen.insert(*point);
                    points.append(*point);
                }
                break;
            }
        }
    }
    return points;
}

VolumeTable VolumeTable::current()
{
    QString label = QStorageInfo::root().name();
    if (label.isEmpty())
        label = QStringLiteral("Linux");
    QByteArray mountinfo;
    // If the file cannot be opened the text stays empty, and the table then holds the root volume
    // alone.
    if (QFile f(QStringLiteral("/proc/self/mountinfo")); f.open(QIODevice::ReadOnly))
        mountinfo = f.readAll();
    return VolumeTable(label, removableMountPoints(mountinfo));
}

VolumeTable::VolumeTable(const QString& rootName, const QStringList& mountPoints)
    : rootName_(volumeName(rootName.isEmpty() ? QStringLiteral("Linux") : rootName))
{
    QStringList points;
    QSet<QString> seen;
    for (const QString& p : mountPoints)
        if (const auto clean = standardizePath(p); clean && *clean != QLatin1String("/") && !seen.contains(*clean)) {
            seen.insert(*clean);
            points.append(*clean);
        }
    // Sorted before naming, so that the appended numbers depend on the paths and not on the order
    // they were given in.
    std::sort(points.begin(), points.end());
    QSet<QString> taken {rootName_};
    // Names only ever get taken, so the next number worth trying for a name only grows.
    QHash<QString, int> nextNumber;
    for (const QString& point : points) {
        const QString base = volumeName(point.section(QLatin1Char('/'), -1));
        QString name = base;
        if (taken.contains(name)) {
            // With "/media/a/usb", "/media/a/usb 1" and "/media/b/usb", the first two keep their
            // names; the third tries "usb 1", finds it taken and becomes "usb 2".
            int& n = nextNumber[base];
            do
                name = QStringLiteral("%1 %2").arg(base).arg(++n);
            while (taken.contains(name));
        }
        taken.insert(name);
        volumes_.push_back({point, name});
    }
    // The deepest mount holding a path is its volume: longer mount points are tried first.
    std::stable_sort(volumes_.begin(), volumes_.end(),
                     [](const Volume& a, const Volume& b) { return a.mountPoint.size() > b.mountPoint.size(); });
    // The root entry must stay last: it matches every path in announcedPath, so a mount placed
    // after it would never be reached.
    volumes_.push_back({QStringLiteral("/"), rootName_});
}

QString VolumeTable::announcedPath(const QString& localPath) const
{
    if (!localPath.startsWith(QLatin1Char('/')))
        return {};
    const auto clean = standardizePath(localPath);
    if (!clean)
        return {};
    for (const Volume& v : volumes_) {
        if (v.mountPoint != QLatin1String("/") && !isUnder(*clean, v.mountPoint))
            continue;
        const QString rest = v.mountPoint == QLatin1String("/") ? *clean : clean->mid(v.mountPoint.size());
        // With a mount named USB at /media/u/USB, "/media/u/USB/a b.txt" leaves the rest "/a
        // b.txt" and gives "/USB/a%20b.txt"; the mount point itself leaves an empty rest and gives
        // "/USB".
        const QString joined = QLatin1Char('/') + percentEncodePath(v.name) + (rest == QLatin1String("/") ? QString() : percentEncodePath(rest));
        return standardizePath(joined).value_or(QString());
    }
    return {};
}

std::optional<QString> VolumeTable::localPath(const QString& volumePath) const
{
    const auto clean = standardizePath(volumePath);
    if (!clean || *clean == QLatin1String("/"))
        return std::nullopt;
    const qsizetype slash = clean->indexOf(QLatin1Char('/'), 1);
    // In "/USB/a/b" the second slash is at 4, so the name is the 3 characters from 1 and the rest
    // is "/a/b". Without a second slash, -1 takes the name to the end.
    const QString name = clean->mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : clean->mid(slash);
    for (const Volume& v : volumes_) {
        if (v.name != name)
            continue;
        if (v.mountPoint == QLatin1String("/"))
            return rest.isEmpty() ? QStringLiteral("/") : rest;
        return v.mountPoint + rest;
    }
    return std::nullopt;
}

QString percentEncodePath(const QString& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = path.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // "%" is not a path byte, so it becomes "%25" and one percentDecode restores the original
        // text.
        if (isPathByte(c)) {
            out.append(QLatin1Char(char(c)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(kHex[c >> 4]));
            out.append(QLatin1Char(kHex[c & 15]));
        }
    }
    return out;
}

std::optional<QString> percentDecode(const QString& text)
{
    // "%" and the hexadecimal digits are ASCII: decoding the UTF-8 bytes is decoding the text.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int hi = hexDigitValue(QLatin1Char(utf8[i + 1])), lo = hexDigitValue(QLatin1Char(utf8[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    // A zero byte would cut the path short wherever it is passed on as a C string.
    if (bytes.contains('\0'))
        return std::nullopt;
    // Stateless makes a multi-byte sequence cut off at the end an error, instead of keeping it for
    // a next call. The conversion runs when the result is assigned to the QString, so hasError is
    // asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// Works on the text alone and follows no links: "/a/./b/../c/" gives "/a/c", "/a/../.." gives
// none, and an empty path gives "/".
std::optional<QString> standardizePath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

} // namespace quorix::fileshare
