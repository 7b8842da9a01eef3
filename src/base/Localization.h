#pragma once
// Texts shown to the user, looked up by key in the bundled strings table
// (strings/en.strings: lines of the form "key" = "value";). A key with no entry shows as itself.
#include <QString>

namespace quorix {

QString localized(const QString& key);

} // namespace quorix

#define QXLocalized(key) ::quorix::localized(QStringLiteral(key))
