#include "fileshare/FileURL.h"

#include "fileshare/VolumeTable.h"

#include "base/ShareFileTypes.h"

namespace quorix::fileshare {

QString fileURLString(const QString& localPath) { return QStringLiteral("file://") + percentEncodePath(localPath); }

QString mimeTypeForFileURL(const QString& fileUrl)
{
    const QString mime = ShareFileTypes::mimeTypeForFileName(fileUrl);
    return mime.isEmpty() ? QStringLiteral("*/*") : mime;
}

} // namespace quorix::fileshare
