#pragma once
// The update server's answer to the check, read from the HTTP status, content type and body.
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quorix::update {

struct UpdateReply {
    enum class Action {
        Failure,        // not a 2xx JSON answer: the failure path
        NoUpdate,       // needUpdate false or absent
        NoPackage,      // needUpdate true but no packageUrl
        Ask,            // show the dialog (updateFlag below 2, or absent)
        Force,          // update at once (updateFlag 2 or more)
    };
    Action action = Action::Failure;
    QString failure;        // why, for Failure
    QUrl packageUrl;        // Ask, Force
    QString updateInfo;     // Ask, Force; empty when the reply had none (the default text then)
    QByteArray jsonText;    // the parsed object written back as JSON (logged)

    // `status` the HTTP status, `contentType` the reply's media type (parameters allowed).
    static UpdateReply parse(int status, const QByteArray& contentType, const QByteArray& body);
};

// The package address from the reply's text: kept as the server wrote it where it is a valid
// address (escapes that are valid stay as they are), blanks and other stray characters escaped;
// only http and https with a host are taken, anything else gives an invalid URL.
QUrl packageAddress(const QString& text);

} // namespace quorix::update
