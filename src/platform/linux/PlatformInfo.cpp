/*
 * Reads facts about the machine from small system text files, sysconf and one environment
 * variable. The functions that read a file hand its bytes to a separate parser, and the parsers
 * touch no file, so any text can be given to them. Nothing is cached: each call reads its source
 * again. Missing or unreadable data comes back as empty strings, 0 or a default version, not as an
 * error.
 */
#include "platform/api/PlatformInfo.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace quorix::platform {
namespace {

QByteArray readSmallFile(const char* path)
{
    // Reads at most 1 MiB. A file that cannot be opened and an empty file both give an empty
    // array, and systemVersion() relies on that to try its second path.
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(1 << 20);
}

} // namespace

QString MacOSVersion::toString() const
{
    QString s = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    // A zero patch is left out: {14, 2, 0} gives "14.2" and {14, 2, 1} gives "14.2.1".
    if (patch)
        s += QLatin1Char('.') + QString::number(patch);
    return s;
}

std::optional<MacOSVersion> MacOSVersion::parse(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    // Parts left out stay 0, so "14" parses as {14, 0, 0}.
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        // toInt() takes a leading plus sign, so that is refused by hand. An empty part, as in
        // "14..1", already fails in toInt().
        if (!ok || n < 0 || parts[i].startsWith(QLatin1Char('+')))
            return std::nullopt;
        numbers[i] = n;
    }
    if (numbers[0] < 10)
        return std::nullopt;
    return MacOSVersion{numbers[0], numbers[1], numbers[2]};
}

MacOSVersion PlatformInfo::macOSVersion()
{
    const QString env = qEnvironmentVariable("QUORIX_EMULATED_MACOS");
    // A value that does not parse is passed over like an unset one.
    if (!env.isEmpty())
        if (const auto v = MacOSVersion::parse(env))
            return *v;
    return MacOSVersion{};
}

bool PlatformInfo::atLeast(int major, int minor, int patch)
{
    return macOSVersion() >= MacOSVersion{major, minor, patch};
}

SystemVersion PlatformInfo::parseOsRelease(const QByteArray& text)
{
    SystemVersion v;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        QByteArray value = line.mid(eq + 1);
        // Quotes are taken off only as a matching pair; the length check keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace("\\\"", "\"").replace("\\\\", "\\").replace("\\$", "$").replace("\\`", "`");
        if (key == "NAME")
            v.name = QString::fromUtf8(value);
        else if (key == "VERSION_ID")
            v.version = QString::fromUtf8(value);
        else if (key == "VERSION")
            v.build = QString::fromUtf8(value);
    }
    return v;
}

SystemVersion PlatformInfo::systemVersion()
{
    QByteArray text = readSmallFile("/etc/os-release");
    if (text.isEmpty())
        text = readSmallFile("/usr/lib/os-release");
    return parseOsRelease(text);
}

QString PlatformInfo::hardwareModel()
{
    return QString::fromUtf8(readSmallFile("/sys/class/dmi/id/product_name")).trimmed();
}

QString PlatformInfo::parseCpuBrand(const QByteArray& cpuinfo)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // The name is trimmed because padding stands before the colon. The first match wins, so
        // later processors are not read.
        if (line.left(colon).trimmed() == "model name")
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return {};
}

QString PlatformInfo::cpuBrandString()
{
    return parseCpuBrand(readSmallFile("/proc/cpuinfo"));
}

QString PlatformInfo::cpuChipBrandFrom(const QString& commandOutput)
{
    if (commandOutput.contains(QLatin1String("Apple")))
        return QStringLiteral("Apple");
    if (commandOutput.contains(QLatin1String("Intel")))
        return QStringLiteral("Intel");
    return QStringLiteral("unknow");
}

uint64_t PlatformInfo::memorySize()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which would turn into a huge number once made unsigned.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

} // namespace quorix::platform
