#include "fileshare/QXSessionDownloader.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/StringDigest.h"
#include "fileshare/DownloadAnswer.h"

#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QUrl>

#include <cstdio>

namespace quorix::fileshare {

namespace {

std::optional<uint64_t> fileSystemFreeSpace(const QString& folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return std::nullopt;
    return uint64_t(storage.bytesAvailable());
}

QString sizeText(uint64_t bytes) { return QLocale::system().formattedDataSize(qint64(std::min<uint64_t>(bytes, INT64_MAX))); }

} // namespace

std::unique_ptr<QXSessionDownloader> QXSessionDownloader::downloadWithURLString(const QString& urlString, const QString& contentPath,
                                                                                Begin begin, Progress progress,
                                                                                Completion completion, Environment environment)
{
    return std::make_unique<QXSessionDownloader>(urlString, contentPath, std::move(begin), std::move(progress),
                                                 std::move(completion), std::move(environment));
}

QXSessionDownloader::QXSessionDownloader(QString urlString, QString contentPath, Begin begin, Progress progress,
                                         Completion completion, Environment environment)
    : urlString_(std::move(urlString))
    , contentPath_(std::move(contentPath))
    , partPath_(unfinishedCopyPath(urlString_, contentPath_))
    , begin_(std::move(begin))
    , progress_(std::move(progress))
    , completion_(std::move(completion))
    , environment_(std::move(environment))
    , timing_(environment_.timing.value_or(Timing::main()))
    , cache_(environment_.cacheFolder.isEmpty() ? paths::cacheDir() : environment_.cacheFolder)
    , stallTimer_(timing_)
{
    if (!environment_.freeSpace)
        environment_.freeSpace = fileSystemFreeSpace;
}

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

QString QXSessionDownloader::unfinishedCopyPath(const QString& urlString, const QString& contentPath)
{
    const QFileInfo target(contentPath);
    return target.dir().filePath(QStringLiteral(".%1.%2.part").arg(target.fileName(), digest::md5String(urlString).left(16)));
}

void QXSessionDownloader::start()
{
    if (running_ || ended_)
        return;
    running_ = true;
    if (!isAcceptedAddress(urlString_))
        return fail(1, QStringLiteral("the address is not an http or https address"));
    const QFileInfo target(contentPath_);
    if (contentPath_.isEmpty() || target.fileName().isEmpty() || !target.dir().exists())
        return fail(1, QStringLiteral("the folder to save in does not exist"));

    // What an earlier attempt of this address left.
    const QFileInfo part(partPath_);
    downloadedLength_ = part.exists() && part.isFile() ? uint64_t(part.size()) : 0;
    cachedLength_ = cache_.lengthFor(urlString_);
    if (part.exists() && cachedLength_ && downloadedLength_ == *cachedLength_) {
        QX_LOGI("download of {} already whole ({} bytes)", urlString_.toStdString(), downloadedLength_);
        contentLength_ = cachedLength_;
        if (begin_)
            begin_(contentLength_);
        return finishWhole();
    }
    if (part.exists() && (!part.isFile() || (cachedLength_ && downloadedLength_ > *cachedLength_))) {
        QFile::remove(partPath_);
        downloadedLength_ = 0;
    }

    network_ = std::make_unique<QNetworkAccessManager>();
    network_->setProxy(QNetworkProxy::NoProxy); // the receiver is on the local network
    QNetworkRequest request{QUrl(urlString_, QUrl::TolerantMode)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(qulonglong(downloadedLength_)) + '-');
    // The bytes as they are: a compressed answer would not match its ranges.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { readHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readBody(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this] { transferEnded(); });
    armStallTimer();
}

void QXSessionDownloader::cancel()
{
    if (running_ && !ended_)
        fail(kCancelled, QStringLiteral("cancelled"));
}

void QXSessionDownloader::armStallTimer()
{
    stallTimer_.start(kStallTimeout, [this] { fail(1, QStringLiteral("the display sent nothing for %1 s").arg(kStallTimeout.count() / 1000)); });
}

void QXSessionDownloader::readHead()
{
    if (headRead_ || ended_ || !reply_)
        return;
    const QVariant statusAttribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    const int status = statusAttribute.toInt();
    if (status >= 300 && status < 400)
        return; // followed within the same origin, or refused when the reply ends
    headRead_ = true;

    HeaderList headers;
    for (const auto& [name, value] : reply_->rawHeaderPairs())
        headers.emplace_back(name, value);
    const DownloadAnswer answer = readDownloadAnswer(status, headers, downloadedLength_, cachedLength_);
    if (answer.action == DownloadAnswer::Fail)
        return fail(status >= 400 ? status : 1, answer.reason);

    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append;
    if (answer.action == DownloadAnswer::StartOver || downloadedLength_ == 0) {
        if (downloadedLength_ > 0)
            QX_LOGI("the display sent the whole file: the copy of {} starts over", urlString_.toStdString());
        mode = QIODevice::WriteOnly | QIODevice::Truncate;
        downloadedLength_ = 0;
    }
    contentLength_ = answer.total;
    if (contentLength_ && !cachedLength_)
        cache_.store(urlString_, *contentLength_);

    // The whole file must fit beside what is already held.
    const std::optional<uint64_t> free = environment_.freeSpace(QFileInfo(contentPath_).absolutePath());
    if (contentLength_ && free && *contentLength_ - std::min(*contentLength_, downloadedLength_) > *free)
        return fail(1, QStringLiteral("it needs %1 and the disk has %2 free").arg(sizeText(*contentLength_ - downloadedLength_), sizeText(*free)));
    limit_ = contentLength_ ? *contentLength_ : (free ? downloadedLength_ + *free : UINT64_MAX);

    stream_.setFileName(partPath_);
    if (!stream_.open(mode))
        return fail(1, QStringLiteral("the file cannot be written (%1)").arg(stream_.errorString()));
    if (begin_)
        begin_(contentLength_);
}

void QXSessionDownloader::readBody()
{
    if (ended_ || !reply_)
        return;
    readHead();
    if (ended_)
        return;
    if (!headRead_) {
        reply_->readAll(); // the body of a redirect
        return;
    }
    armStallTimer();
    while (!ended_ && reply_ && reply_->bytesAvailable() > 0) {
        const QByteArray chunk = reply_->read(std::min<qint64>(reply_->bytesAvailable(), 1 << 20));
        const uint64_t size = uint64_t(chunk.size());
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
    readBody();
    if (ended_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply_->error() != QNetworkReply::NoError) {
        if (reply_->error() == QNetworkReply::InsecureRedirectError || reply_->error() == QNetworkReply::TooManyRedirectsError)
            return fail(1, QStringLiteral("the display redirected the download elsewhere"));
        if (!headRead_ && status >= 400)
            return fail(status, QStringLiteral("HTTP status %1").arg(status));
        return fail(1, reply_->errorString());
    }
    if (!headRead_)
        return fail(1, status >= 300 && status < 400 ? QStringLiteral("the display redirected the download elsewhere")
                                                     : QStringLiteral("the display sent no answer"));
    if (contentLength_ && downloadedLength_ != *contentLength_)
        return fail(1, QStringLiteral("the transfer ended after %1 of %2 bytes").arg(downloadedLength_).arg(*contentLength_));
    finishWhole();
}

void QXSessionDownloader::finishWhole()
{
    stream_.close();
    // The whole copy takes the destination's place in one step.
    if (std::rename(QFile::encodeName(partPath_).constData(), QFile::encodeName(contentPath_).constData()) != 0)
        return fail(1, QStringLiteral("the file cannot be saved at %1").arg(contentPath_));
    end(std::nullopt);
}

void QXSessionDownloader::fail(int code, const QString& reason)
{
    if (code == kCancelled)
        QX_LOGI("cancel download by user self");
    else
        QX_LOGW("download of {} failed: {}", urlString_.toStdString(), reason.toStdString());
    end(Error{code, reason});
}

void QXSessionDownloader::end(std::optional<Error> error)
{
    if (ended_)
        return;
    ended_ = true;
    running_ = false;
    stallTimer_.stop();
    stream_.close();
    if (reply_) {
        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    if (completion_)
        timing_.runner().post([completion = completion_, error = std::move(error)] { completion(error); });
}

} // namespace quorix::fileshare
