/*
 * Turns keys into user-facing text through a table read once from an embedded resource, with an
 * optional accented and stretched form. localized() builds the table at its first call, then
 * decides on each call whether the text goes through pseudoTranslated(). That switch is one
 * process-wide atomic: the environment settles it at the first query unless the setter ran
 * earlier, and the setter can still change it later.
 */
#include "base/Localization.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <atomic>
#include <cmath>

namespace quorix {
namespace {

// A backslash before n gives a line break and is dropped before any other character; a lone one at
// the end is kept.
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

// Entries are matched line by line, so each must sit on one line. Lines that don't match are
// skipped, and a repeated key keeps its last value.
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

QChar accented(QChar c)
{
    // The two strings pair up by index, so they must stay equally long.
    static const QString plain = QStringLiteral("aceinouyAEIOUCN");
    static const QString marked = QStringLiteral("áçéîñöûýÅÉÎÖÜÇÑ");
    const qsizetype i = plain.indexOf(c);
    return i < 0 ? c : marked[i];
}

// The length of the placeholder starting at `text[i]` ('%'), or 0 when none starts there.
qsizetype placeholderLength(const QString& text, qsizetype i)
{
    static const QRegularExpression placeholder(QStringLiteral(R"re(%(?:@|%|[1-9]|l?[dus]|l?ld|[fx]))re"));
    const auto m = placeholder.match(text, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return m.hasMatch() ? m.capturedLength() : 0;
}

std::atomic<int>& pseudoSetting()
{
    static std::atomic<int> setting{-1}; // -1: not decided yet
    return setting;
}

} // namespace

QString pseudoTranslated(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%')) {
            if (const qsizetype n = placeholderLength(text, i)) {
                // Copied whole, or "%u" would turn into "%û".
                out += text.mid(i, n);
                i += n - 1;
                continue;
            }
        }
        out += accented(text[i]);
    }
    // "Open %1" has 7 characters, so the target is ceil(9.8) = 10 and the result is "Öpéñ %1 ~~".
    const qsizetype target = qsizetype(std::ceil(double(text.size()) * 1.4));
    qsizetype run = 0;
    while (out.size() < target) {
        // Runs of at most six '~' after a blank, so the padding wraps like words do.
        if (run == 0 || run == 6) {
            out += QLatin1Char(' ');
            // For "OK" the target is 3: the blank alone reaches it and no '~' follows.
            run = out.size() < target ? 1 : 0;
            if (run)
                out += QLatin1Char('~');
        } else {
            out += QLatin1Char('~');
            ++run;
        }
    }
    return out;
}

bool pseudoTranslationEnabled()
{
    std::atomic<int>& setting = pseudoSetting();
    int value = setting.load();
    if (value < 0) {
        const QByteArray env = qgetenv("QUORIX_PSEUDO_TRANSLATION");
        value = !env.isEmpty() && env != "0" ? 1 : 0;
        setting.store(value);
    }
    return value == 1;
}

void setPseudoTranslationEnabled(bool enabled)
{
    pseudoSetting().store(enabled ? 1 : 0);
}

QString localized(const QString& key)
{
    static const QHash<QString, QString> table = loadTable();
    const QString text = table.value(key, key);
    return pseudoTranslationEnabled() ? pseudoTranslated(text) : text;
}

} // namespace quorix
