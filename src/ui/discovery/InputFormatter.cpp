/*
 * Judges edits of the entry fields by total length and by the characters just inserted; the
 * subclasses differ only in the allowed set.
 */
#include "ui/discovery/InputFormatter.h"

namespace quorix {

namespace {
const QString kDigitsAndLetters = QStringLiteral("1234567890qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM");
}

bool InputFormatter::isPartialStringValid(const QString& proposed, int selectionStart, int caret, QString* error) const
{
    if (proposed.isEmpty())
        return true;
    // The maximum starts at 0, which refuses all but empty text until setInputMaxLength is called.
    if (proposed.size() > inputMaxLength_)
        return false;
    // Typing "1." after "ab" gives start 2, caret 4 and length 2; a plain deletion gives none and
    // passes.
    const int length = caret - selectionStart;
    if (length <= 0 || selectionStart < 0)
        return true;
    const QString allowed = allowedCharacters();
    for (QChar c : proposed.mid(selectionStart, length)) {
        if (!allowed.contains(c)) {
            if (error)
                *error = QString::fromUtf8("不是数字和字母");
            return false;
        }
    }
    return true;
}

QString PinOrIpFormatter::allowedCharacters() const
{
    return kDigitsAndLetters + QLatin1Char('.');
}

QString PinFormatter::allowedCharacters() const
{
    return kDigitsAndLetters;
}

} // namespace quorix
