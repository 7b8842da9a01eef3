#pragma once
// Who may connect to the private X servers this process starts. Each server runs with an authority
// file of its own (0600, in the runtime folder) holding one random MIT-MAGIC-COOKIE-1, so only the
// user who can read that file gets in. While a server runs its cookie is also kept here by display
// number, and x11Connect() hands it over explicitly when this process opens that display; every
// other display is opened as usual (the user's XAUTHORITY).
#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

namespace quorix::platform {

class X11AuthorityFile {
public:
    // A new file with a fresh cookie, in `folder` (made private if missing); none (and `error` set)
    // when the file cannot be made. Its entry matches every display of every host (the server's
    // display number is not known before it starts).
    static std::unique_ptr<X11AuthorityFile> create(const QString& folder, QString* error = nullptr);
    // True for a name create() gives its files (checked before a file named in a record is removed).
    static bool isAuthorityFileName(const QString& fileName);

    ~X11AuthorityFile(); // removes the file
    X11AuthorityFile(const X11AuthorityFile&) = delete;
    X11AuthorityFile& operator=(const X11AuthorityFile&) = delete;

    const QString& path() const { return path_; }
    const QByteArray& cookie() const { return cookie_; }

private:
    X11AuthorityFile(QString path, QByteArray cookie) : path_(std::move(path)), cookie_(std::move(cookie)) {}
    QString path_;
    QByteArray cookie_;
};

// Remembers the cookie of the private server on local display `display` until forgotten.
void x11RememberCookie(std::uint32_t display, const QByteArray& cookie);
void x11ForgetCookie(std::uint32_t display);

// xcb_connect() to display `name` ("" for $DISPLAY), with the remembered cookie when the name is a
// local display of one of this process's private servers. Check the result with
// xcb_connection_has_error() (and xcb_disconnect() it in any case).
xcb_connection_t* x11Connect(const QByteArray& name, int* screen);

} // namespace quorix::platform
