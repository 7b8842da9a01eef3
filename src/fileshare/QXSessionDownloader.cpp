/*
 * Downloads one address into one file and resumes an unfinished copy where it can. start() checks
 * the address and destination, looks for a copy and settles on a network address; connectTo()
 * sends the request. The reply's signals then drive readHead(), which decides between appending
 * and starting over, readBody(), which writes, and transferEnded(), which checks the length before
 * finishWhole() renames the copy. Success, failure and cancelling all meet in end(), which takes
 * effect once. A broken transfer leaves its copy and records for a later attempt.
 */
#include "fileshare/QXSessionDownloader.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/StringDigest.h"
#include "fileshare/DownloadAnswer.h"
#include "fileshare/FetchAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::fileshare {

namespace {

// None means that the free space is unknown, and readHead() then skips its disk check. A negative
// count is turned away before the cast, which would make it a huge number.
std::optional<uint64_t> fileSystemFreeSpace(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return std::nullopt;
    return uint64_t(storage.bytesAvailable());
}

// The formatter takes a signed number, so larger values are capped instead of turning negative.
QString sizeText(uint64_t bytes) { return QLocale::system().formattedDataSize(qint64(std::min<uint64_t>(bytes, INT64_MAX))); }

QString cacheFolderOf(const QXSessionDownloader::Environment& environment)
{
    return environment.cacheFolder.isEmpty() ? paths::cacheDir() : environment.cacheFolder;
}

// The caches file that names the unfinished copy of one address for one destination.
QString copyNameFile(const QString& cacheFolder, const QString& urlString, const QString& contentPath)
{
    // The line feed keeps address and path apart, so two different pairs cannot run together into
    // one text. The absolute path gives a relative and a full spelling of one destination the same
    // key.
    const QString key = urlString + QLatin1Char('\n') + QFileInfo(contentPath).absoluteFilePath();
    return QDir(cacheFolder).filePath(digest::md5String(key) + QStringLiteral(".partname"));
}

// The token read from the record becomes part of a path, so only the form that openCopy() writes
// is taken: 16 lower-case hex digits, which leaves no room for a slash or dots.
bool isCopyToken(const QString& token)
{
    if (token.size() != 16)
        return false;
    for (const QChar c : token)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// The copy lies in the destination's own folder because rename() cannot cross file systems. For
// "a.pdf" it is the hidden file ".a.pdf.<token>.part".
QString copyPathFor(const QString& contentPath, const QString& token)
{
    const QFileInfo target(contentPath);
    return target.dir().filePath(QStringLiteral(".%1.%2.part").arg(target.fileName(), token));
}

// A regular file of this user with no other name: what an unfinished copy of ours is.
bool isOwnPlainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1; }

// An IPv6 host needs brackets to set it apart from the port: fe80::1 with port 8080 becomes
// "[fe80::1]:8080". The port appears only if the address names one.
QString authorityOf(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return url.port() >= 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

} // namespace

std::unique_ptr<QXSessionDownloader> QXSessionDownloader::downloadWithURLString(const QString& urlString, const QString& contentPath,
                                                                                Begin begin, Progress progress,
                                                                                Completion completion, Environment environment)
{
    return std::make_unique<QXSessionDownloader>(urlString, contentPath, std::move(begin), std::move(progress),
                                                 std::move(completion), std::move(environment));
}

// timing_ and cache_ are built from environment_, and C++ initialises members in declaration
// order, so environment_ has to be declared ahead of both.
QXSessionDownloader::QXSessionDownloader(QString urlString, QString contentPath, Begin begin, Progress progress,
                                         Completion completion, Environment environment)
    : urlString_(std::move(urlString))
    , contentPath_(std::move(contentPath))
    , begin_(std::move(begin))
    , progress_(std::move(progress))
    , completion_(std::move(completion))
    , environment_(std::move(environment))
    , timing_(environment_.timing.value_or(Timing::main()))
    , cache_(cacheFolderOf(environment_))
    , stallTimer_(timing_)
{
    // With the default filled in here, readHead() can call freeSpace without testing it.
    if (!environment_.freeSpace)
        environment_.freeSpace = fileSystemFreeSpace;
}

// Destroying a running download does not report a completion. The signals are cut before abort(),
// which emits finished() and would otherwise call back into an object being torn down.
QXSessionDownloader::~QXSessionDownloader()
{
    ended_ = true;
    if (reply_) {
        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        reply_->abort();
        reply_->deleteLater();
    }
}

bool QXSessionDownloader::isAcceptedAddress(const QString& urlString)
{
    const QUrl url(urlString, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// An empty text means no objection so far. A literal address is judged here at once, while a host
// name passes and has its addresses judged by refusal() after the lookup in start().
QString QXSessionDownloader::refusalOf(const QString& urlString, const Environment& environment)
{
    if (!isAcceptedAddress(urlString))
        return QStringLiteral("the address is not an http or https address");
    const QHostAddress literal(QUrl(urlString, QUrl::TolerantMode).host());
    if (literal.isNull())
        return {}; // a name: checked once it is resolved
    const QString why = environment.addressRefusal
        ? environment.addressRefusal(literal)
        : fetchRefusal(literal, environment.hostFacts ? environment.hostFacts->interfaces() : std::vector<NetInterface> {});
    return why.isEmpty() ? QString() : QStringLiteral("%1 is not fetched from: %2").arg(literal.toString(), why);
}

// Only works out the path from the recorded token; whether a file is there, and whose it is,
// start() checks itself.
std::optional<QString> QXSessionDownloader::unfinishedCopyPath(const QString& urlString, const QString& contentPath,
                                                               const Environment& environment)
{
    QFile record(copyNameFile(cacheFolderOf(environment), urlString, contentPath));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A token has 16 characters, so a small bounded read is enough however large the file is.
    const QString token = QString::fromLatin1(record.read(64)).trimmed();
    if (!isCopyToken(token))
        return std::nullopt;
    return copyPathFor(contentPath, token);
}

// The same rule as refusalOf() applies to a literal, used here for each address that a name
// resolves to until one is accepted.
QString QXSessionDownloader::refusal(const QHostAddress& address) const
{
    if (environment_.addressRefusal)
        return environment_.addressRefusal(address);
    return fetchRefusal(address, environment_.hostFacts ? environment_.hostFacts->interfaces() : std::vector<NetInterface> {});
}

// One object serves one download: a second call while it runs, or after it ended, does nothing.
void QXSessionDownloader::start()
{
    if (running_ || ended_)
        return;
    running_ = true;
    if (const QString why = refusalOf(urlString_, environment_); !why.isEmpty())
        return fail(1, why);
    const QFileInfo target(contentPath_);
    if (contentPath_.isEmpty() || target.fileName().isEmpty() || !target.dir().exists())
        return fail(1, QStringLiteral("the folder to save in does not exist"));

    // What an earlier attempt of this address left: only a plain file of this user, found under
    // the name that attempt chose, counts.
    partPath_.clear();
    heldCopy_.reset();
    downloadedLength_ = 0;
    if (const auto path = unfinishedCopyPath(urlString_, contentPath_, environment_)) {
        struct stat st {};
        // lstat() does not follow a symbolic link, so a link under the copy's name fails the plain
        // file test.
        if (::lstat(QFile::encodeName(*path).constData(), &st) == 0 && isOwnPlainFile(st)) {
            partPath_ = *path;
            // Device and inode identify the file, so that openCopy() can tell later whether the
            // same one is still there.
            heldCopy_ = std::pair<uint64_t, uint64_t>(uint64_t(st.st_dev), uint64_t(st.st_ino));
            downloadedLength_ = uint64_t(st.st_size);
        }
    }
    cachedLength_ = cache_.lengthFor(urlString_);
    // With all 5000 of 5000 bytes held, a request from byte 5000 would lie past the end, so the
    // copy is put in place without any request.
    if (heldCopy_ && cachedLength_ && downloadedLength_ == *cachedLength_) {
        QX_LOGI("download of {} already whole ({} bytes)", urlString_.toStdString(), downloadedLength_);
        contentLength_ = cachedLength_;
        if (begin_)
            begin_(contentLength_);
        return finishWhole();
    }
    // A copy longer than the known length cannot be the start of this file. Dropping it also sets
    // the length held to 0, so the request asks from the first byte.
    if (heldCopy_ && cachedLength_ && downloadedLength_ > *cachedLength_)
        forgetCopy();

    // Armed before the lookup, so a name server that does not answer also counts as a stall.
    armStallTimer();
    const QUrl url(urlString_, QUrl::TolerantMode);
    const QHostAddress literal(url.host());
    if (!literal.isNull())
        return connectTo(literal);

    // A name: the download goes to an address it stands for that may be fetched from, and only there.
    const QString name = url.host();
    // The answer may come after this object is gone. The weak pointer is tested first, before any
    // member is touched.
    std::weak_ptr<int> alive = alive_;
    auto answer = [this, alive, name](const QList<QHostAddress>& addresses) {
        if (!alive.lock() || ended_)
            return;
        QStringList refused;
        for (const QHostAddress& address : addresses) {
            const QString why = refusal(address);
            // The first acceptable address is used; if connecting to it fails, the others are not
            // tried.
            if (why.isEmpty())
                return connectTo(address);
            refused.append(QStringLiteral("%1 (%2)").arg(address.toString(), why));
        }
        if (addresses.isEmpty())
            return fail(1, QStringLiteral("%1 cannot be found").arg(name));
        fail(1, QStringLiteral("%1 stands for no address it is fetched from: %2").arg(name, refused.join(QStringLiteral(", "))));
    };
    if (environment_.resolve)
        return environment_.resolve(name, answer);
    // The lookup delivers its answer only while this context object lives, so destroying the
    // downloader also drops a pending answer.
    lookup_ = std::make_unique<QObject>();
    QHostInfo::lookupHost(name, lookup_.get(), [answer](const QHostInfo& info) {
        answer(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress> {});
    });
}

// Puts the checked address into the URL in place of the name, so that no second lookup can lead to
// a different address than the one refusal() accepted.
void QXSessionDownloader::connectTo(const QHostAddress& address)
{
    QUrl url(urlString_, QUrl::TolerantMode);
    const QString authority = authorityOf(url);
    const QString name = url.host();
    QHostAddress plain = address;
    plain.setScopeId(QString());
    url.setHost(plain.toString());
    QX_LOGI("download of {} from {}", urlString_.toStdString(), plain.toString().toStdString());

    network_ = std::make_unique<QNetworkAccessManager>();
    network_->setProxy(QNetworkProxy::NoProxy); // the receiver is on the local network
    QNetworkRequest request {url};
    // The checked address is the one connected to; the name stays the one the server and its
    // certificate know.
    request.setRawHeader("Host", authority.toUtf8());
    // A literal address has no name to set, and the certificate is then checked against the URL's
    // host as usual.
    if (QHostAddress(name).isNull())
        request.setPeerVerifyName(name);
    // A redirect to another origin would lead to a host that refusal() has not judged, so only the
    // same scheme, host and port are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Sent for a fresh download too, as "bytes=0-"; with 300 bytes held it is "bytes=300-".
    request.setRawHeader("Range", "bytes=" + QByteArray::number(qulonglong(downloadedLength_)) + '-');
    // The bytes as they are: a compressed answer would not match its ranges.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { readHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readBody(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this] { transferEnded(); });
}

// Deletes only a copy that start() found and checked, which is what heldCopy_ stands for. The name
// record stays behind; openCopy() normally replaces it, and a record whose file is gone counts as
// no copy.
void QXSessionDownloader::forgetCopy()
{
    if (!partPath_.isEmpty() && heldCopy_)
        ::unlink(QFile::encodeName(partPath_).constData());
    partPath_.clear();
    heldCopy_.reset();
    downloadedLength_ = 0;
}

// Opens the held copy for appending, or creates a new one. On false, fail() has already ended the
// download, so the caller just returns.
bool QXSessionDownloader::openCopy(bool append)
{
    if (append && heldCopy_) {
        // The copy found at the start, still the same file of this user, still of the length asked from.
        const int fd = ::open(QFile::encodeName(partPath_).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        // The checks run on the open descriptor, not on the path, so they hold for the very file
        // that will be written. The size must still match because the request asked from that
        // byte, and any other size would leave a gap or an overlap.
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && isOwnPlainFile(st) && uint64_t(st.st_dev) == heldCopy_->first
            && uint64_t(st.st_ino) == heldCopy_->second && uint64_t(st.st_size) == downloadedLength_
            && stream_.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
            return true;
        // Once stream_ is open it owns the descriptor and closes it, so it is closed here only
        // when the stream did not take it.
        if (fd >= 0 && !stream_.isOpen())
            ::close(fd);
        fail(1, QStringLiteral("the unfinished copy %1 changed during the download").arg(partPath_));
        return false;
    }
    forgetCopy();
    // A new copy under a name nobody can guess, made here and nowhere else.
    QString lastError;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const quint64 random = QRandomGenerator::system()->generate64();
        // Padded with zeros to the 16 digits that isCopyToken() demands: 255 becomes
        // "00000000000000ff".
        const QString token = QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0'));
        const QString path = copyPathFor(contentPath_, token);
        // O_EXCL makes the call fail if the name exists in any form, a link included, and 0600
        // keeps the copy to this user.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            if (errno == EEXIST)
                continue;
            break;
        }
        if (!stream_.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            lastError = stream_.errorString();
            break;
        }
        partPath_ = path;
        QSaveFile record(copyNameFile(cacheFolderOf(environment_), urlString_, contentPath_));
        // Failing to keep the record costs only the resume later on; the download itself goes on.
        if (record.open(QIODevice::WriteOnly)) {
            record.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            record.write(token.toLatin1());
            if (!record.commit())
                QX_LOGW("the name of the unfinished copy {} cannot be kept: the download cannot resume", path.toStdString());
        }
        return true;
    }
    fail(1, QStringLiteral("the file cannot be written (%1)").arg(lastError));
    return false;
}

// Before start() and after the end there is nothing to cancel, and no completion is reported for
// the call.
void QXSessionDownloader::cancel()
{
    if (running_ && !ended_)
        fail(kCancelled, QStringLiteral("cancelled"));
}

// Called again whenever body data arrives, so the limit applies to the silence between pieces and
// not to the whole download.
void QXSessionDownloader::armStallTimer()
{
    stallTimer_.start(kStallTimeout, [this] { fail(1, QStringLiteral("the display sent nothing for %1 s").arg(kStallTimeout.count() / 1000)); });
}

// Reached from the metadata signal and again from readBody(), whichever comes first; headRead_
// lets the decision be taken only once.
void QXSessionDownloader::readHead()
{
    if (headRead_ || ended_ || !reply_)
        return;
    const QVariant statusAttribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    const int status = statusAttribute.toInt();
    // headRead_ stays false here, so the head of the answer that follows the redirect is still
    // read.
    if (status >= 300 && status < 400)
        return; // followed within the same origin, or refused when the reply ends
    headRead_ = true;

    HeaderList headers;
    for (const auto& [name, value] : reply_->rawHeaderPairs())
        headers.emplace_back(name, value);
    const DownloadAnswer answer = readDownloadAnswer(status, headers, downloadedLength_, cachedLength_);
    // An HTTP error keeps its status as the code, and every other bad answer gets 1.
    if (answer.action == DownloadAnswer::Fail)
        return fail(status >= 400 ? status : 1, answer.reason);

    const bool append = answer.action != DownloadAnswer::StartOver && downloadedLength_ > 0;
    if (!append && downloadedLength_ > 0)
        QX_LOGI("the display sent the whole file: the copy of {} starts over", urlString_.toStdString());
    // From here on downloadedLength_ counts what the copy will hold, so it must be settled before
    // the limit and openCopy() use it.
    if (!append)
        downloadedLength_ = 0;
    contentLength_ = answer.total;
    // Stored before the body arrives, so that an attempt broken off midway leaves the length for
    // the next one.
    if (contentLength_ && !cachedLength_)
        cache_.store(urlString_, *contentLength_);

    // The whole file must fit beside what is already held.
    const std::optional<uint64_t> free = environment_.freeSpace(QFileInfo(contentPath_).absolutePath());
    // Only the missing part needs room: of 1000 bytes with 300 held, 700 must be free. The minimum
    // keeps the unsigned difference from wrapping.
    if (contentLength_ && free && *contentLength_ - std::min(*contentLength_, downloadedLength_) > *free)
        return fail(1, QStringLiteral("it needs %1 and the disk has %2 free").arg(sizeText(*contentLength_ - downloadedLength_), sizeText(*free)));
    // The most the copy may reach: the stated length, or else what the disk can take (300 held and
    // 600 free give 900), or no bound when neither is known.
    limit_ = contentLength_ ? *contentLength_ : (free ? downloadedLength_ + *free : UINT64_MAX);

    if (!openCopy(append))
        return;
    // Told only once the copy is open, so a listener does not hear of a beginning that fails at
    // once.
    if (begin_)
        begin_(contentLength_);
}

void QXSessionDownloader::readBody()
{
    if (ended_ || !reply_)
        return;
    // Data may be signalled before the head has been dealt with, so it is read first; a refusal
    // there ends the download and clears reply_, hence the second test.
    readHead();
    if (ended_)
        return;
    if (!headRead_) {
        reply_->readAll(); // the body of a redirect
        return;
    }
    armStallTimer();
    // The progress callback may cancel, which clears reply_, so both are tested on each round. It
    // must not destroy the downloader, whose members are still used after it returns.
    while (!ended_ && reply_ && reply_->bytesAvailable() > 0) {
        const QByteArray chunk = reply_->read(std::min<qint64>(reply_->bytesAvailable(), 1 << 20));
        const uint64_t size = uint64_t(chunk.size());
        // Written as a difference because a sum could wrap when limit_ is UINT64_MAX; it relies on
        // downloadedLength_ not being past limit_. At 900 of 1000 bytes, a piece of 150 fails and
        // none of it is written.
        if (size > limit_ - downloadedLength_) {
            return fail(1, contentLength_ ? QStringLiteral("the display sent more than the file's %1 bytes").arg(*contentLength_)
                                          : QStringLiteral("the disk is full"));
        }
        if (stream_.write(chunk) != chunk.size())
            return fail(1, QStringLiteral("the file cannot be written (%1)").arg(stream_.errorString()));
        downloadedLength_ += size;
        tempOneSecondDownloadLength_ += size;
        if (progress_)
            progress_(size, oneSecondDownloadLength_, downloadedLength_);
        const Clock::TimePoint now = timing_.clock().now();
        // The first piece closes an interval at once. With pieces of 100 bytes at 0, 0.5 and 1.2
        // seconds, progress reports speeds of 0, 100 and 100, and the next call reports the 200
        // gathered since the first piece.
        if (!lastTimeInterval_ || now - *lastTimeInterval_ > std::chrono::seconds(1)) {
            oneSecondDownloadLength_ = tempOneSecondDownloadLength_;
            tempOneSecondDownloadLength_ = 0;
            lastTimeInterval_ = now;
        }
    }
}

void QXSessionDownloader::transferEnded()
{
    if (ended_ || !reply_)
        return;
    // Picks up bytes that are still waiting, and reads the head of an answer that had no body.
    readBody();
    if (ended_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply_->error() != QNetworkReply::NoError) {
        // These two errors come from the redirect settings made in connectTo(), so they get a
        // message of their own.
        if (reply_->error() == QNetworkReply::InsecureRedirectError || reply_->error() == QNetworkReply::TooManyRedirectsError)
            return fail(1, QStringLiteral("the display redirected the download elsewhere"));
        if (!headRead_ && status >= 400)
            return fail(status, QStringLiteral("HTTP status %1").arg(status));
        return fail(1, reply_->errorString());
    }
    if (!headRead_)
        return fail(1, status >= 300 && status < 400 ? QStringLiteral("the display redirected the download elsewhere")
                                                     : QStringLiteral("the display sent no answer"));
    // A transfer that stops at 700 of 1000 bytes fails here but keeps its copy, and the next
    // attempt asks from byte 700. Without a stated length, a reply that ends without error counts
    // as whole.
    if (contentLength_ && downloadedLength_ != *contentLength_)
        return fail(1, QStringLiteral("the transfer ended after %1 of %2 bytes").arg(downloadedLength_).arg(*contentLength_));
    finishWhole();
}

// Also called straight from start() for a copy that was already whole, when stream_ was never
// opened. An existing file at the destination is replaced; if the rename fails, the copy and its
// record stay for another attempt.
void QXSessionDownloader::finishWhole()
{
    stream_.close();
    // The whole copy takes the destination's place in one step.
    if (partPath_.isEmpty() || std::rename(QFile::encodeName(partPath_).constData(), QFile::encodeName(contentPath_).constData()) != 0)
        return fail(1, QStringLiteral("the file cannot be saved at %1").arg(contentPath_));
    QFile::remove(copyNameFile(cacheFolderOf(environment_), urlString_, contentPath_));
    end(std::nullopt);
}

// Cancelling is logged as information and everything else as a warning, but both end in the same
// way, with the code and reason going to the completion.
void QXSessionDownloader::fail(int code, const QString& reason)
{
    if (code == kCancelled)
        QX_LOGI("cancel download by user self");
    else
        QX_LOGW("download of {} failed: {}", urlString_.toStdString(), reason.toStdString());
    end(Error{code, reason});
}

// The first outcome wins. ended_ is set before anything is torn down, so a late signal, timer or
// lookup answer finds the download closed.
void QXSessionDownloader::end(std::optional<Error> error)
{
    if (ended_)
        return;
    ended_ = true;
    running_ = false;
    stallTimer_.stop();
    if (lookup_)
        lookup_.release()->deleteLater(); // (this may run inside the lookup's own answer)
    stream_.close();
    if (reply_) {
        // abort() emits finished(), which must not reach transferEnded() again from here.
        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    // The posted call holds its own copies of the completion and the error and nothing of this
    // object, so the downloader may be destroyed before it runs or from within it.
    if (completion_)
        timing_.runner().post([completion = completion_, error = std::move(error)] { completion(error); });
}

} // namespace quorix::fileshare
