/*
 * Renders an error as domain, code and description, with its causes nested in brackets,
 * recursively.
 */
#include "update/UpdateError.h"

namespace quorix::update {

QString UpdateError::toString() const
{
    QString text = QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(description);
    if (cause)
        text += QStringLiteral(" (") + cause->toString() + QStringLiteral(")");
    return text;
}

} // namespace quorix::update
