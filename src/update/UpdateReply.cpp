/*
 * Turns one HTTP answer into a decision by a chain of early returns: status, media type, JSON
 * syntax, the wish to update, the package address and last the force level. The reply starts as
 * Failure, so the first three gates only add a reason. Flags are read leniently, as bool, number
 * or text, while the address is checked strictly, so Ask and Force come only with an http or https
 * address that names a host.
 */
#include "update/UpdateReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace quorix::update {
namespace {

bool acceptedContentType(const QByteArray& contentType)
{
    // "Application/JSON; charset=utf-8" becomes "application/json"; an empty header gives an empty
    // type and is refused.
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    return type == "application/json" || type == "text/html" || type == "text/json" || type == "text/javascript";
}

// JSON true, a non-zero number, or a text starting (after blanks and a sign or zeros) with one of
// "YyTt1-9", as a property list's boolValue reads it.
bool truthValue(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        int i = 0;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        // " -007" reaches the 7 and is true; "000" and a lone sign run out of characters and are
        // false.
        while (i < text.size() && text[i] == QLatin1Char('0'))
            ++i;
        if (i >= text.size())
            return false;
        const QChar c = text[i];
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
            || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    return false;
}

long long integerValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Clamped before the cast, because converting a double outside the range of long long is
        // undefined. Within it the fraction is dropped: 1.9 gives 1.
        if (d >= 1e15)
            return 1'000'000'000'000'000LL;
        if (d <= -1e15)
            return -1'000'000'000'000'000LL;
        return static_cast<long long>(d);
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isString()) {
        QString text = value.toString().trimmed();
        int end = 0;
        if (end < text.size() && (text[end] == QLatin1Char('+') || text[end] == QLatin1Char('-')))
            ++end;
        // Stops at 16 characters, sign included, so the value fits a long long. "2abc" gives 2; no
        // digits at all give 0.
        while (end < text.size() && text[end].isDigit() && end < 16)
            ++end;
        return text.left(end).toLongLong();
    }
    return 0;
}

} // namespace

UpdateReply UpdateReply::parse(int status, const QByteArray& contentType, const QByteArray& body)
{
    UpdateReply reply;
    if (status < 200 || status > 299) {
        reply.failure = QStringLiteral("the server answered with status %1").arg(status);
        return reply;
    }
    if (!acceptedContentType(contentType)) {
        reply.failure = QStringLiteral("the server answered with the content type \"%1\"").arg(QString::fromUtf8(contentType.left(100)));
        return reply;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        reply.failure = QStringLiteral("the answer is not JSON: %1").arg(error.errorString());
        return reply;
    }
    // Anything other than an object carries no update.
    reply.jsonText = document.toJson(QJsonDocument::Compact);
    if (!document.isObject()) {
        reply.action = Action::NoUpdate;
        return reply;
    }
    const QJsonObject object = document.object();
    if (!truthValue(object.value(QStringLiteral("needUpdate")))) {
        reply.action = Action::NoUpdate;
        return reply;
    }
    const QJsonValue package = object.value(QStringLiteral("packageUrl"));
    if (!package.isString() || package.toString().isEmpty()) {
        reply.action = Action::NoPackage;
        return reply;
    }
    reply.packageUrl = packageAddress(package.toString());
    if (!reply.packageUrl.isValid()) {
        reply.action = Action::NoPackage;
        // A refused address sets the reason as well, while a missing one leaves it empty; that
        // tells the two NoPackage cases apart.
        reply.failure = QStringLiteral("the package address is not an http or https address");
        return reply;
    }
    const QJsonValue info = object.value(QStringLiteral("updateInfo"));
    if (info.isString())
        reply.updateInfo = info.toString();
    // A missing flag counts as 0 and true as 1, both Ask; 2 or the text "2" gives Force.
    reply.action = integerValue(object.value(QStringLiteral("updateFlag"))) >= 2 ? Action::Force : Action::Ask;
    return reply;
}

QUrl packageAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The limit applies after trimming. A default QUrl is invalid, which is how parse learns of a
    // refusal.
    if (trimmed.size() > 8192)
        return {};
    QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return {};
    return url;
}

} // namespace quorix::update
