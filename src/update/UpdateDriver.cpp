/*
 * Runs one update as a chain of steps driven by network signals and an unpack callback.
 * downloadUpdate makes its checks and starts fetch, which serves twice: first the package, written
 * to file_, then the signature, held in memory; fetchingSignature_ tells the shared handlers which
 * of the two is running. onFinished passes control on to the signature check, the unpacker and
 * finally the relaunch tool. The steps share updateFolder_ and downloadPath_, so they work only in
 * that order. Each path ends in fail or succeed, which report once and schedule the driver's
 * deletion.
 */
#include "update/UpdateDriver.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/BuildInfo.h"
#include "update/PackageSignature.h"
#include "update/PackageUnpacker.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>

namespace quorix::update {
namespace {

// Process-wide claim on the one update slot: the driver that turned it true holds it until its
// destructor runs.
std::atomic<bool> g_running{false};

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

// With the header attachment; filename="Quorix-2.tar.gz" the result is Quorix-2.tar.gz. Without a
// match, the last path component of the reply's URL is used. The name is still raw here;
// packageFileName reduces it before it becomes part of a path.
QString suggestedName(QNetworkReply* reply)
{
    // Content-Disposition: attachment; filename="name"
    const QString disposition = QString::fromLatin1(reply->rawHeader("Content-Disposition"));
    // The capture stops at a quote or semicolon, so parameters after the name stay out. The
    // extended form filename*= does not match, because the asterisk stands before the equals sign.
    static const QRegularExpression filename(QStringLiteral("filename\\s*=\\s*\"?([^\";]+)\"?"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = filename.match(disposition);
    if (match.hasMatch())
        return match.captured(1).trimmed();
    return reply->url().fileName();
}

} // namespace

DriverEnvironment DriverEnvironment::current()
{
    DriverEnvironment env;
    env.bundleName = QStringLiteral(QUORIX_BUNDLE_NAME);
    env.bundleIdentifier = QStringLiteral(QUORIX_BUNDLE_ID);
    env.cacheFolder = paths::cacheDir();
    env.install = InstallLocation::current();
    // Without an install root the tool path stays empty, and runRelauncherRestarting ends the
    // update on an empty path.
    env.relauncherPath = env.install.root.isEmpty()
                             ? QString()
                             : QDir(env.install.root).filePath(QStringLiteral("libexec/quorix/quorix-relauncher"));
    env.publicKey = publisherPublicKey().toUtf8();
    env.processId = QCoreApplication::applicationPid();
    // A version that does not parse becomes a default ReleaseVersion instead of stopping here;
    // unpackedRelease refuses every package while the running code is 0.
    env.runningVersion = ReleaseVersion::parse(QUORIX_SHORT_VERSION, QUORIX_BUILD_VERSION).value_or(ReleaseVersion{});
    env.startProcess = [](const QString& program, const QStringList& arguments) {
        // The tool outlives this process and starts the new client in its place: it must not hold
        // this process's standard streams, whose readers may be gone by then.
        QProcess tool;
        tool.setProgram(program);
        tool.setArguments(arguments);
        // The tool inherits no working directory from this process, so it does not keep the
        // install or a mounted folder in use.
        tool.setWorkingDirectory(QStringLiteral("/"));
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.setStandardErrorFile(QProcess::nullDevice());
        // The detached child does not depend on the local QProcess object, which is destroyed on
        // return; the result says only whether the start worked.
        return tool.startDetached();
    };
    env.requestQuit = [] { NotificationCenter::defaultCenter().post(notification::TerminateSelfForUpdate); };
    return env;
}

QXUpdateDriver::QXUpdateDriver(DriverEnvironment environment, Finished finished, Timing timing)
    : env_(std::move(environment))
    , finished_(std::move(finished))
    , timing_(timing)
    , stall_(timing)
{
}

QXUpdateDriver::~QXUpdateDriver()
{
    if (reply_)
        reply_->abort();
    // A driver that was refused the slot never set owned_, so its destruction leaves the running
    // driver's claim in place.
    if (owned_)
        g_running = false;
}

// Stays true after the finished callback until the event loop deletes the driver, so an update
// started from inside that callback is refused.
bool QXUpdateDriver::updateRunning() { return g_running.load(); }

// Backslashes become slashes first, so both "..\..\a.tar.gz" and "x/a.tar.gz" give "a.tar.gz". The
// dot names are tested after trimming and after null characters are removed, since either step can
// leave a bare "..". At most 200 characters are kept.
QString QXUpdateDriver::lastNameComponent(const QString& suggested)
{
    QString name = suggested;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1).trimmed();
    name.remove(QChar(0));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name.left(200);
}

// A name that contains the bundle name, matched with case, is kept. Otherwise only the extension
// survives: for the bundle Quorix, "download.zip" becomes "Quorix.zip".
QString QXUpdateDriver::packageFileName(const QString& bundleName, const QString& suggested)
{
    const QString name = lastNameComponent(suggested);
    if (!name.isEmpty() && name.contains(bundleName))
        return name;
    QString extension;
    // QFileInfo::suffix returns only what follows the last dot, which would turn "download.tar.gz"
    // into "Quorix.gz".
    if (name.endsWith(QLatin1String(".tar.gz")))
        extension = QStringLiteral("tar.gz");
    else
        extension = QFileInfo(name).suffix();
    return QStringLiteral("%1.%2").arg(bundleName, extension);
}

// Guards the recursive removal in downloadUpdate. An empty identifier, a relative path or a folder
// directly under the root is refused.
bool QXUpdateDriver::cacheFolderIsOwn(const QString& cacheFolder, const QString& bundleIdentifier)
{
    if (bundleIdentifier.trimmed().isEmpty() || cacheFolder.isEmpty())
        return false;
    // cleanPath resolves ".." and drops a trailing slash; with the slash left on, fileName would
    // be empty and the comparison would fail.
    const QFileInfo info(QDir::cleanPath(cacheFolder));
    return info.isAbsolute() && info.fileName() == bundleIdentifier && info.absolutePath() != QLatin1String("/");
}

// The slot is claimed before the other checks, and nothing on disk changes until all of them have
// passed. A failure here calls the finished callback before this method returns.
void QXUpdateDriver::downloadUpdate(const QUrl& packageUrl)
{
    packageUrl_ = packageUrl;
    bool expected = false;
    // Test and set in one atomic step, so two drivers cannot both see the slot as free.
    if (!g_running.compare_exchange_strong(expected, true)) {
        fail(QStringLiteral("another update is running; this one is refused"));
        return;
    }
    owned_ = true;
    if (!env_.install.updatable) {
        fail(QStringLiteral("this copy cannot update itself: %1").arg(env_.install.reason));
        return;
    }
    if (env_.publicKey.trimmed().isEmpty()) {
        fail(QStringLiteral("no publisher key is set (QuorixUpdatePublicKey): every package is refused"));
        return;
    }
    const QString scheme = packageUrl.scheme().toLower();
    if (!packageUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || packageUrl.host().isEmpty()) {
        fail(QStringLiteral("the package address %1 is not an http or https address").arg(packageUrl.toDisplayString()));
        return;
    }
    // 1. The cache folder goes, with the leftovers of earlier updates and what else it holds.
    if (cacheFolderIsOwn(env_.cacheFolder, env_.bundleIdentifier)) {
        if (QFileInfo::exists(env_.cacheFolder))
            QDir(env_.cacheFolder).removeRecursively();
    } else {
        QX_LOGW("OTA, the cache folder {} is not the application's own: it is kept", env_.cacheFolder);
    }
    network_ = std::make_unique<QNetworkAccessManager>();
    fetch(packageUrl, false);
}

// received_ starts from zero for each transfer, so the package and the signature are measured
// against their own limits.
void QXUpdateDriver::fetch(const QUrl& url, bool signature)
{
    fetchingSignature_ = signature;
    received_ = 0;
    QNetworkRequest request(url);
    // Under this policy Qt follows a redirect only after redirectAllowed is emitted, which leaves
    // the decision to the handler below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Asking for the package as it is keeps a gzip-encoded answer as received.
    request.setRawHeader("Accept-Encoding", "identity");
    reply_ = network_->get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& to) {
        // A package address on http may move up to https, but one on https may not drop to http.
        if (to.scheme() == packageUrl_.scheme() || to.scheme() == QLatin1String("https")) {
            if (sameHost(to, packageUrl_)) {
                Q_EMIT reply->redirectAllowed();
                return;
            }
        }
        QX_LOGE("OTA, the download was sent to {}, not the package's host: refused", to.toDisplayString());
        // Aborting emits finished, so refusals here and in the other handlers reach fail through
        // onFinished and need no call of their own.
        reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &QXUpdateDriver::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &QXUpdateDriver::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &QXUpdateDriver::onFinished);
    armStallTimer();
}

// Measures silence, not total time: fetch starts it and onReadyRead starts it again with each
// arrival, so a slow download that keeps moving is not cut off.
void QXUpdateDriver::armStallTimer()
{
    stall_.start(kStallTimeout, [this] {
        if (!reply_)
            return;
        QX_LOGE("OTA, nothing arrived for {} s: the download is given up", kStallTimeout.count() / 1000);
        reply_->abort();
    });
}

void QXUpdateDriver::onMetaData()
{
    // The signature needs no file, and metaDataChanged can fire more than once, so an open file
    // means the destination is already decided.
    if (fetchingSignature_ || file_.isOpen() || !reply_)
        return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return; // the finished handler reports it
    if (status.toInt() == 0)
        return;
    if (!decideDestination(suggestedName(reply_)))
        reply_->abort();
}

// Picks a folder name that is not taken: "Quorix 1", then "Quorix 1 1", "Quorix 1 2" and so on.
// This matters when the cache folder was kept or not fully removed. On success file_ is open and
// empty.
bool QXUpdateDriver::decideDestination(const QString& suggested)
{
    const QDir cache(env_.cacheFolder);
    const QString base = QStringLiteral("%1 %2").arg(env_.bundleName, QStringLiteral("1"));
    updateFolder_ = cache.filePath(base);
    for (int n = 1; n <= 999 && QFileInfo::exists(updateFolder_); ++n)
        updateFolder_ = cache.filePath(QStringLiteral("%1 %2").arg(base).arg(n));
    if (!QDir().mkpath(updateFolder_)) {
        QX_LOGE("OTA, could not make the download folder in the cache");
        removeDownloadFolder();
        return false;
    }
    downloadPath_ = QDir(updateFolder_).filePath(packageFileName(env_.bundleName, suggested));
    file_.setFileName(downloadPath_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QX_LOGE("OTA, could not write {}", downloadPath_);
        return false;
    }
    return true;
}

void QXUpdateDriver::onReadyRead()
{
    if (!reply_)
        return;
    const QByteArray chunk = reply_->readAll();
    received_ += chunk.size();
    armStallTimer();
    // Thins out the log: a chunk of 1230 bytes is logged, one of 1000 is not.
    if (chunk.size() % 123 == 0 && !chunk.isEmpty())
        QX_LOGD("didReceiveDataOfLength {}", chunk.size());
    if (fetchingSignature_) {
        // Tested before appending, so signature_ never grows past the limit.
        if (received_ > kMaxSignatureBytes) {
            QX_LOGE("OTA, the signature is longer than {} bytes", kMaxSignatureBytes);
            reply_->abort();
            return;
        }
        signature_ += chunk;
        return;
    }
    if (received_ > env_.maxPackageBytes) {
        QX_LOGE("OTA, the package is larger than {} bytes", env_.maxPackageBytes);
        reply_->abort();
        return;
    }
    // A short write, as on a full disk, counts as failure, because the rest of the chunk would be
    // missing from the package.
    if (!file_.isOpen() || file_.write(chunk) != chunk.size()) {
        QX_LOGE("OTA, the package could not be written");
        reply_->abort();
    }
}

void QXUpdateDriver::onFinished()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    stall_.stop();
    // Cleared before the next step, since fetch stores the signature's reply here. deleteLater
    // keeps the old reply readable until control returns to the event loop.
    reply_ = nullptr;
    reply->deleteLater();
    // Takes in bytes not yet announced by readyRead; onReadyRead works on reply_, so it is set
    // again for that one call.
    if (reply->bytesAvailable() > 0) {
        reply_ = reply;
        onReadyRead();
        reply_ = nullptr;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed transfer leaves its download folder behind; the next update removes it along with
    // the cache folder.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        file_.close();
        const QString what = fetchingSignature_ ? QStringLiteral("signature") : QStringLiteral("package");
        QX_LOGE("didFailWithError {} ({} of {})", reply->errorString(), what, reply->url().toDisplayString());
        fail(QStringLiteral("the %1 could not be downloaded: %2").arg(what, reply->errorString()));
        return;
    }
    if (fetchingSignature_)
        signatureDidFinish();
    else
        downloadDidFinish();
}

