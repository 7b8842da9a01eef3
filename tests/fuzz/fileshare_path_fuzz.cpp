// Paths between this computer and the receiver: percent decoding, standardising, and the volume
// table both ways. A decoded path maps to a local path only inside a known volume, and a local path
// announced and decoded leads back to itself.
#include "fileshare/VolumeTable.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace quorix::fileshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const VolumeTable table(QStringLiteral("Linux"), {QStringLiteral("/media/ann/Stick"), QStringLiteral("/mnt/Stick")});

    if (const auto decoded = percentDecode(text)) {
        if (const auto local = table.localPath(*decoded)) {
            const auto clean = standardizePath(*local);
            if (!clean || *clean != *local)
                std::abort();
        }
    }
    if (const auto clean = standardizePath(text)) {
        if (!clean->startsWith(QLatin1Char('/')) || clean->contains(QLatin1String("//")))
            std::abort();
        const QString announced = table.announcedPath(*clean);
        const auto back = percentDecode(announced);
        // Names that hold a zero character cannot be announced; every other one comes back.
        if (!text.contains(QChar(0)) && !announced.isEmpty() && (!back || table.localPath(*back) != *clean))
            std::abort();
    }
    return 0;
}
