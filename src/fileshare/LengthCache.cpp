/*
 * Keeps the whole length of a download in a small property list, one file for each address.
 * store() writes the address as the key and the length as the integer; lengthFor() finds the file
 * by the same digest and takes the number only if the key inside matches. Whatever goes wrong
 * while reading counts as no stored length, so a caller simply does without it.
 */
#include "fileshare/LengthCache.h"

#include "base/Log.h"
#include "base/StringDigest.h"
#include "fileshare/HttpMessage.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace quorix::fileshare {

namespace {

// A cache file is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 kMaxCacheFileBytes = 64 * 1024;

} // namespace

QString LengthCache::fileFor(const QString& url) const { return QDir(folder_).filePath(digest::md5String(url)); }

std::optional<uint64_t> LengthCache::lengthFor(const QString& url) const
{
    QFile file(fileFor(url));
    if (!file.exists() || file.size() > kMaxCacheFileBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    // plist > dict > key, integer
    QString key;
    std::optional<uint64_t> length;
    int entries = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("key")) {
            // Remembered until the number that follows it, which is how a value is paired with its
            // key.
            key = xml.readElementText();
        } else if (xml.name() == QLatin1String("integer") || xml.name() == QLatin1String("real")) {
            ++entries;
            const QByteArray text = xml.readElementText().trimmed().toLatin1();
            if (key == url)
                length = parseDecimal(text);
        } else if (xml.name() != QLatin1String("plist") && xml.name() != QLatin1String("dict")) {
            // Skipping the whole element keeps numbers nested in it from being counted as entries.
            xml.skipCurrentElement();
        }
    }
    // A file cut short raises an XML error here, so a length read before the break is not used.
    if (xml.hasError() || entries != 1) {
        QX_LOGW("the length cache {} is not readable and is left unused", file.fileName().toStdString());
        return std::nullopt;
    }
    return length;
}

bool LengthCache::store(const QString& url, uint64_t length) const
{
    if (!QDir().mkpath(folder_))
        return false;
    QSaveFile file(fileFor(url));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), url);
    xml.writeTextElement(QStringLiteral("integer"), QString::number(length));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // commit() puts the new file in place only after the XML was written without error; otherwise
    // an earlier entry stays as it was.
    return !xml.hasError() && file.commit();
}

} // namespace quorix::fileshare
