#pragma once
// What the update check sends: the form's eight fields, its encoded body and the default headers.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorix::update {

struct UpdateForm {
    QString appKey;
    QString versionCode;
    QString serial = QStringLiteral("7911411897110101");
    QString model;       // the machine model as read; commas become blanks in the form
    QString platform = QStringLiteral("macOS");
    QString signature;
    QString locale;
    QString macAddress;  // upper-cased in the form

    // The form of this client: settings, bundle version, machine facts and the user's languages.
    static UpdateForm current();

    // "app_key=...&locale=...&...&version_code=...": the pairs sorted by name, each side encoded for
    // a URL query with ":#[]@!$&'()*+,;=" escaped as well.
    QByteArray encodedBody() const;
};

// One name or value of the form, encoded.
QByteArray formEncode(const QString& text);

// "en-US, fr;q=0.9, de;q=0.8, ..." ending after the first language whose quality is 0.5 or less.
QByteArray acceptLanguage(const QStringList& languages);
// "<executable>/<short version> (Mac OS X <system version>)".
QByteArray userAgent(const QString& executable, const QString& shortVersion, const QString& systemVersion);

} // namespace quorix::update