void QXUpdateDriver::downloadDidFinish()
{
    QX_LOGD("OTA downloadDidFinish");
    // No file is open when the headers did not lead to a destination; the name then comes from the
    // package address.
    if (!file_.isOpen() && !decideDestination(packageUrl_.fileName())) {
        fail(QStringLiteral("the download folder could not be made"));
        return;
    }
    // Closing flushes buffered data, so the signature check reads the complete package from disk.
    file_.close();
    QXUpdateFileManager::markQuarantine(downloadPath_, packageUrl_.toString());
    QUrl signatureUrl = packageUrl_;
    // Only the path changes, so a query is kept: /a/q.tar.gz?v=2 becomes /a/q.tar.gz.sig?v=2.
    signatureUrl.setPath(packageUrl_.path() + QStringLiteral(".sig"));
    fetch(signatureUrl, true);
}

void QXUpdateDriver::signatureDidFinish()
{
    const SignatureCheck check = verifyPackageSignature(downloadPath_, signature_, env_.publicKey);
    if (!check.valid) {
        QX_LOGE("zemo,package refused, nothing is unpacked: {}", check.reason);
        removeDownloadFolder();
        fail(QStringLiteral("the package was refused: %1").arg(check.reason));
        return;
    }
    QX_LOGI("zemo,package signature verified");
    unpackDownloadedPackage();
}

