#pragma once
// Texts shown to the user, looked up by key in the bundled strings table
// (strings/en.strings: lines of the form "key" = "value";). A key with no entry shows as itself.
//
// With the environment variable QUORIX_PSEUDO_TRANSLATION set (to anything but "" or "0") every
// text is shown pseudo-translated: accented and 40 % longer, as a long translation would be, so the
// windows can be checked for texts that would be cut or push controls out.
#include <QString>

namespace quorix {

QString localized(const QString& key);

// `text` with its letters accented and padded to ceil(1.4 * length) characters with blank-separated
// runs of '~' (so it can still wrap). Placeholders ("%@", "%d", "%ld", "%1".."%9", "%%") and line
// breaks are kept as they are; an empty text stays empty.
QString pseudoTranslated(const QString& text);

// Whether localized() pseudo-translates: QUORIX_PSEUDO_TRANSLATION at the first lookup, unless set here.
bool pseudoTranslationEnabled();
void setPseudoTranslationEnabled(bool enabled);

} // namespace quorix

#define QXLocalized(key) ::quorix::localized(QStringLiteral(key))
