/*
 * Makes X authority files that hold one random cookie, and opens X displays with the cookies this
 * process remembers. A file lives as long as its X11AuthorityFile object. The remembered cookies
 * sit apart from it in a map under a mutex, where x11Connect() looks them up by display number.
 * Creating a file does not remember its cookie and deleting it does not forget it, so whoever runs
 * the server does both.
 */
#include "platform/linux/X11Authority.h"

#include "base/AppPaths.h"
#include "base/Log.h"

#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace quorix::platform {

namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr int kCookieBytes = 16;
constexpr char kFilePrefix[] = "xvfb-";
constexpr char kFileSuffix[] = ".auth";

// One entry of an authority file: family, address, display number, name, data; each a big-endian
// 16-bit length (or value, for the family) followed by its bytes.
QByteArray wildcardEntry(const QByteArray& cookie)
{
    // With the 18-character name and a 16-byte cookie the entry is 2 + 2 + 2 + (2 + 18) + (2 + 16)
    // = 44 bytes.
    QByteArray entry;
    const auto u16 = [&](int v) {
        entry.append(char((v >> 8) & 0xff));
        entry.append(char(v & 0xff));
    };
    const auto field = [&](const QByteArray& bytes) {
        u16(int(bytes.size()));
        entry.append(bytes);
    };
    u16(0xffff);   // FamilyWild: any host
    field({});     // address
    field({});     // display number: any
    field(QByteArray(kCookieName));
    field(cookie);
    return entry;
}

struct Cookies {
    std::mutex mutex;
    std::map<std::uint32_t, QByteArray> byDisplay;
};

Cookies& cookies()
{
    static Cookies* c = new Cookies; // used by capture threads until the process ends
    return *c;
}

} // namespace

std::unique_ptr<X11AuthorityFile> X11AuthorityFile::create(const QString& folder, QString* error)
{
    const auto fail = [&](const QString& why) -> std::unique_ptr<X11AuthorityFile> {
        if (error)
            *error = why;
        return nullptr;
    };
    QByteArray cookie(kCookieBytes, '\0');
    // A short count is refused like an error, so a cookie is never partly zeros.
    if (::getrandom(cookie.data(), size_t(cookie.size()), 0) != cookie.size())
        return fail(QStringLiteral("no random bytes for an X cookie: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    paths::ensurePrivate(folder);
    QByteArray path = QFile::encodeName(folder) + "/" + kFilePrefix + "XXXXXX" + kFileSuffix;
    // Replaces the six X's in `path` in place, so `path` is the real file name from here on. The
    // suffix length, 5 for ".auth", tells it where the X's end.
    const int fd = ::mkostemps(path.data(), int(sizeof kFileSuffix - 1), O_CLOEXEC); // 0600
    if (fd < 0)
        return fail(QStringLiteral("cannot make an X authority file in %1: %2")
                        .arg(folder, QString::fromLocal8Bit(strerror(errno))));
    const QByteArray entry = wildcardEntry(cookie);
    // The mode is set before the cookie is written, and a short write counts as failure, so no
    // truncated entry is left behind.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, entry.constData(), size_t(entry.size())) == entry.size();
    ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        return fail(QStringLiteral("cannot write the X authority file %1").arg(QFile::decodeName(path)));
    }
    return std::unique_ptr<X11AuthorityFile>(new X11AuthorityFile(QFile::decodeName(path), std::move(cookie)));
}

bool X11AuthorityFile::isAuthorityFileName(const QString& fileName)
{
    // 5 + 6 + 5 = 16 characters, as in "xvfb-a1B2c3.auth". Refusing a slash keeps the name inside
    // its folder.
    return fileName.startsWith(QLatin1String(kFilePrefix)) && fileName.endsWith(QLatin1String(kFileSuffix))
        && fileName.size() == int(sizeof kFilePrefix - 1 + 6 + sizeof kFileSuffix - 1) && !fileName.contains(QLatin1Char('/'));
}

X11AuthorityFile::~X11AuthorityFile()
{
    ::unlink(QFile::encodeName(path_).constData());
}

void x11RememberCookie(std::uint32_t display, const QByteArray& cookie)
{
    std::lock_guard lock(cookies().mutex);
    // A display number that is used again takes the newer cookie.
    cookies().byDisplay[display] = cookie;
}

void x11ForgetCookie(std::uint32_t display)
{
    std::lock_guard lock(cookies().mutex);
    cookies().byDisplay.erase(display);
}

xcb_connection_t* x11Connect(const QByteArray& name, int* screen)
{
    const char* displayName = name.isEmpty() ? nullptr : name.constData();
    QByteArray cookie;
    char* host = nullptr;
    int display = 0;
    // A null name makes xcb read $DISPLAY. If parsing fails, the cookie stays empty and the plain
    // xcb_connect() below reports the error.
    if (xcb_parse_display(displayName, &host, &display, nullptr)) {
        // ":99" and "unix:99" are local; "otherhost:99" is not, so the cookie of our own display
        // 99 is not sent to another machine.
        const bool local = !host || !*host || std::strcmp(host, "unix") == 0;
        std::free(host);
        std::lock_guard lock(cookies().mutex);
        if (const auto it = cookies().byDisplay.find(std::uint32_t(display)); local && it != cookies().byDisplay.end())
            cookie = it->second;
    }
    if (cookie.isEmpty())
        return xcb_connect(displayName, screen);
    xcb_auth_info_t auth {};
    // Lengths go without the terminating zero: 18 for the name.
    auth.namelen = int(sizeof kCookieName - 1);
    auth.name = const_cast<char*>(kCookieName);
    auth.datalen = int(cookie.size());
    auth.data = cookie.data();
    return xcb_connect_to_display_with_auth_info(displayName, &auth, screen);
}

} // namespace quorix::platform