void QXUpdateDriver::unpackDownloadedPackage()
{
    unpacker_ = QXPackageUnpacker::unpackerForPackageAtPath(downloadPath_, env_.install.root, QString(), timing_);
    if (!unpacker_) {
        QX_LOGE("zemo,no unpacker accepts the package {}", downloadPath_);
        unpackingDidFailWithError(UpdateError::quorix(kUnpackFailed, QStringLiteral("Could not unpack the update.")));
        return;
    }
    // The completion may come after the driver is gone; the QPointer is null then and the result
    // is dropped.
    QPointer<QXUpdateDriver> self(this);
    unpacker_->unpackWithCompletion(
        [self](const std::optional<UpdateError>& error) {
            if (!self)
                return;
            if (error)
                self->unpackingDidFailWithError(*error);
            else
                self->unpackingDidSucceed();
        },
        [](double) {});
}

void QXUpdateDriver::unpackingDidSucceed()
{
    QX_LOGD("zemo,package unpacked, starting the relauncher....");
    runRelauncherRestarting(true, true);
}

void QXUpdateDriver::unpackingDidFailWithError(const UpdateError& error)
{
    QX_LOGE("unpackingDidFailWithError {}", error.toString());
    fail(QStringLiteral("the package could not be unpacked: %1").arg(error.toString()));
}

