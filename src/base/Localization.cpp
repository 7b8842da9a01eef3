#include "base/Localization.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace quorix {
namespace {

QString unescape(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar c = s[++i];
            out += c == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

QHash<QString, QString> loadTable()
{
    QHash<QString, QString> table;
    QFile file(QStringLiteral(":/strings/en.strings"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    static const QRegularExpression entry(QStringLiteral(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re"));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto m = entry.match(line);
        if (m.hasMatch())
            table.insert(unescape(m.captured(1)), unescape(m.captured(2)));
    }
    return table;
}

} // namespace

QString localized(const QString& key)
{
    static const QHash<QString, QString> table = loadTable();
    return table.value(key, key);
}

} // namespace quorix
