#pragma once
// The download of a file that the receiver offers, resumable across attempts. The file is written to
// an unfinished copy beside the destination (".<name>.<16 hex digits>.part", the digits random, so
// that another user cannot guess the name and lay a file or a link there first); the copy is made
// with O_EXCL and never opened through a link, its name is kept in the caches folder with the
// address and destination it belongs to, so an attempt resumes only its own copy of the same
// address ("Range: bytes=<held>-") and never adds to a file that happens to be at the destination;
// the copy replaces the destination once it is whole. The whole length of each address is kept in
// the length cache.
//
// Only http and https addresses are fetched, and never from this computer or a link-local address
// (FetchAddress.h): a host name is resolved first and the download connects to an address that was
// checked, never to the name again. A redirect is followed only within the same scheme, address
// and port, the answer's status and lengths are checked (DownloadAnswer.h), and the file never
// grows past its stated length nor, without one, past the free space of its folder.
//
// Made and used on the main thread; its callbacks come on the main thread too, the completion
// always on a later turn. Destroying a running downloader stops it without a completion.
#include "base/TaskRunner.h"
#include "fileshare/LengthCache.h"
#include "platform/api/NetInterfaces.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace quorix::fileshare {

class QXSessionDownloader {
public:
    // An error's code: the transfer was cancelled (and is not a failure of the peer).
    static constexpr int kCancelled = -999;
    // An attempt that receives nothing for this long is given up.
    static constexpr std::chrono::milliseconds kStallTimeout {30000};
    static constexpr int kMaxRedirects = 5;

    struct Error {
        int code = 0;   // kCancelled, the HTTP status, or 1 for everything else
        QString reason; // what went wrong, for the user
    };
    using Begin = std::function<void(std::optional<uint64_t> total)>;
    // The last chunk's bytes, the bytes received in the last full second, the bytes held.
    using Progress = std::function<void(uint64_t chunk, uint64_t lastSecond, uint64_t held)>;
    using Completion = std::function<void(const std::optional<Error>& error)>;

    // The addresses a host name stands for; the answer may come on a later turn (none: unknown).
    using Resolve = std::function<void(const QString& name, std::function<void(const QList<QHostAddress>&)> answer)>;

    // What a downloader reads of this computer; tests put their own in.
    struct Environment {
        QString cacheFolder;                                                   // empty: the app's caches folder
        std::function<std::optional<uint64_t>(const QString& folder)> freeSpace; // unset: the file system's
        std::optional<Timing> timing;                                          // unset: Timing::main()
        // This computer's interfaces, whose addresses are never fetched from (unset: none known).
        std::shared_ptr<const HostFactsSource> hostFacts;
        // Why an address may not be fetched from, "" when it may (unset: fetchRefusal with hostFacts).
        std::function<QString(const QHostAddress&)> addressRefusal;
        Resolve resolve; // unset: the system's resolver
    };

    static std::unique_ptr<QXSessionDownloader> downloadWithURLString(const QString& urlString, const QString& contentPath,
                                                                      Begin begin, Progress progress, Completion completion,
                                                                      Environment environment = {});
    QXSessionDownloader(QString urlString, QString contentPath, Begin begin, Progress progress, Completion completion,
                        Environment environment = {});
    ~QXSessionDownloader();
    QXSessionDownloader(const QXSessionDownloader&) = delete;
    QXSessionDownloader& operator=(const QXSessionDownloader&) = delete;

    // Starts the transfer unless it runs or has ended.
    void start();
    // Stops a running transfer; the completion gets kCancelled. The unfinished copy stays.
    void cancel();

    bool isRunning() const { return running_; }
    std::optional<uint64_t> contentLength() const { return contentLength_; }
    uint64_t downloadedLength() const { return downloadedLength_; }
    const QString& urlString() const { return urlString_; }
    const QString& contentPath() const { return contentPath_; }

    // An http or https address with a host.
    static bool isAcceptedAddress(const QString& urlString);
    // Why `urlString` is not fetched, as far as it tells without resolving its host: not http or
    // https, no host, or a host written as an address that may not be fetched from. "" otherwise.
    static QString refusalOf(const QString& urlString, const Environment& environment);
    // The unfinished copy kept for `urlString` and `contentPath` (with `environment`'s caches
    // folder): its path, whether or not the file is still there; none when no attempt made one.
    static std::optional<QString> unfinishedCopyPath(const QString& urlString, const QString& contentPath,
                                                     const Environment& environment = {});

private:
    void connectTo(const QHostAddress& address);
    bool openCopy(bool append);
    void forgetCopy();
    QString refusal(const QHostAddress& address) const;
    void readHead();
    void readBody();
    void transferEnded();
    void finishWhole();
    void fail(int code, const QString& reason);
    void end(std::optional<Error> error);
    void armStallTimer();

    QString urlString_, contentPath_, partPath_; // partPath_: "" while no copy is known
    Begin begin_;
    Progress progress_;
    Completion completion_;
    Environment environment_;
    Timing timing_;
    LengthCache cache_;
    Timer stallTimer_;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<QObject> lookup_; // owns the answer of a host name's lookup while it runs
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    QFile stream_;
    bool running_ = false, ended_ = false, headRead_ = false;
    std::optional<uint64_t> cachedLength_;
    std::optional<std::pair<uint64_t, uint64_t>> heldCopy_; // device and inode of the copy found at the start
    std::optional<uint64_t> contentLength_;
    uint64_t limit_ = UINT64_MAX; // the most the copy may hold
    uint64_t downloadedLength_ = 0;
    std::optional<Clock::TimePoint> lastTimeInterval_;
    uint64_t tempOneSecondDownloadLength_ = 0, oneSecondDownloadLength_ = 0;
};

} // namespace quorix::fileshare
