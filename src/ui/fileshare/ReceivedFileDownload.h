#pragma once
// Receiving a file the receiver offers, the session's side: the downloader of a saved offer. A new
// download replaces the one that runs, which ends as cancelled.
#include "session/SessionParts.h"

#include <memory>

namespace quorix {

namespace fileshare {
class QXSessionDownloader;
}

class ReceivedFileDownload : public SessionFileReceiver {
public:
    // `cacheFolder` empty: the app's caches folder.
    explicit ReceivedFileDownload(QString cacheFolder = QString());
    ~ReceivedFileDownload() override;

    bool startDownload(const QString& url, const QString& path, Done done, QString* reason) override;
    Progress progress() const override;
    bool isDownloading() const override;
    void cancelDownload() override;

private:
    QString cacheFolder_;
    std::unique_ptr<fileshare::QXSessionDownloader> downloader_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorix
