/*
 * Builds the update check's form body and two header values as bytes. The fields are gathered from
 * settings and the machine first, then normalised and encoded on copies, so the form itself stays
 * unchanged. Serial and platform keep their defaults unless a caller sets them.
 */
#include "update/UpdateRequest.h"

#include "model/QuorixGlobal.h"
#include "base/BuildInfo.h"
#include "update/UpdateConfig.h"

#include <QLocale>
#include <QUrl>

#include <utility>
#include <vector>

namespace quorix::update {

UpdateForm UpdateForm::current()
{
    UpdateForm form;
    form.appKey = update::appKey();
    form.versionCode = QStringLiteral(QUORIX_BUILD_VERSION);
    form.model = QuorixGlobal::machineModel();
    form.signature = update::formSignature();
    form.locale = QLocale::system().uiLanguages().value(0);
    form.macAddress = QuorixGlobal::getMineMacAddress();
    return form;
}

QByteArray formEncode(const QString& text)
{
    // A URL query keeps letters, digits, "-._~" and "/?"; the rest, blanks included, is escaped.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("/?"));
}

QByteArray UpdateForm::encodedBody() const
{
    QString modelText = model;
    // "Mac14,2" ends up in the body as "Mac14%202".
    modelText.replace(QLatin1Char(','), QLatin1Char(' '));
    // Nothing sorts these later, so a new field must be placed by name here. Empty fields are
    // still sent, as in "locale=".
    const std::vector<std::pair<const char*, QString>> pairs = {
        {"app_key", appKey},       {"locale", locale},       {"mac_address", macAddress.toUpper()},
        {"model", modelText},      {"platform", platform},   {"serial", serial},
        {"signature", signature},  {"version_code", versionCode},
    };
    QByteArray body;
    for (const auto& [name, value] : pairs) {
        if (!body.isEmpty())
            body += '&';
        body += formEncode(QString::fromLatin1(name)) + '=' + formEncode(value);
    }
    return body;
}

QByteArray acceptLanguage(const QStringList& languages)
{
    QStringList parts;
    double quality = 1.0;
    for (const QString& language : languages) {
        parts << QStringLiteral("%1;q=%2").arg(language, QString::number(quality, 'g', 1));
        // Qualities run from 1 down to 0.5 in steps of 0.1, so at most six languages are sent. The
        // tolerance is needed because repeated subtraction leaves slightly more than 0.5.
        if (quality <= 0.5 + 1e-9)
            break;
        quality -= 0.1;
    }
    return parts.join(QStringLiteral(", ")).toUtf8();
}

QByteArray userAgent(const QString& executable, const QString& shortVersion, const QString& systemVersion)
{
    return QStringLiteral("%1/%2 (Mac OS X %3)").arg(executable, shortVersion, systemVersion).toUtf8();
}

} // namespace quorix::update