// Decides from what is on disk after unpacking, not from the server's answer.
QString QXUpdateDriver::unpackedRelease(QString& reason) const
{
    // The release archive holds one folder: its release manifest lists what it holds, and the client
    // is at bin/quorix.
    const QDir folder(updateFolder_);
    // Plain files are not listed, so the downloaded archive in the same folder does not count;
    // symbolic links are left out too.
    const QStringList entries = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    if (entries.size() != 1) {
        reason = QStringLiteral("the package holds %1 folders at its top, not the one release folder").arg(entries.size());
        return {};
    }
    const QString root = folder.filePath(entries.first());
    std::string why;
    const std::optional<ReleaseManifest> manifest = readReleaseFolder(QFile::encodeName(root).toStdString(), why);
    if (!manifest) {
        reason = QString::fromStdString(why);
        return {};
    }
    const QFileInfo client(QDir(root).filePath(QStringLiteral("bin/quorix")));
    if (!client.isFile() || client.isSymLink() || !client.isExecutable()) {
        reason = QStringLiteral("the package holds no client at bin/quorix");
        return {};
    }
    // An older release, or this one again, is never installed: whoever answers the check could
    // otherwise bring back any release the publisher ever signed.
    if (env_.runningVersion.code == 0 || !manifest->version.newerThan(env_.runningVersion)) {
        reason = QStringLiteral("the package's release %1 is not newer than the running %2")
                     .arg(QString::fromStdString(manifest->version.text()), QString::fromStdString(env_.runningVersion.text()));
        return {};
    }
    QX_LOGI("zemo,package release {} replaces the running {}", manifest->version.text(), env_.runningVersion.text());
    return root;
}

