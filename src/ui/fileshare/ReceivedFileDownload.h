#pragma once
// Receiving a file the receiver offers, the session's side: the downloader of a saved offer. A new
// download replaces the one that runs, which ends as cancelled. An offer from an address that is
// never fetched from (not http or https, this computer, loopback, link-local) is refused at once.
#include "fileshare/QXSessionDownloader.h"
#include "session/SessionParts.h"

#include <memory>

namespace quorix {

class ReceivedFileDownload : public SessionFileReceiver {
public:
    // Every download reads `environment` (its hostFacts: this computer's interfaces).
    explicit ReceivedFileDownload(fileshare::QXSessionDownloader::Environment environment = {});
    ~ReceivedFileDownload() override;

    bool startDownload(const QString& url, const QString& path, Done done, QString* reason) override;
    Progress progress() const override;
    bool isDownloading() const override;
    void cancelDownload() override;

private:
    fileshare::QXSessionDownloader::Environment environment_;
    std::unique_ptr<fileshare::QXSessionDownloader> downloader_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quorix
