/*
 * Answers which file extensions can be shared and which MIME text goes with a file name. The MIME
 * side starts from a compact table of groups, which is expanded into a hash with one entry per
 * dotted extension; a file name is then resolved by cutting it at its last dot and looking that
 * piece up. The extension list is written out separately, so the two have to be kept in step by
 * hand.
 */
#include "base/ShareFileTypes.h"

namespace quorix {
namespace {

// MIME text and the keys that map to it, blank-separated.
struct MimeGroup {
    const char* mime;
    const char* keys;
};

// Keys are separated by exactly one blank: the split keeps empty parts, so a doubled blank would
// add an empty key to the hash. Each extension stands in one group only; were it repeated, the
// later group would win, because insert() replaces the value of an existing key.
constexpr MimeGroup kMimeGroups[] = {
    {"audio/cedara", ".mp1 .ra .m4r .omg .dts .ac3 .flac .ape"},
    {"audio/x-mpeg", ".mp2 .mp3 .ogg .oga"},
    {"application/x-android-drm-fl", ".fl"},
    {"video/cedarx", ".flv .f4v .vob .pmp .3dm .3dv"},
    {"video/3gpp", ".3gp .3gpp"},
    {"video/3gpp2", ".3g2 .3gpp2"},
    {"application/vnd.android.package-archive", ".apk"},
    {"video/x-ms-asf", ".asf"},
    {"audio/aac-adts", ".aac"},
    {"audio/amr", ".amr"},
    {"audio/amr-wb", ".awb"},
    {"video/x-msvideo", ".avi"},
    {"image/bmp", ".bmp"},
    {"text/plain", ".c .conf .cpp .h .java .log .prop .rc .sh .txt .xml"},
    {"text/csv", ".csv"},
    {"application/msword", ".doc .docx"},
    {"application/msexcel", ".xls .xlsx"},
    {"application/epub", ".epub"},
    {"application/fb2", ".fb2"},
    {"image/gif", ".gif"},
    {"application/x-gtar", ".gtar"},
    {"application/x-gzip", ".gz"},
    {"text/html", ".htm .html"},
    {"image/jpeg", ".jpeg .jpg"},
    {"image/png", ".png"},
    {"application/x-javascript", ".js"},
    {"application/x-mpegurl", ".m3u"},
    {"audio/mp4a-latm", ".m4a .m4b .m4p"},
    {"video/vnd.mpegurl", ".m4u"},
    {"video/x-m4v", ".m4v"},
    {"video/quicktime", ".mov"},
    {"video/mp4", ".mp4 .mpg4"},
    {"application/vnd.mpohun.certificate", ".mpc"},
    {"video/mpeg", ".mpe .mpeg .mpg"},
    {"audio/mpeg", ".mpga"},
    {"application/vnd.ms-outlook", ".msg"},
    {"audio/x-matroska", ".mka"},
    {"audio/midi", ".mid .midi .xmf .rtttl .rtx .ota .mxmf"},
    {"audio/x-scpls", ".pls"},
    {"audio/x-mpegurl", ".m3u8"},
    {"audio/sp-midi", ".smf"},
    {"audio/imelody", ".imy"},
    {"video/ogg", ".ogv"},
    {"application/pdf", ".pdf"},
    {"application/vnd.ms-powerpoint", ".pps .ppt .pptx"},
    {"audio/x-pn-realaudio", ".ram .rm"},
    {"application/x-rar-compressed", ".rar"},
    {"video/vnd.rn-realvideo", ".rmvb"},
    {"application/rtf", ".rtf"},
    {"application/x-tar", ".tar"},
    {"application/x-compressed", ".tgz"},
    {"video/mp2ts", ".ts .tp .m2ts"},
    {"audio/x-wav", ".wav"},
    {"audio/x-ms-wma", ".wma"},
    {"video/webm", ".webm"},
    {"video/x-ms-wmv", ".wmv"},
    {"image/vnd.wap.wbmp", ".wbmp"},
    {"image/webp", ".webp"},
    {"application/vnd.ms-works", ".wps"},
    {"application/vnd.ms-wpl", ".wpl"},
    {"application/x-compress", ".z"},
    {"application/zip", ".zip"},
    {"video/*", ".mkv"},
    {"", "*/*"},
};

} // namespace

QStringList ShareFileTypes::getSupportedShareFileTypes()
{
    return {
        "mp1", "mp2", "ra", "m4r", "omg", "dts", "ac3", "flac", "mp4", "fl", "flv", "f4v", "vob", "pmp", "3dm", "3dv",
        "3gp", "3gpp", "3g2", "3gpp2", "ape", "apk", "asf", "aac", "amr", "awb", "avi", "bmp", "c", "csv", "conf", "cpp",
        "epub", "fb2", "gif", "gtar", "gz", "h", "htm", "html", "java", "js", "log", "m3u", "m4a", "m4b", "m4p", "m4u",
        "m4v", "mov", "mp3", "mpc", "mpe", "mpeg", "mpg", "mpg4", "mpga", "msg", "mka", "mid", "midi", "pls", "m3u8",
        "xmf", "rtttl", "smf", "imy", "rtx", "ota", "mxmf", "ogg", "oga", "ogv", "pdf", "pps", "ppt", "pptx", "prop",
        "ram", "rar", "rc", "rmvb", "rm", "rtf", "sh", "tar", "tgz", "txt", "ts", "tp", "m2ts", "wav", "wma", "webm",
        "wmv", "wbmp", "webp", "wps", "wpl", "xml", "z", "zip", "mkv", "jpg", "png", "jpeg", "doc", "docx", "xls", "xlsx",
    };
}

QHash<QString, QString> ShareFileTypes::getAllMimeType()
{
    QHash<QString, QString> table;
    table.reserve(111);
    // The group "video/3gpp" with keys ".3gp .3gpp", for example, becomes two entries that share
    // one MIME text.
    for (const MimeGroup& g : kMimeGroups)
        for (const QString& key : QString::fromLatin1(g.keys).split(QLatin1Char(' ')))
            table.insert(key, QString::fromLatin1(g.mime));
    return table;
}

QString ShareFileTypes::mimeTypeForFileName(const QString& fileName, const QHash<QString, QString>& table)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("*/*");
    const auto it = table.constFind(fileName.mid(dot));
    return it == table.constEnd() ? QStringLiteral("*/*") : it.value();
}

} // namespace quorix
