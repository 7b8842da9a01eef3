// The mount table the file share reads its volumes from (/proc/self/mountinfo): the mount points
// come from whoever names a removable medium or mounts one. Every point taken lies under a
// removable-media root, standardised and once only, and the table made of them announces a path
// under each.
#include "fileshare/VolumeTable.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

using namespace quorix::fileshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList points = removableMountPoints(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    QSet<QString> seen;
    for (const QString& point : points) {
        if (!(point.startsWith(QLatin1String("/media/")) || point.startsWith(QLatin1String("/mnt/"))
              || point.startsWith(QLatin1String("/run/media/")))
            || point.contains(QLatin1String("/../")) || point.endsWith(QLatin1String("/..")) || seen.contains(point))
            std::abort();
        seen.insert(point);
    }
    const VolumeTable table(QStringLiteral("Linux"), points);
    for (const QString& point : points)
        if (table.announcedPath(point + QStringLiteral("/file")).isEmpty())
            std::abort();
    return 0;
}