bool QXUpdateDriver::makeRoomForRelauncherCopyAtPath(const QString& path)
{
    const QFileInfo info(path);
    // exists follows links and is false for a dangling one, so isSymLink is asked as well. A link
    // to a folder is removed as a link, leaving its target alone.
    if (info.exists() || info.isSymLink()) {
        if (info.isDir() && !info.isSymLink())
            return QDir(path).removeRecursively();
        return QFile::remove(path);
    }
    return QDir().mkpath(info.absolutePath());
}

void QXUpdateDriver::runRelauncherRestarting(bool relaunch, bool showInterface)
{
    QX_LOGD("relaunch tool source={}", env_.relauncherPath);
    if (env_.relauncherPath.isEmpty() || !QFileInfo(env_.relauncherPath).isFile()) {
        QX_LOGE("zemo,relauncher resource {} not found in the bundle", QStringLiteral("QuorixRelauncher"));
        fail(QStringLiteral("the relaunch tool is missing"));
        return;
    }
    QString refused;
    // The release is checked before the tool is copied, so a refused package leaves no tool copy
    // behind.
    if (unpackedRelease(refused).isEmpty()) {
        QX_LOGE("zemo,package refused, nothing is installed: {}", refused);
        removeDownloadFolder();
        fail(QStringLiteral("the package was refused: %1").arg(refused));
        return;
    }
    const QString target = QDir(env_.cacheFolder).filePath(QStringLiteral("%1 Relauncher").arg(env_.bundleName));
    if (!makeRoomForRelauncherCopyAtPath(target)) {
        fail(QStringLiteral("no room for the relaunch tool"));
        return;
    }
    auto files = QXUpdateFileManager::defaultManager();
    std::optional<UpdateError> error;
    if (!files->copyItemAtURL(env_.relauncherPath, target, &error)) {
        fail(QStringLiteral("the relaunch tool could not be copied: %1").arg(error ? error->toString() : QString()));
        return;
    }
    error.reset();
    // Failure here is only logged; the test of the copy below decides whether the update goes on.
    if (!files->removeQuarantineFromTreeAtURL(target, &error))
        QX_LOGD("zemo,quarantine of {} not cleared, error {}", target, error ? error->toString() : QString());
    relauncherCopyPath_ = target;
    const QFileInfo tool(relauncherCopyPath_);
    if (!tool.isFile() || !tool.isExecutable()) {
        fail(QStringLiteral("the relaunch tool copy cannot run"));
        return;
    }
    QX_LOGD("zemo,appToRestart={},relauncherExecutable={}", env_.install.root, relauncherCopyPath_);
    // The order is fixed, as the arguments carry no names. With process 4242 and both flags set,
    // the last four are 4242, the update folder, 1 and 1.
    const QStringList arguments{
        env_.install.root,
        env_.install.root,
        QString::number(env_.processId),
        updateFolder_,
        relaunch ? QStringLiteral("1") : QStringLiteral("0"),
        showInterface ? QStringLiteral("1") : QStringLiteral("0"),
    };
    if (!env_.startProcess || !env_.startProcess(relauncherCopyPath_, arguments)) {
        fail(QStringLiteral("the relaunch tool did not start"));
        return;
    }
    // The callback hears of success before the quit is requested. The driver is still alive for
    // the next call, because succeed only schedules its deletion.
    succeed();
    requestQuitForUpdate();
}

void QXUpdateDriver::removeDownloadFolder()
{
    // An empty path must not reach QDir, which would take it as the current directory and remove
    // that.
    if (!updateFolder_.isEmpty() && QFileInfo::exists(updateFolder_))
        QDir(updateFolder_).removeRecursively();
}

void QXUpdateDriver::requestQuitForUpdate()
{
    if (env_.requestQuit)
        env_.requestQuit();
}

// Only the first end counts, so a later failure neither calls back nor schedules deletion again.
// Deletion is deferred because this often runs inside a signal handler of the driver's own reply.
void QXUpdateDriver::fail(const QString& reason)
{
    if (ended_)
        return;
    ended_ = true;
    stall_.stop();
    QX_LOGE("OTA, update ended: {}", reason);
    if (finished_)
        finished_(false, reason);
    deleteLater();
}

void QXUpdateDriver::succeed()
{
    if (ended_)
        return;
    ended_ = true;
    if (finished_)
        finished_(true, {});
    deleteLater();
}

} // namespace quorix::update
