/*
 * Fetches one offered file at a time through a QXSessionDownloader. startDownload() checks the
 * address, cancels the previous download and starts a new one, whose end reaches the caller
 * through done. The progress and state queries read the current downloader, which stays in place
 * after its end until the next start replaces it.
 */
#include "ui/fileshare/ReceivedFileDownload.h"

#include "base/Log.h"
#include "fileshare/QXSessionDownloader.h"

namespace quorix {

using fileshare::QXSessionDownloader;

ReceivedFileDownload::ReceivedFileDownload(QXSessionDownloader::Environment environment) : environment_(std::move(environment)) {}

ReceivedFileDownload::~ReceivedFileDownload() = default;

bool ReceivedFileDownload::startDownload(const QString& url, const QString& path, Done done, QString* reason)
{
    if (!QXSessionDownloader::isAcceptedAddress(url)) {
        if (reason)
            *reason = QStringLiteral("the display offered it from an address that is not http or https");
        return false;
    }
    // Both refusals come before cancelDownload(), so a refused offer leaves a running download
    // alone; done is not called for it, only reason is filled.
    if (const QString why = QXSessionDownloader::refusalOf(url, environment_); !why.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("the display offered it from an address that is not fetched from (%1)").arg(why);
        return false;
    }
    cancelDownload();
    // alive_ is declared last and so destroyed first: an end reported while downloader_ is being
    // destroyed finds the weak pointer expired and is dropped.
    std::weak_ptr<int> alive = alive_;
    downloader_ = QXSessionDownloader::downloadWithURLString(
        url, path, [](std::optional<uint64_t> total) { QX_LOGI("totalSize={}", total ? qint64(*total) : -1); },
        [](uint64_t chunk, uint64_t, uint64_t held) { QX_LOGV("progress={},alreadyDownloadLength = {}", chunk, held); },
        [alive, done = std::move(done), path](const std::optional<QXSessionDownloader::Error>& error) {
            if (!alive.lock())
                return;
            if (!error && !QFile::exists(path))
                QX_LOGW("download did finish ,but file not exitst");
            // An empty reason means no error; the flag lets the caller tell a cancel from a
            // failure.
            done(error ? error->reason : QString(), error && error->code == QXSessionDownloader::kCancelled);
        },
        environment_);
    downloader_->start();
    return true;
}

SessionFileReceiver::Progress ReceivedFileDownload::progress() const
{
    if (!downloader_)
        return {};
    return {downloader_->downloadedLength(), downloader_->contentLength()};
}

bool ReceivedFileDownload::isDownloading() const { return downloader_ && downloader_->isRunning(); }

void ReceivedFileDownload::cancelDownload()
{
    if (downloader_)
        downloader_->cancel();
}

} // namespace quorix
