#pragma once
// One update, from the package address to the relaunch: the application's cache folder is
// cleared, the release archive and its detached signature (the package address plus ".sig") are
// downloaded into a fresh folder there, from the package's own host only, the signature is
// checked against the publisher's key before anything is unpacked, the archive is unpacked beside
// it and its release folder checked (its release manifest lists what it holds and names a release
// newer than the running one), the relaunch tool is copied into the cache folder and started with the six arguments of the
// relaunch, and the application is asked to quit. Any failure ends the update and the application
// runs on; nothing of the install is touched before the relaunch tool takes over.
#include "base/TaskRunner.h"
#include "update/UpdateConfig.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateError.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorix::update {

class QXPackageUnpacking;

struct DriverEnvironment {
    QString bundleName;        // N: "Quorix"
    QString bundleIdentifier;  // the cache folder's own name
    QString cacheFolder;       // the application's cache folder
    InstallLocation install;   // what the update replaces
    QString relauncherPath;    // the relaunch tool of the running install
    QByteArray publicKey;      // the publisher's key, PEM
    qint64 processId = 0;      // handed to the relaunch tool
    ReleaseVersion runningVersion; // only a newer release is installed (none while unknown)
    qint64 maxPackageBytes = qint64(1) << 30;
    // Starts the relaunch tool detached; false when it could not start.
    std::function<bool(const QString& program, const QStringList& arguments)> startProcess;
    // Asks the application to quit ("TerminateSelfForUpdate").
    std::function<void()> requestQuit;

    // This process's environment: settings, folders, install and the real process starter.
    static DriverEnvironment current();
};

class QXUpdateDriver : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxSignatureBytes = 16 * 1024;
    static constexpr int kMaxRedirects = 5;
    // A download that receives nothing for this long is given up.
    static constexpr std::chrono::milliseconds kStallTimeout{60000};

    // `finished` is called once: true when the relaunch tool was started, else with the reason.
    using Finished = std::function<void(bool started, const QString& failure)>;

    QXUpdateDriver(DriverEnvironment environment, Finished finished, Timing timing);
    ~QXUpdateDriver() override;

    // Starts the update; the driver deletes itself when the update has ended either way.
    void downloadUpdate(const QUrl& packageUrl);

    // True while a driver of this process is between downloadUpdate and its end.
    static bool updateRunning();

    // The name the package is stored under for the name the server suggested.
    static QString packageFileName(const QString& bundleName, const QString& suggested);
    // The suggested name reduced to its last path component ("" for nothing usable).
    static QString lastNameComponent(const QString& suggested);
    // True when the cache folder may be removed: a bundle identifier is set and the folder is the
    // application's own (its last component is that identifier).
    static bool cacheFolderIsOwn(const QString& cacheFolder, const QString& bundleIdentifier);

    const QString& downloadPath() const { return downloadPath_; }
    const QString& updateFolder() const { return updateFolder_; }
    const QString& relauncherCopyPath() const { return relauncherCopyPath_; }

private:
    void fetch(const QUrl& url, bool signature);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    bool decideDestination(const QString& suggested);
    void downloadDidFinish();
    void signatureDidFinish();
    void unpackDownloadedPackage();
    void unpackingDidSucceed();
    void unpackingDidFailWithError(const UpdateError& error);
    void runRelauncherRestarting(bool relaunch, bool showInterface);
    bool makeRoomForRelauncherCopyAtPath(const QString& path);
    // The unpacked release folder, when it is one and newer than the running client; else empty,
    // with the reason.
    QString unpackedRelease(QString& reason) const;
    void removeDownloadFolder();
    void requestQuitForUpdate();
    void fail(const QString& reason);
    void armStallTimer();
    void succeed();

    DriverEnvironment env_;
    Finished finished_;
    Timing timing_;
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    bool fetchingSignature_ = false;
    QUrl packageUrl_;
    QFile file_;
    QByteArray signature_;
    qint64 received_ = 0;
    QString downloadPath_;
    QString updateFolder_;
    QString relauncherCopyPath_;
    std::shared_ptr<QXPackageUnpacking> unpacker_;
    Timer stall_;
    bool ended_ = false;
    bool owned_ = false;
};

} // namespace quorix::update
