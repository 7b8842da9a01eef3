#pragma once
// The files a receiver can open: the extensions the share panel offers, and the MIME text that
// the open command names for each. Both are fixed; each call returns a new copy.
#include <QHash>
#include <QString>
#include <QStringList>

namespace quorix {

class ShareFileTypes {
public:
    ShareFileTypes() = delete;

    // The 110 shareable extensions, without the dot, in their fixed order.
    static QStringList getSupportedShareFileTypes();
    // ".<extension>" → MIME text for each of them, plus "*/*" → "".
    static QHash<QString, QString> getAllMimeType();
    // The MIME text for a file name: the key runs from the name's last "." to its end and is
    // looked up as it is (case included); a missing key gives "*/*".
    static QString mimeTypeForFileName(const QString& fileName, const QHash<QString, QString>& table = getAllMimeType());
};

} // namespace quorix
